#include "attach/rtf_lists.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "attach/list_number.h"
#include "attach/symbol_font.h"

namespace tovarin {

namespace {

// Override numbers beyond this are not kept: far more lists than any
// document has, and a hostile one cannot make the table grow without end.
constexpr long kOverrideLimit = 4096;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls on_word(word, parameter, depth) for each control word, with the
// depth of the group it is in; on_unit(character) for each character of
// text (\'hh bytes and \u characters included); and on_close(depth) as a
// group of that depth closes.
template <class Word, class Unit, class Close>
void tokens(std::string_view s, Word on_word, Unit on_unit, Close on_close) {
  int depth = 0, uc = 1, fallback = 0;
  for (size_t at = 0; at < s.size();) {
    const char c = s[at++];
    if (c == '{') {
      ++depth;
      continue;
    }
    if (c == '}') {
      on_close(depth);
      --depth;
      continue;
    }
    if (c == '\r' || c == '\n') continue;
    if (c != '\\') {
      if (fallback > 0) --fallback;
      else on_unit(static_cast<unsigned char>(c));
      continue;
    }
    if (at >= s.size()) break;
    if (s[at] == '\'' && at + 2 < s.size() && hex(s[at + 1]) >= 0 && hex(s[at + 2]) >= 0) {
      const auto b = static_cast<char32_t>(hex(s[at + 1]) * 16 + hex(s[at + 2]));
      at += 3;
      // Past ASCII, a level's text holds a bullet of a symbol font, or else
      // a windows-1252 character.
      if (fallback > 0) --fallback;
      else on_unit(b < 0x80 ? b : symbol_font_char(0xF000 | b, false));
      continue;
    }
    if (!is_letter(s[at])) {
      ++at;  // \{, \} and \\ are text
      if (s[at - 1] == '{' || s[at - 1] == '}' || s[at - 1] == '\\') on_unit(static_cast<unsigned char>(s[at - 1]));
      continue;
    }
    const size_t start = at;
    while (at < s.size() && is_letter(s[at]) && at - start < 32) ++at;
    const std::string_view word = s.substr(start, at - start);
    const bool negative = at < s.size() && s[at] == '-';
    if (negative) ++at;
    long param = 0;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at)
      if (param < 100'000'000) param = param * 10 + (s[at] - '0');
    if (negative) param = -param;
    if (at < s.size() && s[at] == ' ') ++at;
    if (word == "uc") uc = static_cast<int>(std::clamp<long>(param, 0, 10));
    if (word == "u") {
      on_unit(static_cast<char16_t>(param < 0 ? param + 65536 : param));
      fallback = uc;
      continue;
    }
    on_word(word, param, depth);
  }
}

}  // namespace

WordLists read_rtf_lists(std::string_view list_table, std::string_view override_table) {
  std::map<int32_t, std::vector<WordLists::Level>> lists;
  std::vector<WordLists::Level> levels;
  std::optional<WordLists::Level> level;
  bool list_has_id = false;  // the list being read has named itself
  int32_t id = 0;
  int level_depth = 0, text_depth = 0, list_depth = 0;
  std::u16string text;  // of the level: its length, then its characters
  tokens(
      list_table,
      [&](std::string_view w, long p, int depth) {
        if (w == "list") {
          levels.clear();
          list_has_id = false;
          list_depth = depth;
        } else if (w == "listlevel") {
          level.emplace();
          level_depth = depth;
        } else if (w == "listid" && !level) {
          id = static_cast<int32_t>(p);
          list_has_id = true;
        } else if (level && (w == "levelnfc" || w == "levelnfcn")) {
          level->format = static_cast<uint8_t>(std::clamp<long>(p, 0, 255));
        } else if (level && w == "levelstartat") {
          level->start = list_start(static_cast<int>(p));
        } else if (level && w == "leveltext") {
          text.clear();
          text_depth = depth;
        }
      },
      [&](char32_t u) {
        if (text_depth > 0 && u <= 0xFFFF) text.push_back(static_cast<char16_t>(u));
      },
      [&](int d) {
        if (d == text_depth && level) {
          const size_t length = text.empty() ? 0 : std::min<size_t>(text[0], text.size() - 1);
          level->text = text.substr(text.empty() ? 0 : 1, length);
          text_depth = 0;
        } else if (d == level_depth && level) {
          levels.push_back(std::move(*level));
          level.reset();
          level_depth = 0;
        } else if (d == list_depth && list_depth > 0) {
          if (list_has_id && levels.size() <= static_cast<size_t>(kWordListLevels)) lists[id] = std::move(levels);
          levels.clear();
          list_depth = 0;
        }
      });
  std::vector<int32_t> overrides;
  bool has_id = false;  // the override being read has named its list
  int32_t override_id = 0;
  tokens(
      override_table,
      [&](std::string_view w, long p, int) {
        if (w == "listoverride") has_id = false;
        if (w == "listid") {
          has_id = true;
          override_id = static_cast<int32_t>(p);
        }
        if (w == "ls" && has_id && p >= 1 && p <= kOverrideLimit) {
          if (overrides.size() < static_cast<size_t>(p)) overrides.resize(static_cast<size_t>(p), INT32_MIN);
          overrides[static_cast<size_t>(p) - 1] = override_id;
        }
      },
      [](char32_t) {}, [](int) {});
  return WordLists(std::move(lists), std::move(overrides));
}

}  // namespace tovarin
