#include "attach/word_lists.h"

#include "attach/attachment_text.h"
#include "attach/list_number.h"
#include "attach/little_endian.h"

namespace tovarin {

namespace {

using little_endian::u16;
using little_endian::u32;

constexpr size_t kListEntry = 28, kLevelFixed = 28, kOverrideEntry = 16;

std::string_view format_name(uint8_t code) {
  switch (code) {
    case 1: return "upperRoman";
    case 2: return "lowerRoman";
    case 3: return "upperLetter";
    case 4: return "lowerLetter";
    case 22: return "decimalZero";
    case 23: return "bullet";
    case 255: return "none";
    default: return "decimal";
  }
}

}  // namespace

WordLists::WordLists(std::string_view lists, std::string_view overrides) {
  const size_t count = u16(lists, 0);
  if (2 + count * kListEntry > lists.size()) return;
  size_t at = 2 + count * kListEntry;  // the level definitions follow the table
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 2 + i * kListEntry;
    const auto id = static_cast<int32_t>(u32(lists, entry));
    const bool simple = (static_cast<unsigned char>(lists[entry + 26]) & 1) != 0;
    std::vector<Level> levels;
    for (int l = 0; l < (simple ? 1 : kWordListLevels); ++l) {
      if (at + kLevelFixed > lists.size()) return;
      Level level;
      level.start = static_cast<int32_t>(u32(lists, at));
      level.format = static_cast<uint8_t>(lists[at + 4]);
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
  for (size_t i = 0; i < override_count && 4 + (i + 1) * kOverrideEntry <= overrides.size(); ++i)
    overrides_.push_back(static_cast<int32_t>(u32(overrides, 4 + i * kOverrideEntry)));
}

std::string WordLists::next_label(int ilfo, int ilvl) {
  if (ilfo < 1 || static_cast<size_t>(ilfo) > overrides_.size() || ilvl < 0 || ilvl >= kWordListLevels) return "";
  const int32_t id = overrides_[static_cast<size_t>(ilfo) - 1];
  const auto list = lists_.find(id);
  if (list == lists_.end() || static_cast<size_t>(ilvl) >= list->second.size()) return "";
  const std::vector<Level>& levels = list->second;
  std::vector<int>& counters = counters_[id];
  counters.resize(kWordListLevels, 0);
  const auto level = static_cast<size_t>(ilvl);
  counters[level] = counters[level] == 0 ? levels[level].start : next_list_number(counters[level]);
  for (size_t deeper = level + 1; deeper < counters.size(); ++deeper) counters[deeper] = 0;

  const Level& own = levels[level];
  const auto utf8 = [](const std::u16string& s) {
    return utf16_to_utf8(reinterpret_cast<const uint16_t*>(s.data()), s.size());
  };
  if (format_name(own.format) == "bullet") return bullet_text(utf8(own.text));
  std::u16string label;
  for (char16_t c : own.text) {
    if (label.size() >= kListLabelLimit) break;
    if (c >= kWordListLevels) {
      label.push_back(c);
      continue;
    }
    if (c >= levels.size()) continue;
    const int value = counters[c] != 0 ? counters[c] : levels[c].start;
    for (char d : format_list_number(value, format_name(levels[c].format))) label.push_back(static_cast<char16_t>(d));
  }
  return utf8(label);
}

}  // namespace tovarin
