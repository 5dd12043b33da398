// The plain text the document extractors produce, built from what they find
// in document order: runs of text, paragraph ends, line breaks, tabs, and
// tables. Tables come out as one line per row, its cells separated by tabs;
// paragraphs inside a cell are joined by spaces, a table inside a cell is
// flattened into the cell, and a row without any text is left out (so that an
// empty table leaves nothing behind).
//
// The writer holds at most one character more than its cap, however its text
// comes (runs, labels, table cells and separators alike): the caller then
// writes what it has, and the reader sees a capped converter.
//
// Thread affinity: none; one writer per extraction.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovarin {

class PlainTextWriter {
 public:
  explicit PlainTextWriter(size_t cap) : cap_(cap) {}

  void text(std::string_view utf8);
  void character(char32_t c);
  void tab();
  void line_break();
  void paragraph_end();

  void table_begin();
  void table_end();
  void row_begin();
  void row_end();
  void cell_begin();
  void cell_end();

  // True once more than the cap was taken; later text is dropped.
  bool full() const { return out_.size() + row_.size() > cap_; }
  size_t cap() const { return cap_; }
  // The text so far; the writer is empty afterwards.
  std::string take();

 private:
  // Appends to `to` (the text or the row being built) what fits.
  void append(std::string& to, std::string_view utf8);
  std::string& target() { return depth_ == 0 ? out_ : row_; }
  // A space inside a table where a separator of text would break the row.
  void space();
  void flush_row();

  size_t cap_;
  std::string out_;
  size_t depth_ = 0;   // tables open around the current text
  std::string row_;    // the outermost table's row being built
  size_t cells_ = 0;   // cells begun in that row
};

}  // namespace tovarin
