// 8-bit text in the code pages that documents declare, by their Windows
// numbers (10000 and up for the Mac ones): windows-1252 as browsers decode
// it, every other code page through iconv, the two-byte characters of the
// East Asian code pages included.
//
// Thread affinity: none; one decoder per extraction.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tovarin {

class CodePageDecoder {
 public:
  CodePageDecoder() = default;
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;
  ~CodePageDecoder();

  // Each byte sequence the code page has no character for becomes U+FFFD;
  // a code page that iconv does not know is read as windows-1252.
  std::string decode(int code_page, std::string_view bytes);

 private:
  std::map<int, iconv_t> converters_;  // opened once per code page
};

// Symbol fonts have no code page: their bytes are glyph numbers (see
// symbol_font.h), of the font named Symbol or of another symbol font
// (Wingdings...). These two numbers stand for them where a code page would.
inline constexpr int kSymbolCodePage = 42, kSymbolFontCodePage = -42;

// The code page of a font's character set, as RTF (\fcharset) and Word's
// font tables give it; `fallback` for the default character set and for
// sets it does not know.
int charset_code_page(int charset, int fallback);

// The code page Word uses for the text of a document in this language (a
// Windows language identifier); windows-1252 for the languages it serves
// and for those it does not know.
int language_code_page(uint16_t language);

// The Mac code page of the same script as a Windows one.
int mac_code_page(int windows_code_page);

}  // namespace tovarin
