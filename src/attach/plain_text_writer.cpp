#include "attach/plain_text_writer.h"

#include "attach/attachment_text.h"

namespace tovarin {

namespace {

bool ends_blank(const std::string& s) { return s.empty() || s.back() == ' ' || s.back() == '\t'; }

void trim_spaces(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

bool PlainTextWriter::taking() const { return !full() && row_.size() <= cap_; }

void PlainTextWriter::text(std::string_view utf8) {
  if (taking()) target().append(utf8);
}

void PlainTextWriter::character(char32_t c) {
  if (taking()) append_utf8(target(), c);
}

void PlainTextWriter::space() {
  if (!ends_blank(row_)) row_.push_back(' ');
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
    if (!out_.empty() && out_.back() != '\n') text("\n");
    row_.clear();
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
  trim_spaces(row_);
  if (cells_ > 0) row_.push_back('\t');
  ++cells_;
}

void PlainTextWriter::cell_end() {
  if (depth_ > 1) space();
}

void PlainTextWriter::flush_row() {
  trim_spaces(row_);
  const bool has_text = row_.find_first_not_of(" \t") != std::string::npos;
  if (has_text && !full()) {
    out_ += row_;
    out_.push_back('\n');
  }
  row_.clear();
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
