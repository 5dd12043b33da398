#include "attach/list_number.h"

#include <climits>
#include <utility>

namespace tovarin {

namespace {

std::string roman(int value, bool upper) {
  static constexpr std::pair<int, const char*> kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                           {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                           {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                           {1, "i"}};
  std::string out;
  for (const auto& [n, s] : kRoman) {
    for (; value >= n; value -= n) out += s;
  }
  if (upper)
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

int next_list_number(int last) { return last < INT_MAX ? last + 1 : last; }

std::string bullet_text(std::string_view text) {
  if (text.empty()) return "\u2022";
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() == 3 && b(0) == 0xEF && (b(1) == 0x80 || b(1) == 0x81 || b(1) == 0x82 || b(1) == 0x83))
    return b(1) == 0x82 && b(2) == 0xA7 ? "\u25AA" : "\u2022";
  return std::string(text);
}

std::string format_list_number(int value, std::string_view format) {
  if (format == "none" || format == "bullet") return "";
  if (value < 1 && format != "decimal" && format != "decimalZero") return std::to_string(value);
  if (format == "decimalZero") return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
  if (format == "lowerLetter" || format == "upperLetter") {
    const char letter = static_cast<char>((format == "lowerLetter" ? 'a' : 'A') + (value - 1) % 26);
    return std::string(static_cast<size_t>((value - 1) / 26 % 100 + 1), letter);
  }
  if ((format == "lowerRoman" || format == "upperRoman") && value < 4000) return roman(value, format == "upperRoman");
  return std::to_string(value);
}

}  // namespace tovarin
