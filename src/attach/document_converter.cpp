#include "attach/document_converter.h"

#include <unistd.h>

#include "attach/document_text_mode.h"

namespace tovarin {

std::optional<std::string> document_helper_path() {
  static const std::optional<std::string> path = []() -> std::optional<std::string> {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    const std::string helper = buf.substr(0, buf.rfind('/') + 1) + "tovarin-doc-text";
    if (::access(helper.c_str(), X_OK) == 0) return helper;
    return buf;
  }();
  return path;
}

ChildCommand document_converter_command(std::string_view kind) {
  // An unknown executable path cannot be run: an empty program fails to
  // spawn, which the reader answers as unreadable.
  return {document_helper_path().value_or(""), {kDocumentTextMarker, std::string(kind)}};
}

}  // namespace tovarin
