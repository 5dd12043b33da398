#include "app/application.h"

#include "util/log.h"

namespace tovarin {

int run_application() {
  log_line("the desktop shell is not part of this build");
  return 1;
}

}  // namespace tovarin
