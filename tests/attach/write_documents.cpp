// Writes one small document of each word-processor format into the folder
// given, each holding the text "Installed <format>", for the suite to read
// through an installed tree.
#include <fstream>
#include <iostream>
#include <string>

#include "doc_fixture.h"
#include "office_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tovarin-write-documents FOLDER\n";
    return 2;
  }
  using namespace tovarin::testing;
  const std::string dir = argv[1];
  const std::pair<const char*, std::string> documents[] = {
      {"doc", make_word97_doc("Installed doc")},
      {"docx", make_docx("<w:p><w:r><w:t>Installed docx</w:t></w:r></w:p>")},
      {"odt", make_odt("<text:p>Installed odt</text:p>")},
      {"rtf", "{\\rtf1\\ansi Installed rtf\\par}"},
  };
  for (const auto& [format, bytes] : documents) {
    std::ofstream out(dir + "/sample." + format, std::ios::binary);
    out << bytes;
    if (!out) {
      std::cerr << "cannot write " << dir << "/sample." << format << "\n";
      return 1;
    }
  }
  return 0;
}
