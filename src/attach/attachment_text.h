// Text rules shared by the attachment reader and the PDF-text mode: decoding of
// file bytes, cleaning, trimming, cutting at a UTF-16 length, and display names.
//
// Texts are UTF-8 in std::string. Lengths that the page sees are counted in
// UTF-16 code units, because that is how the page measures strings.
//
// This header is kept free of <expected> and the JSON helpers so that the
// PDF-text fuzz target can be built with a compiler whose library lacks them.
#pragma once

#include "util/utf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin {

// The whitespace that every trim, blank test and word split uses: the set
// that the page's String.prototype.trim removes (U+0085 and U+180E are not in it).
bool is_text_whitespace(char32_t c);

// Controls that cleaning drops: C0 controls other than TAB, LF and CR, DEL,
// and the bidirectional embedding, override and isolate controls. The C1
// range U+0080-U+009F is kept.
bool is_stripped_control(char32_t c);

// Number of UTF-16 code units of valid UTF-8 text.
uint64_t utf16_len(std::string_view text);

// The longest prefix holding at most `n` UTF-16 units, cut at a character
// boundary (a character outside the BMP is never split).
std::string_view truncate_utf16_units(std::string_view text, uint64_t n);

// Byte length of `text` without its trailing whitespace.
size_t trim_end_scan(std::string_view text);
// Byte length of `text` without its leading whitespace; 0 for a blank text.
size_t trim_start_len(std::string_view text);
// Byte length of `text` trimmed at both ends; 0 for a blank text.
size_t trimmed_len(std::string_view text);

// Line ends become LF (CR LF, lone CR, VT, FF, NEL, U+2028, U+2029); other
// stripped controls are dropped; everything else stays as it is.
std::string clean_attachment_text(std::string_view text);

// The name shown for a path: its final component, held to 120 UTF-16 units,
// without controls or markup-like characters, words joined by single spaces.
std::string attachment_display_name(std::string_view path);

// The final component of a path as path libraries see it: trailing slashes
// and "." components are ignored; the root, "..", "." and "" have none.
std::optional<std::string_view> path_final_component(std::string_view path);

enum class ByteOrder { Little, Big };
// UTF-16 without its byte-order mark. A trailing odd byte is ignored; an
// unpaired surrogate becomes U+FFFD.
std::string decode_utf16_bytes(std::string_view bytes, ByteOrder order);

// UTF-16 code units (native order) to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16_to_utf8(const uint16_t* units, size_t count);

// windows-1252 as browsers decode it: the five unassigned bytes of 0x80-0x9F
// map to the C1 control of the same value.
std::string decode_windows_1252(std::string_view bytes);

// The NUL scan of text files looks this far.
inline constexpr size_t kNulScanBytes = 8192;

// Bytes of a text file to text: UTF-16 by its byte-order mark, else UTF-8
// (a UTF-8 mark skipped) when they are, else windows-1252. None when a NUL
// among the first kNulScanBytes bytes says they are not text.
std::optional<std::string> decode_text_bytes(std::string_view bytes);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// Decodes the character of valid UTF-8 text that starts at `at` and moves
// `at` past it.
char32_t next_char(std::string_view text, size_t& at);

}  // namespace tovarin
