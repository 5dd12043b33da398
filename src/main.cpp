/*
 * Hands the arguments to app_main and exits with its result.
 */
#include "app/process_entry.h"

int main(int argc, char** argv) { return tovarin::app_main(argc, argv); }
