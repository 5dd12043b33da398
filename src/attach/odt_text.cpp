// OpenDocument text packages (.odt): the body of content.xml, with text in
// frames and text boxes where they are anchored, fields as the text they
// show, list labels, and footnotes and endnotes after the body. A date field shows today's
// date where a word processor would: when it is not fixed, and in a template,
// which a word processor opens as a new document dated today. Headers and footers (in
// styles.xml), comments, tracked deletions and the templates of indexes are
// left out.
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "attach/document_text.h"
#include "attach/odf_date_style.h"
#include "attach/odt_lists.h"
#include "attach/xml_stream.h"
#include "attach/zip_archive.h"

namespace tovarin {

namespace {

constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
constexpr std::string_view kNumber = "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";
constexpr std::string_view kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
constexpr size_t kStylesLimit = 32 << 20;
constexpr size_t kReadingKept = 1024;  // of a phonetic guide's reading
constexpr std::string_view kTemplateType = "application/vnd.oasis.opendocument.text-template";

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

std::optional<int> int_attribute(std::optional<std::string_view> v) {
  if (!v || v->empty() || v->size() > 6) return std::nullopt;
  int n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// List style definitions, wherever they are read; true when `n` was one.
bool list_style_start(OdtLists& lists, XmlName n, const XmlAttributes& a) {
  if (n.ns != kText) return false;
  if (n.local == "list-style") {
    lists.style_begin(a.get(kStyle, "name").value_or(""));
    return true;
  }
  if (n.local == "outline-style") {
    lists.style_begin(OdtLists::kOutlineStyle);
    lists.outline_name(a.get(kStyle, "name").value_or(""));
    return true;
  }
  if (!n.local.starts_with("list-level-style-") && n.local != "outline-level-style") return false;
  OdtLists::LevelStyle level;
  level.bullet = n.local != "list-level-style-number" && n.local != "outline-level-style";
  level.bullet_char = std::string(a.get(kText, "bullet-char").value_or(""));
  level.format = std::string(a.get(kStyle, "num-format").value_or(""));
  level.prefix = std::string(a.get(kStyle, "num-prefix").value_or(""));
  level.suffix = std::string(a.get(kStyle, "num-suffix").value_or(""));
  level.display_levels = int_attribute(a.get(kText, "display-levels")).value_or(1);
  level.start = int_attribute(a.get(kText, "start-value")).value_or(1);
  lists.level_style(int_attribute(a.get(kText, "level")).value_or(0), std::move(level));
  return true;
}

bool list_style_end(OdtLists& lists, XmlName n) {
  if (!n.is(kText, "list-style") && !n.is(kText, "outline-style")) return false;
  lists.style_end();
  return true;
}

// styles.xml: only its list styles matter here.
class ListStyleHandler : public XmlHandler {
 public:
  explicit ListStyleHandler(OdtLists& lists) : lists_(lists) {}
  void start(XmlName n, const XmlAttributes& a) override { list_style_start(lists_, n, a); }
  void end(XmlName n) override { list_style_end(lists_, n); }
  void text(std::string_view) override {}

 private:
  OdtLists& lists_;
};

class ContentHandler : public XmlHandler {
 public:
  ContentHandler(PlainTextWriter& body, PlainTextWriter& notes, OdtLists& lists, bool is_template, const std::tm& today)
      : body_(body), notes_(notes), lists_(lists), is_template_(is_template), today_(today) {}

  void start(XmlName n, const XmlAttributes& a) override {
    if (skip_ > 0 || is_skipped(n)) {
      ++skip_;
      return;
    }
    if (n.ns == kNumber) return date_style_start(n, a);
    if (list_style_start(lists_, n, a)) return;
    if (n.ns == kText) {
      const std::string_view l = n.local;
      if (l == "list") {
        return lists_.list_begin({.style = a.get(kText, "style-name"),
                                  .id = a.get(kXml, "id"),
                                  .continue_list = a.get(kText, "continue-list"),
                                  .continue_numbering = a.get(kText, "continue-numbering") == "true"});
      }
      // A phonetic guide: its base text, then the reading in parentheses.
      if (l == "ruby-text") {
        ++in_reading_;
        reading_.clear();
        return;
      }
      if (l == "list-item") return lists_.item_begin(int_attribute(a.get(kText, "start-value")));
      if (l == "list-header") return lists_.header_begin();
      // A label some writers store with the item: the one computed here stands.
      if (l == "number" && lists_.in_list()) {
        ++skip_;
        return;
      }
    }
    if (n.is(kText, "date") && paragraphs_ > 0 && (is_template_ || a.get(kText, "fixed") != "true")) {
      const auto style = date_styles_.find(std::string(a.get(kStyle, "data-style-name").value_or("")));
      out().text(format_date(style != date_styles_.end() ? style->second : DateStyle{}, today_));
      after_space_ = false;
      ++skip_;  // the date stored in the field is not the one shown
      return;
    }
    if (is_paragraph(n)) {
      ++paragraphs_;
      std::string label = lists_.take_label();
      // A heading outside a list has the outline number of its level.
      if (n.local == "h" && !lists_.in_list() && a.get(kText, "is-list-header") != "true") {
        const bool restart = a.get(kText, "restart-numbering") == "true";
        label = lists_.heading_label(int_attribute(a.get(kText, "outline-level")).value_or(1),
                                     restart ? int_attribute(a.get(kText, "start-value")).value_or(1) : std::optional<int>());
      }
      if (!label.empty()) out().text(label + " ");
      after_space_ = true;  // leading white space of a paragraph is dropped
    } else if (n.ns == kText && paragraphs_ > 0) {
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
        space_before_note_ = after_space_;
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
    if (list_style_end(lists_, n)) return;
    if (n.ns == kText && n.local == "list") return lists_.list_end();
    if (n.ns == kText && (n.local == "list-item" || n.local == "list-header")) return lists_.item_end();
    if (n.is(kText, "ruby-text") && in_reading_ > 0) {
      if (--in_reading_ == 0 && paragraphs_ > 0 && reading_.find_first_not_of(' ') != std::string::npos) {
        out().text("(" + reading_ + ")");
        after_space_ = false;
      }
      return;
    }
    if (n.ns == kNumber) {
      if (n.local == "date-style" && building_) date_styles_[building_->first] = std::move(building_->second);
      if (n.local == "date-style") building_.reset();
      if (n.local == "text") in_style_text_ = false;
      return;
    }
    if (is_paragraph(n)) {
      --paragraphs_;
      out().paragraph_end();
      after_space_ = true;
    } else if (n.ns == kText && n.local == "note-body" && in_note_ > 0) {
      --in_note_;
      after_space_ = space_before_note_;  // the body's text goes on where it stopped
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
    if (in_style_text_ && building_ && !building_->second.parts.empty()) building_->second.parts.back().text.append(t);
    if (skip_ > 0 || paragraphs_ == 0) return;
    if (in_reading_ > 0) {
      if (reading_.size() < kReadingKept) reading_.append(t.substr(0, kReadingKept - reading_.size()));
      return;
    }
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

  void date_style_start(XmlName n, const XmlAttributes& a) {
    if (n.local == "date-style") {
      DateStyle style;
      style.automatic_order = a.get(kNumber, "automatic-order") == "true";
      style.language = std::string(a.get(kNumber, "language").value_or(""));
      style.country = std::string(a.get(kNumber, "country").value_or(""));
      building_.emplace(std::string(a.get(kStyle, "name").value_or("")), std::move(style));
      return;
    }
    if (!building_) return;
    DatePart part;
    part.long_form = a.get(kNumber, "style") == "long";
    part.textual = a.get(kNumber, "textual") == "true";
    if (n.local == "day") part.kind = DatePart::Kind::Day;
    else if (n.local == "month") part.kind = DatePart::Kind::Month;
    else if (n.local == "year") part.kind = DatePart::Kind::Year;
    else if (n.local == "day-of-week") part.kind = DatePart::Kind::Weekday;
    else if (n.local == "text") in_style_text_ = true;
    else return;
    building_->second.parts.push_back(std::move(part));
  }

  PlainTextWriter& body_;
  PlainTextWriter& notes_;
  OdtLists& lists_;
  int skip_ = 0;
  int paragraphs_ = 0;
  int in_note_ = 0;
  bool after_space_ = true;
  bool space_before_note_ = true;
  bool is_template_;
  int in_reading_ = 0;   // inside text:ruby-text
  std::string reading_;  // which is shown after its base
  std::tm today_;
  std::map<std::string, DateStyle> date_styles_;
  std::optional<std::pair<std::string, DateStyle>> building_;  // the date style being read
  bool in_style_text_ = false;
};

}  // namespace

ExtractStatus extract_odt_text(std::string_view bytes, PlainTextWriter& out) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  ::localtime_r(&now, &today);
  return extract_odt_text(bytes, out, today);
}

ExtractStatus extract_odt_text(std::string_view bytes, PlainTextWriter& out, const std::tm& today) {
  auto zip = ZipArchive::open(bytes, kPackageInflationBudget);
  if (!zip) return ExtractStatus::Damaged;
  std::string mimetype;
  const bool has_type = zip->read_small("mimetype", 256, mimetype) == ZipRead::Done;
  // List styles named by the body may live in styles.xml; a damaged one
  // only costs labels.
  OdtLists lists;
  std::string styles;
  if (zip->read_small("styles.xml", kStylesLimit, styles) == ZipRead::Done) {
    ListStyleHandler style_handler(lists);
    XmlStream style_stream(style_handler);
    if (style_stream.feed(styles) == XmlResult::Done) style_stream.finish();
  }
  PlainTextWriter notes(out.cap());
  ContentHandler h(out, notes, lists, has_type && mimetype == kTemplateType, today);
  XmlStream s(h);
  XmlResult r = XmlResult::Done;
  const ZipRead read = zip->read("content.xml", [&](std::string_view chunk) {
    r = s.feed(chunk);
    return r == XmlResult::Done;
  });
  if (read == ZipRead::TooLarge) return ExtractStatus::TooLarge;
  // A package that holds only styles (a template of page styles) has no
  // body: an empty document, when the package says it is an OpenDocument.
  if (read == ZipRead::Missing)
    return has_type && mimetype.starts_with("application/vnd.oasis.opendocument.") ? ExtractStatus::Done
                                                                                   : ExtractStatus::Damaged;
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
