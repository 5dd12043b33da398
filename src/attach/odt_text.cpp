// OpenDocument text packages (.odt): the body of content.xml, with text in
// frames and text boxes where they are anchored, fields as the text they
// show, and footnotes and endnotes after the body. Headers and footers (in
// styles.xml), comments, tracked deletions and the templates of indexes are
// left out.
#include <string>

#include "attach/document_text.h"
#include "attach/xml_stream.h"
#include "attach/zip_archive.h"

namespace tovarin {

namespace {

constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";

// Elements whose content is not part of the document's shown text.
bool is_skipped(XmlName n) {
  if (n.ns == kOffice) return n.local == "annotation" || n.local == "forms";
  if (n.ns == kSvg) return n.local == "title" || n.local == "desc";
  if (n.ns == kText)
    return n.local == "tracked-changes" || n.local.ends_with("-source") || n.local == "sequence-decls" ||
           n.local == "variable-decls" || n.local == "user-field-decls";
  return false;
}

bool is_paragraph(XmlName n) { return n.ns == kText && (n.local == "p" || n.local == "h"); }

class ContentHandler : public XmlHandler {
 public:
  ContentHandler(PlainTextWriter& body, PlainTextWriter& notes) : body_(body), notes_(notes) {}

  void start(XmlName n, const XmlAttributes& a) override {
    if (skip_ > 0 || is_skipped(n)) {
      ++skip_;
      return;
    }
    if (is_paragraph(n)) {
      ++paragraphs_;
      after_space_ = true;  // leading white space of a paragraph is dropped
    } else if (n.ns == kText) {
      const std::string_view l = n.local;
      if (l == "s") {
        size_t count = 1;
        if (const auto c = a.get(kText, "c")) count = parse_count(*c);
        for (size_t i = 0; i < count && !out().full(); ++i) out().text(" ");
        after_space_ = true;
      } else if (l == "tab") {
        out().tab();
        after_space_ = true;
      } else if (l == "line-break") {
        out().line_break();
        after_space_ = true;
      } else if (l == "note-body") {
        ++in_note_;
      }
    } else if (n.ns == kTable) {
      const std::string_view l = n.local;
      if (l == "table") out().table_begin();
      if (l == "table-row") out().row_begin();
      if (l == "table-cell" || l == "covered-table-cell") out().cell_begin();
    }
  }

  void end(XmlName n) override {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    if (is_paragraph(n)) {
      --paragraphs_;
      out().paragraph_end();
      after_space_ = true;
    } else if (n.ns == kText && n.local == "note-body") {
      --in_note_;
    } else if (n.ns == kTable) {
      const std::string_view l = n.local;
      if (l == "table") out().table_end();
      if (l == "table-row") out().row_end();
      if (l == "table-cell" || l == "covered-table-cell") out().cell_end();
    }
  }

  // White space in character data collapses to one space, as the format
  // says; explicit spaces come as text:s.
  void text(std::string_view t) override {
    if (skip_ > 0 || paragraphs_ == 0) return;
    size_t at = 0;
    while (at < t.size()) {
      size_t run = at;
      while (run < t.size() && !is_xml_space(t[run])) ++run;
      if (run > at) {
        out().text(t.substr(at, run - at));
        after_space_ = false;
      }
      if (run < t.size()) {
        if (!after_space_) out().text(" ");
        after_space_ = true;
        ++run;
      }
      at = run;
    }
  }

  bool done() const override { return body_.full() || notes_.full(); }

 private:
  static bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static size_t parse_count(std::string_view s) {
    size_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') break;
      n = n * 10 + static_cast<size_t>(c - '0');
      if (n > 1000) return 1000;  // no real document asks for more spaces in a row
    }
    return n;
  }
  PlainTextWriter& out() { return in_note_ > 0 ? notes_ : body_; }

  PlainTextWriter& body_;
  PlainTextWriter& notes_;
  int skip_ = 0;
  int paragraphs_ = 0;
  int in_note_ = 0;
  bool after_space_ = true;
};

}  // namespace

ExtractStatus extract_odt_text(std::string_view bytes, PlainTextWriter& out) {
  auto zip = ZipArchive::open(bytes, kPackageInflationBudget);
  if (!zip) return ExtractStatus::Damaged;
  PlainTextWriter notes(kPackageInflationBudget);
  ContentHandler h(out, notes);
  XmlStream s(h);
  XmlResult r = XmlResult::Done;
  const ZipRead read = zip->read("content.xml", [&](std::string_view chunk) {
    r = s.feed(chunk);
    return r == XmlResult::Done;
  });
  if (read == ZipRead::TooLarge) return ExtractStatus::TooLarge;
  // A package that holds only styles (a template of page styles) has no
  // body: an empty document, when the package says it is an OpenDocument.
  if (read == ZipRead::Missing) {
    std::string mimetype;
    const bool opendocument = zip->read_small("mimetype", 256, mimetype) == ZipRead::Done &&
                              mimetype.starts_with("application/vnd.oasis.opendocument.");
    return opendocument ? ExtractStatus::Done : ExtractStatus::Damaged;
  }
  if (read == ZipRead::Done) r = s.finish();
  if ((read != ZipRead::Done && read != ZipRead::Stopped) || r == XmlResult::Malformed) return ExtractStatus::Damaged;
  const std::string note_text = notes.take();
  if (!note_text.empty()) {
    out.paragraph_end();
    out.text(note_text);
  }
  return ExtractStatus::Done;
}

}  // namespace tovarin
