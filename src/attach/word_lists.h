// List labels of a Word 97-2003 document, or of an RTF one, which defines its
// lists the same way. The labels ("1.", "2.3", "a)", bullets) are not in the
// text: a word processor computes them from the list definitions (the table
// stream's list and list-override tables) and counters that run through the
// document. This keeps those counters for the paragraphs whose properties
// name a list.
//
// Thread affinity: none; one per extraction.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin {

class WordLists {
 public:
  // `lists` runs from the list table to the end of the table stream (the
  // level definitions follow the table); `overrides` is the override table.
  // Damaged tables give no lists.
  WordLists(std::string_view lists, std::string_view overrides);

  struct Level {
    int start = 1;
    uint8_t format = 0;    // the file's number format code
    std::u16string text;   // characters below 9 stand for the number of that level
  };
  // Lists already read: the levels of each by its identifier, and the list
  // identifier of each override.
  WordLists(std::map<int32_t, std::vector<Level>> lists, std::vector<int32_t> overrides)
      : lists_(std::move(lists)), overrides_(std::move(overrides)) {}
  bool empty() const { return overrides_.empty(); }

  // The label of the next paragraph in list override `ilfo` (1-based) at
  // level `ilvl`, with the counters moved on; empty when there is none.
  std::string next_label(int ilfo, int ilvl);

 private:
  std::map<int32_t, std::vector<Level>> lists_;  // by list identifier
  std::vector<int32_t> overrides_;               // the list identifier of each override
  std::map<int32_t, std::vector<int>> counters_;  // per list: last number of each level, -1 unused
};

}  // namespace tovarin
