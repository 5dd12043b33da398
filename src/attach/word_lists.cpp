/*
 * Reads a Word document's list definitions and composes the number or bullet text that precedes
 * each list paragraph. The constructor stores the levels by list id, and the overrides as a table
 * from a paragraph's list number to such an id. Each label request then follows that path,
 * advances the list's counters and fills in the level's text. Because the counters persist, labels
 * must be requested once per list paragraph, in document order.
 */
#include "attach/word_lists.h"

#include "attach/attachment_text.h"
#include "attach/list_number.h"
#include "attach/little_endian.h"

namespace tovarin {

namespace {

using little_endian::u16;
using little_endian::u32;

constexpr size_t kListEntry = 28, kLevelFixed = 28, kOverrideEntry = 16;
constexpr int kUnused = -1;  // a level's counter before its first number

// The file's number format codes, by their WordprocessingML names.
std::string_view format_name(uint8_t code) {
  static constexpr std::string_view kNames[] = {
      "decimal", "upperRoman", "lowerRoman", "upperLetter", "lowerLetter", "ordinal", "cardinalText",
      "ordinalText", "hex", "chicago", "ideographDigital", "japaneseCounting", "aiueo", "iroha",
      "decimalFullWidth", "decimalHalfWidth", "japaneseLegal", "japaneseDigitalTenThousand",
      "decimalEnclosedCircle", "decimalFullWidth2", "aiueoFullWidth", "irohaFullWidth", "decimalZero", "bullet",
      "ganada", "chosung", "decimalEnclosedFullstop", "decimalEnclosedParen", "decimalEnclosedCircleChinese",
      "ideographEnclosedCircle", "ideographTraditional", "ideographZodiac", "ideographZodiacTraditional",
      "taiwaneseCounting", "ideographLegalTraditional", "taiwaneseCountingThousand", "taiwaneseDigital",
      "chineseCounting", "chineseLegalSimplified", "chineseCountingThousand", "decimal", "koreanDigital",
      "koreanCounting", "koreanLegal", "koreanDigital2", "hebrew1", "arabicAlpha", "hebrew2", "arabicAbjad",
      "hindiVowels", "hindiConsonants", "hindiNumbers", "hindiCounting", "thaiLetters", "thaiNumbers",
      "thaiCounting", "vietnameseCounting", "numberInDash", "russianLower", "russianUpper", "lowerGreek",
      "upperGreek", "decimalZero3", "decimalZero4", "decimalZero5"};
  if (code == 255) return "none";
  return code < std::size(kNames) ? kNames[code] : "decimal";
}
}  // namespace

// Sizes are checked before the table, fixed parts and texts are used. Damage in the list data ends
// the reading before the overrides are filled, and every label is then empty.
WordLists::WordLists(std::string_view lists, std::string_view overrides) {
  const size_t count = u16(lists, 0);
  if (2 + count * kListEntry > lists.size()) return;
  // Levels vary in length, so this offset has to pass through each in turn; a miscounted level
  // would misplace all that follow.
  size_t at = 2 + count * kListEntry;  // the level definitions follow the table
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 2 + i * kListEntry;
    const auto id = static_cast<int32_t>(u32(lists, entry));
    // The low bit of byte 26 marks a list that stores one level instead of kWordListLevels.
    const bool simple = (static_cast<unsigned char>(lists[entry + 26]) & 1) != 0;
    std::vector<Level> levels;
    for (int l = 0; l < (simple ? 1 : kWordListLevels); ++l) {
      if (at + kLevelFixed > lists.size()) return;
      Level level;
      level.start = list_start(static_cast<int32_t>(u32(lists, at)));
      level.format = static_cast<uint8_t>(lists[at + 4]);
      // Two blocks of properties, sized by these bytes, lie before the text. With sizes 10 and 6,
      // the text's length is 28 + 16 = 44 bytes into the level.
      const size_t properties = static_cast<unsigned char>(lists[at + 24]) + static_cast<unsigned char>(lists[at + 25]);
      at += kLevelFixed + properties;
      const size_t chars = u16(lists, at);
      if (at + 2 + 2 * chars > lists.size()) return;
      for (size_t c = 0; c < chars; ++c) level.text.push_back(static_cast<char16_t>(u16(lists, at + 2 + 2 * c)));
      at += 2 + 2 * chars;
      levels.push_back(std::move(level));
    }
    lists_[id] = std::move(levels);
  }
  const size_t override_count = u32(overrides, 0);
  // The stated count may exceed the data, so reading stops at the last whole entry: 36 bytes hold
  // two.
  for (size_t i = 0; i < override_count && 4 + (i + 1) * kOverrideEntry <= overrides.size(); ++i)
    overrides_.push_back(static_cast<int32_t>(u32(overrides, 4 + i * kOverrideEntry)));
}

std::string WordLists::next_label(int ilfo, int ilvl) {
  if (ilfo < 1 || static_cast<size_t>(ilfo) > overrides_.size() || ilvl < 0 || ilvl >= kWordListLevels) return "";
  const int32_t id = overrides_[static_cast<size_t>(ilfo) - 1];
  const auto list = lists_.find(id);
  if (list == lists_.end() || static_cast<size_t>(ilvl) >= list->second.size()) return "";
  const std::vector<Level>& levels = list->second;
  // Counters belong to the list id, so overrides naming the same list continue one numbering.
  std::vector<int>& counters = counters_[id];
  counters.resize(kWordListLevels, kUnused);
  const auto level = static_cast<size_t>(ilvl);
  counters[level] = counters[level] == kUnused ? levels[level].start : next_list_number(counters[level]);
  // Deeper levels start over after a shallower item: 1, 1.1, 1.2, 2, 2.1.
  for (size_t deeper = level + 1; deeper < counters.size(); ++deeper) counters[deeper] = kUnused;

  const Level& own = levels[level];
  // A bullet level shows its text without the numbers its placeholders
  // stand for; no level shows control characters.
  const bool bullet = format_name(own.format) == "bullet";
  std::string label;
  std::u16string literal;  // text between placeholders, surrogate pairs whole
  const auto flush = [&] {
    label += utf16_to_utf8(reinterpret_cast<const uint16_t*>(literal.data()), literal.size());
    literal.clear();
  };
  for (char16_t c : own.text) {
    // The limit is approximate, as it adds UTF-8 bytes to UTF-16 units.
    if (label.size() + literal.size() >= kListLabelLimit) break;
    if (c >= 0x20) {
      literal.push_back(c);
      continue;
    }
    // A character below 0x20 is the index of the level whose number goes here. The text {0, '.',
    // 1} with decimal counters 2 and 3 gives "2.3".
    if (bullet || c >= levels.size()) continue;
    flush();
    // A level without a number yet shows its start, but its counter stays unused, so its own first
    // item still gets that start.
    label += format_list_number(counters[c] != kUnused ? counters[c] : levels[c].start, format_name(levels[c].format));
  }
  flush();
  return bullet ? bullet_text(label) : label;
}

}  // namespace tovarin
