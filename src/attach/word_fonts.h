// The fonts of the text runs of a Word document (.doc), for what they say
// about its text. Word 6 and 95 read the bytes of a run in the code page of
// its font's character set (a Big5 font's bytes are Big5, whatever language
// the file's header names); every version reads text in a symbol font as
// the glyphs it draws, and a symbol inserted as such (a character with a
// font and a glyph number of its own) as that glyph. The font of a run
// comes from the pages of character properties, else from the Normal
// style, else from the style sheet's default; character sets and names
// from the font table.
//
// Text is read in order, mostly: the runs of the page of properties last
// used are kept, so each run costs a search in a short list.
//
// Thread affinity: none; one per extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tovarin {

class WordFonts {
 public:
  // The tables as the file information block locates them: in the
  // document stream for Word 6 and 95, in the table stream for Word 97 and
  // later. Damaged tables give what could be read: runs whose font is
  // unknown. `fallback` is the code page of text whose font names none.
  struct Tables {
    std::string_view fonts, styles, bin_table;
  };
  WordFonts(std::string_view word, Tables tables, bool word97, int fallback);

  // The run of text at stream offset `fc`: its offsets [start, end), the
  // code page its bytes are in (Word 6 and 95: that of its font's character
  // set, or the fallback; Word 97: the fallback), or kSymbolCodePage or
  // kSymbolFontCodePage for a symbol font; and for an inserted symbol, the
  // glyph number it draws (else 0).
  struct Run {
    uint32_t start, end;
    int code_page;
    char32_t symbol;
  };
  Run at(uint32_t fc);

 private:
  void read_page(size_t page);
  struct Properties {
    int font = -1;
    int symbol_font = -1;
    char32_t symbol = 0;
  };
  Properties read_sprms(std::string_view grpprl) const;
  int default_font(std::string_view stsh) const;
  int code_page_of(int font) const;

  std::string_view word_;
  bool word97_;
  int fallback_;
  std::vector<int> font_code_pages_;  // by font number; 0 where the font gives none
  int default_font_ = -1;
  std::vector<uint32_t> fcs_;    // the bin table: where each page of character properties begins
  std::vector<uint32_t> pages_;  // and its page number
  size_t page_read_ = SIZE_MAX;  // the page whose runs these are
  std::vector<Run> page_runs_;   // covering the page, in order
};

}  // namespace tovarin
