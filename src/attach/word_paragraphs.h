// Paragraph properties of a Word 97-2003 document (.doc): what the
// extractor needs of a paragraph that a mark ends (table cell or row, list
// numbering), from the pages of paragraph properties and, for the numbering
// a paragraph leaves to its style, from the style sheet.
//
// Thread affinity: none; one of each per extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "attach/little_endian.h"

namespace tovarin {

// The size of a property change's operand (Word 97 and later), which its
// two-byte code mostly carries; `at` is where the operand starts.
inline size_t sprm_operand_size(uint16_t sprm, std::string_view grpprl, size_t at) {
  switch (sprm >> 13) {
    case 0: case 1: return 1;
    case 2: case 4: case 5: return 2;
    case 3: return 4;
    case 7: return 3;
    default:  // variable: a size byte (two for a table definition)
      if (sprm == 0xD608) return little_endian::u16(grpprl, at) + size_t{1};
      return at < grpprl.size() ? static_cast<unsigned char>(grpprl[at]) + size_t{1} : 1;
  }
}

struct ParagraphKind {
  bool in_table = false;
  bool row_end = false;  // the mark ends a table row, not a cell
  bool nested = false;   // inside a table in a table
  // The list override it is numbered by (1-based, 0 none) and its level;
  // unset where its own properties leave them to its style.
  std::optional<int> list;
  std::optional<int> list_level;
  uint16_t style = 0;
};

// The list numbering of paragraph styles (headings, mostly), which their
// paragraphs take unless their own properties say otherwise.
class StyleNumbering {
 public:
  // The style sheet as the table stream holds it; a damaged one gives what
  // could be read.
  explicit StyleNumbering(std::string_view stsh);

  // Fills what the paragraph leaves to its style, through the styles it is
  // based on.
  void resolve(ParagraphKind& kind) const;

 private:
  struct Style {
    size_t base;
    std::optional<int> list, list_level;
  };
  static Style read_style(std::string_view entry, size_t base_size);

  std::vector<Style> styles_;
};

// Paragraph properties through the bin table of paragraph property pages.
class ParagraphProperties {
 public:
  // `word` is the document stream, `plc` the bin table.
  ParagraphProperties(std::string_view word, std::string_view plc);

  // The properties of the paragraph whose mark is at this stream offset.
  ParagraphKind at(uint32_t fc) const;

 private:
  static ParagraphKind read_papx(std::string_view fkp, size_t offset);

  std::string_view word_;
  std::vector<uint32_t> fcs_;
  std::vector<uint32_t> pages_;
};

}  // namespace tovarin
