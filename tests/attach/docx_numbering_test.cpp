/*
 * Checks the labels of numbered lists, first through document markup and then for single numbers.
 * The first test loads list definitions and styles into one DocxNumbering and asks it for labels
 * in paragraph order. The counters live in that object, so an expected label can depend on the
 * calls before it, and a line moved or dropped changes later results. The second test holds no
 * such object: its tables go through format_list_number, from a value and a format name to text,
 * and through list_format_of_sample, from a sample row back to a format name.
 */
#include "attach/docx_numbering.h"

#include "attach/list_number.h"

#include <gtest/gtest.h>

namespace tovarin {
namespace {

constexpr char kNs[] = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

TEST(DocxNumbering, CountersLevelsOverridesAndStyles) {
  DocxNumbering numbering;
  ASSERT_TRUE(numbering.read_numbering(std::string("<w:numbering ") + kNs + ">" +
      R"(<w:abstractNum w:abstractNumId="0">)"
      R"(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>)"
      R"x(<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="%1.%2)"/></w:lvl>)x"
      R"(</w:abstractNum>)"
      R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/>)"
      "<w:lvlText w:val=\"\uF0B7\"/></w:lvl></w:abstractNum>"
      // A list defined through a numbering style.
      R"(<w:abstractNum w:abstractNumId="2"><w:styleLink w:val="Legal"/><w:lvl w:ilvl="0"><w:start w:val="4"/>)"
      R"(<w:numFmt w:val="upperRoman"/><w:lvlText w:val="%1"/></w:lvl></w:abstractNum>)"
      R"(<w:abstractNum w:abstractNumId="3"><w:numStyleLink w:val="Legal"/></w:abstractNum>)"
      R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
      R"(<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)"
      R"(<w:num w:numId="3"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="7"/>)"
      R"(</w:lvlOverride></w:num>)"
      R"(<w:num w:numId="4"><w:abstractNumId w:val="3"/></w:num>)"
      // A list that defines its second level anew: letters, under numbers.
      R"(<w:num w:numId="5"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:lvl w:ilvl="0">)"
      R"(<w:numFmt w:val="upperLetter"/></w:lvl></w:lvlOverride></w:num>)"
      "</w:numbering>"));
  // ListHeading names list 1 but no level, and is expected to give level 0. ListHeading2 names
  // only level 1 and has to get its list through basedOn.
  ASSERT_TRUE(numbering.read_styles(std::string("<w:styles ") + kNs + ">" +
      R"(<w:style w:styleId="ListHeading"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>)"
      R"(<w:style w:styleId="ListHeading2"><w:basedOn w:val="ListHeading"/><w:pPr><w:numPr><w:ilvl w:val="1"/>)"
      R"(</w:numPr></w:pPr></w:style></w:styles>)"));

  // An empty optional stands for a paragraph that names no list or level itself, which leaves the
  // style to supply them.
  const auto label = [&](std::optional<int> num, std::optional<int> level, std::string_view style = "") {
    return numbering.next_label({num, level}, style);
  };
  EXPECT_EQ(label(1, 0), "1.");
  EXPECT_EQ(label(1, 1), "1.a)");
  EXPECT_EQ(label({}, {}, "ListHeading2"), "1.b)");  // numbering and level from the style chain
  EXPECT_EQ(label({}, {}, "ListHeading"), "2.");
  EXPECT_EQ(label(1, 1), "2.a)");                       // a deeper level restarts under a new parent
  EXPECT_EQ(label(2, 0), "\u2022");                     // a symbol-font bullet as a bullet
  // Lists 1, 3 and 5 all use abstract list 0 and share its counter. List 1 left it at 2, the
  // override sets it to 7, and the next call counts on to 8 instead of applying the override
  // again.
  EXPECT_EQ(label(3, 0), "7.");                         // a start override restarts the list once
  EXPECT_EQ(label(3, 0), "8.");
  // List 4 leads to abstract list 3, which only links to the style Legal; abstract list 2 carries
  // that style and starts at 4 in upper Roman.
  EXPECT_EQ(label(4, 0), "IV");
  // The override gives neither text nor start, so "%1." still comes from the abstract list, and 9
  // is written as the ninth letter.
  EXPECT_EQ(label(5, 0), "I.");  // the overridden format; the counter (9) is the abstract list's
  EXPECT_EQ(label(5, 1), "I.a)");
  EXPECT_EQ(label(0, 0), "");                           // numId 0: numbering switched off
  EXPECT_EQ(label({}, {}, "Unknown"), "");
  // No list 9 is defined, so the label is empty.
  EXPECT_EQ(label(9, 0), "");
}

TEST(ListNumber, FormatsOfEveryScript) {
  // Rows sit where formats change course. Letters repeat after the alphabet, so 28 is "bb"; 47
  // doubles the first of 46 kana. Cycles wrap: 11 gives the first of ten stems again, and 13 pairs
  // the third stem with the first of twelve branches. Hebrew 15 is written 9 + 6, also inside 115.
  // Zero as a letter, 21 in a circle and an unknown format fall back to plain digits.
  const struct {
    int value;
    const char* format;
    const char* want;
  } cases[] = {
      {3, "decimal", "3"}, {3, "decimalZero", "03"}, {12, "decimalZero", "12"}, {7, "decimalZero3", "007"},
      {28, "lowerLetter", "bb"}, {1, "upperLetter", "A"}, {14, "lowerRoman", "xiv"}, {1999, "upperRoman", "MCMXCIX"},
      {5, "none", ""}, {0, "lowerLetter", "0"}, {5, "unknown", "5"},
      {1, "ordinal", "1st"}, {12, "ordinal", "12th"}, {23, "ordinal", "23rd"},
      {1, "cardinalText", "One"}, {21, "cardinalText", "Twenty-one"}, {115, "cardinalText", "One hundred fifteen"},
      {1, "ordinalText", "First"}, {12, "ordinalText", "Twelfth"}, {20, "ordinalText", "Twentieth"},
      {32, "ordinalText", "Thirty-second"}, {1000, "ordinalText", "One thousandth"},
      {10, "japaneseCounting", "十"}, {11, "japaneseCounting", "十一"}, {105, "japaneseCounting", "百五"},
      {12345, "japaneseCounting", "一万二千三百四十五"}, {10, "ideographDigital", "一〇"}, {2, "japaneseLegal", "弐"},
      {10, "chineseCounting", "十"}, {105, "chineseCounting", "一百零五"}, {110, "chineseCounting", "一百一十"},
      {10001, "chineseCounting", "一万零一"}, {11, "chineseLegalSimplified", "壹拾壹"},
      {2, "ideographLegalTraditional", "貳"}, {11, "ideographTraditional", "甲"}, {2, "ideographZodiac", "丑"},
      {13, "ideographZodiacTraditional", "丙子"}, {3, "decimalEnclosedCircle", "③"}, {21, "decimalEnclosedCircle", "21"},
      {12, "decimalFullWidth", "１２"},
      {3, "aiueo", "ｳ"}, {6, "aiueoFullWidth", "カ"}, {47, "aiueoFullWidth", "アア"}, {3, "irohaFullWidth", "ハ"},
      {2, "ganada", "나"}, {3, "chosung", "ㄷ"}, {11, "koreanDigital", "십일"}, {10, "koreanCounting", "일영"},
      {12, "koreanLegal", "열둘"},
      {15, "hebrew1", "טו"}, {115, "hebrew1", "קטו"}, {2, "hebrew2", "ב"}, {3, "arabicAlpha", "ت"},
      {3, "arabicAbjad", "ج"}, {3, "thaiLetters", "ค"}, {3, "russianLower", "в"}, {10, "russianUpper", "К"},
      {2, "lowerGreek", "β"}, {3, "upperGreek", "Γ"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_list_number(c.value, c.format), c.want) << c.format << " " << c.value;

  // Sample rows, as list styles give them.
  const struct {
    const char* sample;
    const char* want;
  } samples[] = {
      {"1", "decimal"}, {"", "none"}, {"001, 002, 003, ...", "decimalZero3"}, {"一, 二, 三, ...", "chineseCounting"},
      {"壹, 贰, 叁, ...", "chineseLegalSimplified"}, {"壹, 貳, 參, ...", "ideographLegalTraditional"},
      {"א, ב, .., יא, יב, ...", "hebrew1"}, {"א, ב, ג, ...", "hebrew2"}, {"أ, ب, ج, ...", "arabicAbjad"},
      {"أ, ب, ت, ...", "arabicAlpha"}, {"α, β, γ, ...", "lowerGreek"}, {"Native Numbering", "decimal"},
  };
  // Some samples share their first two entries, so a later one decides: the third letter separates
  // the two Arabic orders, and the jump to 11 and 12 marks hebrew1. Text that fits no format gives
  // decimal.
  for (const auto& c : samples) EXPECT_EQ(list_format_of_sample(c.sample), c.want) << c.sample;
}

}  // namespace
}  // namespace tovarin
