#include "attach/word_lists.h"

#include <gtest/gtest.h>

namespace tovarin {
namespace {

constexpr size_t kEntry = 28;  // one list's entry in the table

void put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A list table of simple (one-level) lists and its level definitions:
// each list is {identifier, start, format code, level text}.
struct SimpleList {
  uint32_t id;
  int start;
  uint8_t format;
  std::u16string text;
};

std::string list_table(const std::vector<SimpleList>& lists) {
  std::string b;
  put16(b, static_cast<uint16_t>(lists.size()));
  for (const auto& l : lists) {
    std::string entry(kEntry, '\0');
    for (int i = 0; i < 4; ++i) entry[i] = static_cast<char>((l.id >> (8 * i)) & 0xFF);
    entry[26] = 1;  // a simple list: one level
    b += entry;
  }
  for (const auto& l : lists) {
    std::string level(28, '\0');
    for (int i = 0; i < 4; ++i) level[i] = static_cast<char>((static_cast<uint32_t>(l.start) >> (8 * i)) & 0xFF);
    level[4] = static_cast<char>(l.format);
    level[25] = 2;  // two bytes of paragraph properties follow
    b += level + "\x01\x02";
    put16(b, static_cast<uint16_t>(l.text.size()));
    for (char16_t c : l.text) put16(b, c);
  }
  return b;
}

std::string override_table(const std::vector<uint32_t>& ids) {
  std::string b;
  put32(b, static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) {
    put32(b, id);
    b += std::string(12, '\0');
  }
  return b;
}

TEST(WordLists, LabelsFromTheListAndOverrideTables) {
  WordLists lists(list_table({{7, 3, 4, {u'\0', u')'}}, {9, 1, 23, u"\uF0B7"}}), override_table({7, 9, 7}));
  EXPECT_EQ(lists.next_label(1, 0), "c)");
  EXPECT_EQ(lists.next_label(3, 0), "d)");  // another override of the same list counts on
  EXPECT_EQ(lists.next_label(2, 0), "\u2022");
  EXPECT_EQ(lists.next_label(1, 1), "");    // a simple list has one level
  EXPECT_EQ(lists.next_label(4, 0), "");    // no such override
  EXPECT_EQ(lists.next_label(0, 0), "");

  // A start at the largest number does not count past it.
  WordLists top(list_table({{7, 2147483647, 0, {u'\0'}}}), override_table({7}));
  EXPECT_EQ(top.next_label(1, 0), "2147483647");
  EXPECT_EQ(top.next_label(1, 0), "2147483647");

  // A table cut short gives no lists rather than wrong ones.
  const std::string whole = list_table({{7, 1, 0, {u'\0', u'.'}}});
  WordLists cut(whole.substr(0, whole.size() - 3), override_table({7}));
  EXPECT_EQ(cut.next_label(1, 0), "");
}

}  // namespace
}  // namespace tovarin
