#include "attach/field_instruction.h"

namespace tovarin {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view skip_spaces(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view skip_word(std::string_view s) {
  while (!s.empty() && !is_space(s.front())) s.remove_prefix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> field_display_text(std::string_view instruction) {
  std::string_view s = skip_spaces(instruction);
  const std::string_view keyword = s.substr(0, s.size() - skip_word(s).size());
  if (keyword != "MACROBUTTON") return std::nullopt;
  s = skip_spaces(skip_word(skip_spaces(skip_word(s))));
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace tovarin
