// The fonts of the text runs of a Word 6 or 95 document (.doc), for what
// they say about its 8-bit text: Word reads the bytes of a run in the code
// page of its font's character set (a Big5 font's bytes are Big5, whatever
// language the file's header names), and the bytes of a symbol font as the
// glyphs they draw. The font of a run comes from the pages of character
// properties, else from the Normal style, else from the style sheet's
// default; the character sets from the font table.
//
// Thread affinity: none; one per extraction.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovarin {

class WordFonts {
 public:
  // `word` is the document stream, which holds the tables too. Damaged
  // tables give what could be read: runs whose font is unknown.
  explicit WordFonts(std::string_view word);

  // The stream offsets [start, end) of the run of text at `fc` and the code
  // page its bytes are in: that of its font's character set, or `fallback`
  // where the font names none (or is unknown). Symbol fonts give
  // kSymbolCodePage or kSymbolFontCodePage.
  struct Run {
    uint32_t start, end;
    int code_page;
  };
  Run at(uint32_t fc, int fallback) const;

 private:
  int code_page_of(int font, int fallback) const;

  std::string_view word_;
  std::vector<int> font_code_pages_;  // by font number; 0 where the font's character set names none
  int default_font_ = -1;
  std::vector<uint32_t> fcs_;    // the bin table: where each page of character properties begins
  std::vector<uint16_t> pages_;  // and its page number
};

}  // namespace tovarin
