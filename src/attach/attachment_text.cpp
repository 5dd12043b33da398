/*
 * Turns file bytes of several encodings into UTF-8 and tidies the result, with helpers to measure,
 * trim and cut it. `decode_text_bytes` picks the encoding; the cleaning, trimming and cutting
 * routines then expect valid UTF-8, which they walk by lead byte without checking it. Lengths for
 * limits are counted in UTF-16 units, while the trimming functions return byte counts.
 * `attachment_display_name` applies the same helpers to a path to make a short one-line name.
 */
#include "attach/attachment_text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tovarin {

namespace {


// Length of the character starting with lead byte `b` in valid UTF-8.
size_t utf8_len_of_lead(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// The WHATWG index for bytes 0x80-0x9F; the five unassigned bytes map to
// the C1 control of the same value.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// U+0085 is not in this set, though `clean_attachment_text` turns it into a line feed, which is.
bool is_text_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Covers the ASCII controls except TAB, LF and CR, plus the Unicode bidirectional embedding,
// override and isolate characters, which can make text display in another order than it is stored.
bool is_stripped_control(char32_t c) {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Decodes the character at `at` and moves `at` past it; `at` must be below the size. The bytes E2
// 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC.
char32_t next_char(std::string_view text, size_t& at) {
  const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const char32_t b0 = b(at);
  const size_t n = utf8_len_of_lead(static_cast<unsigned char>(b0));
  // A sequence cut off by the end of the text is taken as a single byte, so nothing is read past
  // the end and `at` still advances.
  if (n == 1 || at + n > text.size()) {
    at += 1;
    return b0;
  }
  char32_t c = 0;
  if (n == 2) c = ((b0 & 0x1F) << 6) | (b(at + 1) & 0x3F);
  if (n == 3) c = ((b0 & 0x0F) << 12) | ((b(at + 1) & 0x3F) << 6) | (b(at + 2) & 0x3F);
  if (n == 4) c = ((b0 & 0x07) << 18) | ((b(at + 1) & 0x3F) << 12) | ((b(at + 2) & 0x3F) << 6) | (b(at + 3) & 0x3F);
  at += n;
  return c;
}

// The inverse of `next_char`: 0xE9 is written as C3 A9. Surrogates and values above 0x10FFFF are
// not rejected, so callers must not pass them.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

uint64_t utf16_len(std::string_view text) {
  // One unit per character, two for the four-byte ones; without branches,
  // so that the loop runs a vector at a time.
  uint64_t units = 0;
  // Each byte that is not a continuation byte starts a character and adds one; a lead byte from
  // 0xF0 up adds a second. "a" followed by U+1F600 gives 1 + 2 = 3.
  for (unsigned char b : text) units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  return units;
}

// Keeps whole characters only, so the result can be one unit short of `n`: a four-byte character
// needs two units and is left out when just one remains.
std::string_view truncate_utf16_units(std::string_view text, uint64_t n) {
  uint64_t units = 0;
  size_t at = 0;
  while (at < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[at]);
    const uint64_t w = b >= 0xF0 ? 2 : 1;
    if (units + w > n) break;
    units += w;
    at += utf8_len_of_lead(b);
  }
  return text.substr(0, std::min(at, text.size()));
}

// Returns the byte length without trailing whitespace. It steps back over continuation bytes to
// reach the start of each last character, so the cost depends on the whitespace removed, not on
// the whole text.
size_t trim_end_scan(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t at = start;
    if (!is_text_whitespace(next_char(text, at))) break;
    end = start;
  }
  return end;
}

// Returns the bytes that remain, not the bytes removed: "  ab " gives 3. Zero means empty or
// nothing but whitespace.
size_t trim_start_len(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t next = at;
    if (!is_text_whitespace(next_char(text, next))) break;
    at = next;
  }
  return text.size() - at;
}

// The remaining length is turned back into an offset: for "  ab " that is 5 - 3 = 2, and trimming
// the end of "ab " leaves 2.
size_t trimmed_len(std::string_view text) {
  const std::string_view front_trimmed = text.substr(text.size() - trim_start_len(text));
  return trim_end_scan(front_trimmed);
}

// Brings line breaks to LF and drops control characters; "a\r\nb\rc" becomes "a\nb\nc". No branch
// writes more bytes than it consumes, so the reserved size is enough.
std::string clean_attachment_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    // Runs of printable ASCII (and TAB, LF) are copied as they are.
    size_t run = at;
    while (run < text.size()) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b >= 0x80 || b == 0x7F || (b < 0x20 && b != '\t' && b != '\n')) break;
      ++run;
    }
    if (run > at) {
      out.append(text.substr(at, run - at));
      at = run;
      continue;
    }
    const size_t start = at;
    const char32_t c = next_char(text, at);
    if (c == '\r') {
      if (at < text.size() && text[at] == '\n') ++at;
      out.push_back('\n');
    } else if (c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
      // Vertical tab and form feed are also stripped controls, so this test has to come before the
      // next one; otherwise the text on both sides of them would be joined.
      out.push_back('\n');
    } else if (is_stripped_control(c)) {
      continue;
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

namespace {

// UTF-16 units to UTF-8: pairs become their code point, strays U+FFFD (the
// unit after a stray high surrogate is decoded on its own).
template <typename UnitAt>
std::string utf16_units_to_utf8(size_t count, UnitAt unit) {
  std::string out;
  // Written straight into the buffer, which holds the worst case: three
  // bytes per unit (a pair's four bytes come from two units).
  out.resize_and_overwrite(count * 3, [&](char* buf, size_t) {
    auto* p = reinterpret_cast<unsigned char*>(buf);
    size_t i = 0;
    while (i < count) {
      char32_t c = unit(i++);
      if (c < 0x80) {
        *p++ = static_cast<unsigned char>(c);
        continue;
      }
      if (c >= 0xD800 && c <= 0xDFFF) {
        // The bounds test comes before the look ahead, so a high surrogate as the last unit counts
        // as a stray.
        const char32_t low = c <= 0xDBFF && i < count ? unit(i) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          ++i;
          // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        } else {
          c = 0xFFFD;
        }
      }
      if (c < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      } else if (c < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      } else {
        *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      }
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    // The returned length becomes the size of the string, which drops the unused part of the
    // buffer.
    return static_cast<size_t>(p - reinterpret_cast<unsigned char*>(buf));
  });
  return out;
}

}  // namespace

std::string decode_utf16_bytes(std::string_view bytes, ByteOrder order) {
  // Halving the size ignores an odd last byte, so `2 * i + 1` stays within the input.
  return utf16_units_to_utf8(bytes.size() / 2, [&](size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return order == ByteOrder::Little ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
  });
}

std::string utf16_to_utf8(const uint16_t* units, size_t count) {
  return utf16_units_to_utf8(count, [&](size_t i) { return static_cast<char16_t>(units[i]); });
}

std::optional<std::string> decode_text_bytes(std::string_view bytes) {
  // The byte order marks must be tested before the search for NUL, because ordinary Latin text in
  // UTF-16 has a zero in every other byte.
  if (bytes.size() >= 2 && bytes.starts_with("\xFF\xFE")) return decode_utf16_bytes(bytes.substr(2), ByteOrder::Little);
  if (bytes.size() >= 2 && bytes.starts_with("\xFE\xFF")) return decode_utf16_bytes(bytes.substr(2), ByteOrder::Big);
  if (bytes.substr(0, kNulScanBytes).find('\0') != std::string_view::npos) return std::nullopt;
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // The last resort accepts any bytes, so from here on decoding can't fail.
  return decode_windows_1252(bytes);
}

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b >= 0x80 && b <= 0x9F) {
      append_utf8(out, kWindows1252High[b - 0x80]);
    } else {
      append_utf8(out, b);
    }
  }
  return out;
}

// A trailing slash or later "." is skipped, so "a/b/" and "a/b/." both give "b". A path ending in
// ".." has no final component, and neither has "/" or an empty path.
std::optional<std::string_view> path_final_component(std::string_view path) {
  std::string_view last;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(at, slash - at);
    // "." counts only at the very start, as the current-folder component.
    if (!piece.empty() && (piece != "." || at == 0)) last = piece;
    at = slash + 1;
  }
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string attachment_display_name(std::string_view path) {
  // A path without a final component is used whole, so a refusal for it still has something to
  // show.
  const std::string text = lossy_utf8(path_final_component(path).value_or(path));
  std::string_view name = truncate_utf16_units(text, 1000);
  // The backslash matters here, since Linux allows it inside a file name: "x\y.txt" is shown as
  // "y.txt".
  const size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name = name.substr(sep + 1);

  std::vector<std::string> words;
  std::string word;
  size_t at = 0;
  while (at < name.size()) {
    const size_t start = at;
    char32_t c = next_char(name, at);
    // Dropped without ending the word, so the letters around such a character join up.
    if (is_stripped_control(c)) continue;
    switch (c) {
      case '\t': case '\n': case '\r': case '<': case '>': case '[': case ']': case '{': case '|': case '}':
        c = ' ';
        break;
      default:
        break;
    }
    if (is_text_whitespace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
    } else {
      word.append(name.substr(start, at - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::string joined;
  for (const auto& w : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += w;
  }
  std::string_view cut = truncate_utf16_units(joined, 120);
  // The cut may fall just after a joining space, which is trimmed off again.
  return std::string(cut.substr(0, trim_end_scan(cut)));
}

}  // namespace tovarin
