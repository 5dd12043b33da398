/*
 * Works out a field's shown text from its instruction alone. The first word picks the path: EQ
 * goes to the phonetic guide, SYMBOL to the character decoder, MACROBUTTON keeps what follows its
 * second word, and other keywords give none. The helpers cut views out of the caller's string, and
 * a new string is built just for the result. An EQ without a two-part overstrike, or a SYMBOL
 * without a usable number, also gives none.
 */
#include "attach/field_instruction.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "attach/attachment_text.h"
#include "attach/symbol_font.h"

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

std::string_view trim(std::string_view s) {
  s = skip_spaces(s);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The arguments of the parenthesised list that starts at `open`, split at
// the commas outside inner parentheses; none when the list is not closed.
std::optional<std::vector<std::string_view>> arguments(std::string_view s, size_t open) {
  // `open` must index the '(' itself, which brings the depth to 1. "(a,(b,c))" splits into "a" and
  // "(b,c)"; "()" gives one empty argument. Text after the closing parenthesis is ignored.
  std::vector<std::string_view> args;
  int depth = 0;
  size_t from = open + 1;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) {
      args.push_back(s.substr(from, i - from));
      return args;
    }
    if (s[i] == ',' && depth == 1) {
      args.push_back(s.substr(from, i - from));
      from = i + 1;
    }
  }
  return std::nullopt;
}

// The text of an argument such as "\s\up 9(reading)": inside its own
// parentheses when it has them.
std::string_view argument_text(std::string_view arg) {
  const size_t open = arg.find('(');
  if (open == std::string_view::npos) return trim(arg);
  const auto inner = arguments(arg, open);
  // Inner parentheses that hold several arguments are not a plain text, so the argument then stays
  // whole.
  return inner && inner->size() == 1 ? trim(inner->front()) : trim(arg);
}

// EQ \o\ad(\s\up 9(reading),base): the base, then the reading.
std::optional<std::string> phonetic_guide(std::string_view s) {
  const size_t overstrike = s.find("\\o");
  if (overstrike == std::string_view::npos) return std::nullopt;
  // Searching from the \o passes over further switches such as \ad to reach the outer list.
  const size_t open = s.find('(', overstrike);
  if (open == std::string_view::npos) return std::nullopt;
  const auto args = arguments(s, open);
  if (!args || args->size() != 2) return std::nullopt;
  const std::string_view reading = argument_text((*args)[0]), base = argument_text((*args)[1]);
  // A reading without a base shows nothing; a base without a reading stands alone.
  if (base.empty()) return std::nullopt;
  return reading.empty() ? std::string(base) : std::string(base) + "(" + std::string(reading) + ")";
}

// SYMBOL 97 \f "Symbol": a character by its number (decimal, or hex after
// 0x) in a font, or a Unicode character (\u).
std::optional<std::string> symbol(std::string_view s) {
  s = skip_spaces(skip_word(s));
  const std::string_view number = s.substr(0, s.size() - skip_word(s).size());
  const bool hex = number.starts_with("0x") || number.starts_with("0X");
  const std::string_view digits = hex ? number.substr(2) : number;
  uint32_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  // The whole word must be a number: "97a" stops early and is refused, as are an empty word, zero
  // and values past the last Unicode code point.
  if (ec != std::errc() || end != digits.data() + digits.size() || code == 0 || code > 0x10FFFF) return std::nullopt;
  bool unicode = false, symbol_font = false;
  for (std::string_view rest = skip_word(s); !(rest = skip_spaces(rest)).empty(); rest = skip_word(rest)) {
    if (rest.starts_with("\\u") || rest.starts_with("\\U")) unicode = true;
    if (rest.size() >= 2 && rest[0] == '\\' && (rest[1] == 'f' || rest[1] == 'F')) {
      // The name is consumed here, so the words of a quoted name with spaces are not taken for
      // switches.
      rest = skip_spaces(rest.substr(2));
      const bool quoted = rest.starts_with('"');
      const std::string_view name =
          quoted ? rest.substr(1, rest.find('"', 1) - 1) : rest.substr(0, rest.size() - skip_word(rest).size());
      symbol_font = is_symbol_font_name(name);
      // An unclosed quote makes all the remaining text the name; adding 2 for the quotes would
      // then pass the end, hence the min.
      rest = rest.substr(quoted ? std::min(rest.size(), name.size() + 2) : name.size());
    }
  }
  std::string out;
  if (symbol_font) {
    append_utf8(out, symbol_font_char(code, true));
  } else if (!unicode && code < 0x100) {
    const char byte = static_cast<char>(code);
    out = decode_windows_1252(std::string_view(&byte, 1));
  } else {
    append_utf8(out, code);
  }
  return out;
}

}  // namespace

bool is_symbol_field(std::string_view instruction) {
  const std::string_view s = skip_spaces(instruction);
  return s.substr(0, s.size() - skip_word(s).size()) == "SYMBOL";
}

std::optional<std::string> field_display_text(std::string_view instruction) {
  std::string_view s = skip_spaces(instruction);
  const std::string_view keyword = s.substr(0, s.size() - skip_word(s).size());
  if (keyword == "EQ" || keyword == "eq") return phonetic_guide(s);
  if (keyword == "SYMBOL") return symbol(s);
  if (keyword != "MACROBUTTON") return std::nullopt;
  // Drops the keyword, then the macro's name: "MACROBUTTON NoMacro [Name]" leaves "[Name]".
  s = trim(skip_word(skip_spaces(skip_word(s))));
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace tovarin
