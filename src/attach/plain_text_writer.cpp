/*
 * Builds plain text in two buffers: outside tables text goes straight to out_, inside them to
 * row_, which moves to out_ when the outermost row ends. The depth_ counter decides what each
 * separator becomes, and append holds both buffers to one shared cap.
 */
#include "attach/plain_text_writer.h"

#include <algorithm>

#include "attach/attachment_text.h"

namespace tovarin {

namespace {

// Empty counts as blank, so space() adds nothing at the start of a row.
bool ends_blank(const std::string& s) { return s.empty() || s.back() == ' ' || s.back() == '\t'; }

void trim_spaces(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

void PlainTextWriter::append(std::string& to, std::string_view utf8) {
  // What passes the cap is cut after the character that crosses it: the
  // text stays whole characters, and the reader, seeing more than the cap,
  // knows it ran over.
  const size_t held = out_.size() + row_.size();
  if (held > cap_) return;
  // With cap 10 and 8 bytes held, a longer piece is first cut at 3 bytes, then extended to the end
  // of its character.
  size_t cut = std::min(utf8.size(), cap_ + 1 - held);
  while (cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) ++cut;
  to.append(utf8.substr(0, cut));
}

void PlainTextWriter::text(std::string_view utf8) { append(target(), utf8); }

void PlainTextWriter::character(char32_t c) {
  std::string one;
  append_utf8(one, c);
  text(one);
}

void PlainTextWriter::space() {
  if (!ends_blank(row_)) append(row_, " ");
}

void PlainTextWriter::tab() {
  if (depth_ > 0) return space();
  text("\t");
}

void PlainTextWriter::line_break() {
  if (depth_ > 0) return space();
  text("\n");
}

void PlainTextWriter::paragraph_end() { line_break(); }

void PlainTextWriter::table_begin() {
  if (depth_ == 0) {
    // A table starts on a line of its own.
    row_.clear();
    if (!out_.empty() && out_.back() != '\n') text("\n");
    cells_ = 0;
  } else {
    space();
  }
  ++depth_;
}

void PlainTextWriter::table_end() {
  if (depth_ == 0) return;
  if (depth_ == 1) flush_row();
  --depth_;
  if (depth_ > 0) space();
}

void PlainTextWriter::row_begin() {
  if (depth_ == 1) {
    // Saves a row whose end was never reported; after row_end it finds nothing to write.
    flush_row();
  } else if (depth_ > 1) {
    space();
  }
}

void PlainTextWriter::row_end() {
  if (depth_ == 1) {
    flush_row();
  } else if (depth_ > 1) {
    space();
  }
}

void PlainTextWriter::cell_begin() {
  if (depth_ != 1) return space();
  // Only spaces go: tabs mark empty cells, so a, nothing, b gives "a\t\tb".
  trim_spaces(row_);
  if (cells_ > 0) append(row_, "\t");
  ++cells_;
}

void PlainTextWriter::cell_end() {
  if (depth_ > 1) space();
}

void PlainTextWriter::flush_row() {
  trim_spaces(row_);
  const bool has_text = row_.find_first_not_of(" \t") != std::string::npos;
  std::string row = std::move(row_);
  row_.clear();
  if (has_text) {
    // Bypasses append because these bytes met the cap while in row_, now emptied so that they are
    // not counted twice.
    out_ += row;
    append(out_, "\n");
  }
  cells_ = 0;
}

std::string PlainTextWriter::take() {
  if (depth_ > 0) flush_row();
  depth_ = 0;
  std::string out = std::move(out_);
  out_.clear();
  return out;
}

}  // namespace tovarin
