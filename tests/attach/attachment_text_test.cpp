/*
 * Checks the text helpers that attachments go through, using literal inputs with exact expected
 * results and no files or processes. The tests start with two character sets and go on to helpers
 * that treat such characters specially: line end cleaning, trimming and display names. Bytes
 * become UTF-8 text through three decoders, for damaged UTF-8, UTF-16 and windows-1252. Lengths
 * come in two units, UTF-16 code units for cuts and UTF-8 bytes for end trims, so a number from
 * one group does not carry over to the other.
 */
#include "attach/attachment_text.h"

#include <string>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

TEST(AttachmentText, WhitespaceAndStrippedControlSets) {
  for (char32_t c : {0x09, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF})
    EXPECT_TRUE(is_text_whitespace(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : {0x08, 0x85, 0x180E, 0x200B, 0x61})
    EXPECT_FALSE(is_text_whitespace(c)) << std::hex << static_cast<uint32_t>(c);
  // Vertical tab and form feed (0x0B, 0x0C) belong to this set, yet cleaning turns them into LF,
  // so it must convert line ends before it drops controls.
  for (char32_t c : {0x00, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, 0x7F, 0x202A, 0x202E, 0x2066, 0x2069})
    EXPECT_TRUE(is_stripped_control(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : {0x09, 0x0A, 0x0D, 0x80, 0x9F, 0x2029, 0x2065, 0x206A})
    EXPECT_FALSE(is_stripped_control(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(AttachmentText, CleaningTurnsLineEndsIntoLfAndDropsControls) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\r\nb", "a\nb"},
      {"a\rb\r", "a\nb\n"},
      {"a\r\r\nb", "a\n\nb"},
      {"a\vb\fc\u0085d\u2028e\u2029f", "a\nb\nc\nd\ne\nf"},
      {std::string("a\0b\x01\x7F", 5) + "c\u202Ed\u2067e", "abcde"},
      {"\tkeep\u0081  \n\n\n", "\tkeep\u0081  \n\n\n"},  // tabs, C1, spaces and blank runs stay
  };
  // CR CR LF gives two LFs, since only the CR next to the LF pairs with it.
  for (const auto& c : cases) EXPECT_EQ(clean_attachment_text(c.in), c.out);
}

TEST(AttachmentText, Utf16LengthAndCutAtCharacterBoundary) {
  EXPECT_EQ(utf16_len("a\u00e9\u20ac\U0001F600"), 5u);
  const std::string s = "ab\U0001F600c";
  EXPECT_EQ(truncate_utf16_units(s, 0), "");
  EXPECT_EQ(truncate_utf16_units(s, 2), "ab");
  EXPECT_EQ(truncate_utf16_units(s, 3), "ab");  // the astral character never splits
  EXPECT_EQ(truncate_utf16_units(s, 4), "ab\U0001F600");
  EXPECT_EQ(truncate_utf16_units(s, 99), s);
}

TEST(AttachmentText, TrimsOverTheWhitespaceSet) {
  EXPECT_EQ(trim_end_scan("\n  hi \u3000\t\n"), std::string("\n  hi").size());
  EXPECT_EQ(trim_end_scan("hi\u0085"), std::string("hi\u0085").size());  // NEL is not whitespace
  // The result is the length left after the leading trim, here "hi " with its trailing space.
  EXPECT_EQ(trim_start_len(" \u00a0hi "), 3u);
  EXPECT_EQ(trim_start_len(" \u2003\ufeff\n"), 0u);
  EXPECT_EQ(trimmed_len(" \n hi there \r"), 8u);
  EXPECT_EQ(trimmed_len(""), 0u);
}

TEST(AttachmentText, LossyUtf8ReplacesEachMaximalSubpart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ok \u00e9", "ok \u00e9"},
      {"a\xF0\x9F\x98", "a\uFFFD"},           // truncated 4-byte sequence: one replacement
      {"\xE0\x80z", "\uFFFD\uFFFDz"},         // E0 cannot be followed by 80
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF\xFF", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
  EXPECT_TRUE(is_valid_utf8("\U0001F600\u00e9"));
  // E9 opens a three-byte sequence, and the string ends before the rest.
  EXPECT_FALSE(is_valid_utf8("caf\xE9"));
}

TEST(AttachmentText, Utf16DecodingPairsSurrogatesAndReplacesStrays) {
  EXPECT_EQ(decode_utf16_bytes(std::string("a\0\r\0\n\0b\0", 8), ByteOrder::Little), "a\r\nb");
  EXPECT_EQ(decode_utf16_bytes(std::string("\0a\xD8\x3D\xDE\x00\0b", 8), ByteOrder::Big), "a\U0001F600b");
  // A high surrogate before a non-surrogate: U+FFFD, then that unit on its own.
  EXPECT_EQ(decode_utf16_bytes(std::string("\x3D\xD8x\0", 4), ByteOrder::Little), "\uFFFDx");
  EXPECT_EQ(decode_utf16_bytes(std::string("\x00\xDCy\0z", 5), ByteOrder::Little), "\uFFFDy");  // odd byte ignored
}

TEST(AttachmentText, Windows1252FollowsTheBrowserIndex) {
  EXPECT_EQ(decode_windows_1252("caf\xE9"), "caf\u00e9");
  // The five bytes windows-1252 leaves unassigned (81, 8D, 8F, 90, 9D) map to the C1 control of
  // equal value, so they do not become U+FFFD.
  EXPECT_EQ(decode_windows_1252("\x80\x81\x8D\x8F\x90\x9D\x9F\xA0\xFF"),
            "\u20ac\u0081\u008d\u008f\u0090\u009d\u0178\u00a0\u00ff");
}

TEST(AttachmentText, DisplayNames) {
  const struct {
    std::string path, name;
  } cases[] = {
      {"/home/u/Report.PDF", "Report.PDF"},
      {"/home/u/dir.txt/", "dir.txt"},
      {"/home/u/a\tb<c>d|e[f]g{h}i.txt", "a b c d e f g h i.txt"},
      {"/tmp/  many   spaces \u2003 here.md", "many spaces here.md"},
      {"/tmp/bi\u202Edi\x01.txt", "bidi.txt"},
      {"/tmp/win\\path\\name.txt", "name.txt"},
      {"/tmp/ends-with\\", ""},
      {"/", ""},
      {"/tmp/x/..", ".."},
      {"/tmp/caf\xE9.txt", "caf\uFFFD.txt"},
  };
  // Brackets, the bar and the tab become spaces, and runs of spaces collapse to one, while bidi
  // and other controls vanish and their neighbours join.
  for (const auto& c : cases) EXPECT_EQ(attachment_display_name(c.path), c.name) << c.path;

  // 300 characters with a space at unit 120: cut to 120 units, no trailing space.
  const std::string long_name = std::string(119, 'x') + " " + std::string(180, 'y');
  // The trim has to follow the cut, because the first 120 units end in the space.
  EXPECT_EQ(attachment_display_name("/tmp/" + long_name), std::string(119, 'x'));
  // The 1,000-unit hold applies before the last separator is looked for.
  const std::string hidden = std::string(1000, 'a') + "\\tail.txt";
  // The backslash is unit 1,001 and falls outside the hold, so no separator is left and the name
  // is the run of a's, cut to 120.
  EXPECT_EQ(attachment_display_name("/tmp/" + hidden), std::string(120, 'a'));
}

}  // namespace
}  // namespace tovarin
