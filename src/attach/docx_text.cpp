// WordprocessingML packages (.docx): the main document part named by the
// package relationships, then its footnotes and endnotes, with the list
// numbers a word processor shows before numbered paragraphs and the values
// of content controls bound to the document's data. Headers, footers
// and comments are left out, as a word processor's own text export leaves
// them out.
#include <charconv>
#include <string>
#include <vector>

#include "attach/attachment_text.h"
#include "attach/document_text.h"
#include "attach/docx_data_binding.h"
#include "attach/docx_numbering.h"
#include "attach/field_instruction.h"
#include "attach/symbol_font.h"
#include "attach/wordprocessingml.h"
#include "attach/xml_stream.h"
#include "attach/zip_archive.h"

namespace tovarin {

namespace {

constexpr std::string_view kMath = "http://schemas.openxmlformats.org/officeDocument/2006/math";
constexpr std::string_view kRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr size_t kRelsLimit = 4 << 20;
constexpr size_t kPropertiesLimit = 32 << 20;  // numbering and styles parts, read whole

bool is_w(XmlName n, std::string_view local) { return (n.ns == kW || n.ns == kWStrict) && n.local == local; }

class BodyHandler : public XmlHandler {
 public:
  BodyHandler(PlainTextWriter& out, DocxNumbering& numbering, DocxDataStore& data)
      : out_(out), numbering_(numbering), data_(data) {}

  void start(XmlName n, const XmlAttributes& a) override {
    if (is_w(n, "instrText") && skip_ == 0) {
      ++in_instruction_;
      return;
    }
    // Of a run's properties only its font matters: text in the Symbol font
    // stands for the characters its glyphs draw.
    if (in_run_properties_ && skip_ == 1 && n.local == "rFonts" && is_w(n, "rFonts"))
      symbol_run_ = is_symbol_font_name(a.get(n.ns, "ascii").value_or(a.get(n.ns, "hAnsi").value_or("")));
    if (in_run_ > 0 && skip_ == 0 && n.local == "rPr" && is_w(n, "rPr")) in_run_properties_ = true;
    // Left out: the fallback copy of alternate content, deleted and moved-away
    // text of tracked changes, run properties and earlier paragraph properties.
    if (skip_ > 0 || n.is(kCompat, "Fallback") || is_w(n, "delText") || is_w(n, "moveFrom") || is_w(n, "rPr") ||
        is_w(n, "pPrChange")) {
      ++skip_;
      return;
    }
    if (n.ns == kMath && n.local == "t") {
      ++in_text_;
      return;
    }
    if (n.ns != kW && n.ns != kWStrict) return;
    const std::string_view l = n.local;
    if (l == "sdt") {
      controls_.emplace_back();
    } else if (l == "sdtPr") {
      ++in_control_properties_;
    } else if (in_control_properties_ > 0) {
      control_property(n, a);
    } else if (l == "sdtContent") {
      control_content_begin();
    } else if (l == "p") {
      ++in_paragraph_;
      numbered_ = {};
      style_.clear();
    } else if (l == "pPr") {
      ++in_properties_;
    } else if (in_properties_ > 0) {
      // Paragraph properties: only what says how the paragraph is numbered.
      if (l == "pStyle") style_ = std::string(a.get(n.ns, "val").value_or(""));
      if (l == "numId") numbered_.num_id = int_attribute(a.get(n.ns, "val"));
      if (l == "ilvl") numbered_.level = int_attribute(a.get(n.ns, "val"));
    } else if (l == "t") {
      ++in_text_;
    } else if (l == "rt") {
      ++in_reading_;
    } else if (l == "r") {
      ++in_run_;
      symbol_run_ = false;
    } else if (l == "sym" && in_run_ > 0) {
      // A symbol by its font and its character, in hex ("F061": α in Symbol).
      uint32_t c = 0;
      const std::string_view hex = a.get(n.ns, "char").value_or("");
      const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), c, 16);
      if (shown() && ec == std::errc() && end == hex.data() + hex.size() && c >= 0x20 && c <= 0x10FFFF)
        out_.character(symbol_font_char(c, is_symbol_font_name(a.get(n.ns, "font").value_or(""))));
    } else if ((l == "tab" && in_run_ > 0) || l == "ptab") {
      if (writes()) out_.tab();
    } else if ((l == "br" || l == "cr") && in_run_ > 0) {
      if (writes()) out_.line_break();
    } else if (l == "noBreakHyphen") {
      if (writes()) out_.text("-");
    } else if (l == "fldChar") {
      const auto type = a.get(n.ns, "fldCharType");
      if (type == "begin") {
        fields_.push_back(true);
        ++instructions_;
        instruction_.clear();
      } else if (type == "separate" && !fields_.empty() && fields_.back()) {
        fields_.back() = false;
        --instructions_;
      } else if (type == "end" && !fields_.empty()) {
        if (fields_.back()) {
          --instructions_;
          show_instruction();
        }
        fields_.pop_back();
      }
    } else if (l == "tbl") {
      out_.table_begin();
    } else if (l == "tr") {
      out_.row_begin();
    } else if (l == "tc") {
      out_.cell_begin();
    }
  }

  void end(XmlName n) override {
    if (is_w(n, "instrText") && in_instruction_ > 0 && skip_ == 0) {
      --in_instruction_;
      return;
    }
    if (skip_ > 0) {
      if (--skip_ == 0) in_run_properties_ = false;
      return;
    }
    if (n.ns == kMath && n.local == "t") {
      --in_text_;
      return;
    }
    if (n.ns != kW && n.ns != kWStrict) return;
    const std::string_view l = n.local;
    if (l == "sdtPr" && in_control_properties_ > 0) {
      --in_control_properties_;
    } else if (in_control_properties_ > 0) {
      return;
    } else if (l == "sdt" && !controls_.empty()) {
      // An inline control whose stored content had no paragraph shows its
      // value where it ends.
      if (in_paragraph_ > 0) show_control_value();
      if (controls_.back().replacing) --replacing_;
      controls_.pop_back();
    } else if (l == "pPr" && in_properties_ > 0) {
      if (--in_properties_ == 0 && shown()) {
        const std::string label = numbering_.next_label(numbered_, style_);
        if (!label.empty()) out_.text(label + " ");
      }
    } else if (in_properties_ > 0) {
      return;
    } else if (l == "t") {
      --in_text_;
    } else if (l == "rt" && in_reading_ > 0) {
      --in_reading_;
    } else if (l == "rubyBase") {
      // A phonetic guide follows its base text, in parentheses.
      if (!reading_.empty() && writes()) out_.text("(" + reading_ + ")");
      reading_.clear();
    } else if (l == "r") {
      --in_run_;
    } else if (l == "p") {
      // A control around whole paragraphs shows its value in the first.
      show_control_value();
      if (in_paragraph_ > 0) --in_paragraph_;
      out_.paragraph_end();
    } else if (l == "tbl") {
      out_.table_end();
    } else if (l == "tr") {
      out_.row_end();
    } else if (l == "tc") {
      out_.cell_end();
    }
  }

  void text(std::string_view t) override {
    if (skip_ > 0) return;
    if (in_instruction_ > 0 && instructions_ == 1 && instruction_.size() < kFieldInstructionKept)
      instruction_.append(t.substr(0, kFieldInstructionKept - instruction_.size()));
    if (in_text_ == 0 || !writes()) return;
    if (in_reading_ > 0) {
      if (reading_.size() < kFieldInstructionKept) reading_.append(t.substr(0, kFieldInstructionKept - reading_.size()));
      return;
    }
    if (!symbol_run_) return out_.text(t);
    std::string drawn;
    for (size_t at = 0; at < t.size();) append_utf8(drawn, symbol_font_char(next_char(t, at), true));
    out_.text(drawn);
  }

  bool done() const override { return out_.full(); }

 private:
  // Outside every field instruction (the code between a field's begin and
  // its separator; what follows the separator is the field's shown result).
  bool shown() const { return instructions_ == 0; }
  // And not inside the stored content of a control that shows its bound
  // value instead.
  bool writes() const { return shown() && replacing_ == 0; }

  // What a content control's properties say about the text it shows.
  void control_property(XmlName n, const XmlAttributes& a) {
    if (controls_.empty()) return;
    Control& c = controls_.back();
    if (n.local == "dataBinding") {
      c.binding = DataBinding{std::string(a.get(n.ns, "storeItemID").value_or("")),
                              std::string(a.get(n.ns, "xpath").value_or("")),
                              std::string(a.get(n.ns, "prefixMappings").value_or(""))};
    } else if (n.local == "date") {
      c.date = true;  // its stored text is the value in the control's date format
    } else if (n.local == "listItem" && c.items.size() < kListItemsKept) {
      c.items.emplace_back(a.get(n.ns, "value").value_or(""), a.get(n.ns, "displayText").value_or(""));
    }
  }

  // A bound control with a value in the document's data shows that value,
  // and none of its stored content; one without keeps its stored content.
  void control_content_begin() {
    if (controls_.empty() || replacing_ > 0) return;
    Control& c = controls_.back();
    if (!c.binding || c.date) return;
    auto value = data_.value(*c.binding);
    if (!value || value->empty()) return;
    // A drop-down list shows the display text of the value's item.
    for (const auto& [item_value, display] : c.items)
      if (item_value == *value && !display.empty()) value = display;
    c.value = std::move(*value);
    c.replacing = true;
    ++replacing_;
    if (in_paragraph_ > 0) show_control_value();
  }

  void show_control_value() {
    for (Control& c : controls_) {
      if (!c.replacing || c.shown) continue;
      c.shown = true;
      if (shown()) out_.text(c.value);
      return;
    }
  }

  // A field that ended without a stored result shows what its instruction
  // says it shows, if anything.
  void show_instruction() {
    if (!writes()) return;
    if (const auto display = field_display_text(instruction_)) out_.text(*display);
  }

  static std::optional<int> int_attribute(std::optional<std::string_view> v) {
    if (!v || v->empty() || v->size() > 6) return std::nullopt;
    int n = 0;
    for (char c : *v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  }

  PlainTextWriter& out_;
  DocxNumbering& numbering_;
  int in_properties_ = 0;  // inside w:pPr
  NumberingRef numbered_;  // the current paragraph's own numbering
  std::string style_;      // and its style
  int skip_ = 0;
  int in_text_ = 0;
  int in_run_ = 0;
  bool in_run_properties_ = false;  // inside a run's w:rPr
  bool symbol_run_ = false;         // the run's text is in the Symbol font
  std::vector<bool> fields_;  // one per open field: true while in its instruction
  size_t instructions_ = 0;   // the fields in their instruction
  int in_instruction_ = 0;    // inside w:instrText
  std::string instruction_;   // the outermost field's instruction (its start)
  int in_reading_ = 0;        // inside w:rt, the reading of a phonetic guide
  std::string reading_;       // which is shown after its base text

  static constexpr size_t kListItemsKept = 1024;
  struct Control {
    std::optional<DataBinding> binding;
    bool date = false;
    std::vector<std::pair<std::string, std::string>> items;  // value, display text
    bool replacing = false;  // shows `value` instead of its stored content
    bool shown = false;
    std::string value;
  };
  DocxDataStore& data_;
  std::vector<Control> controls_;  // the content controls open
  int in_control_properties_ = 0;  // inside w:sdtPr
  int replacing_ = 0;              // open controls that show their bound value
  int in_paragraph_ = 0;
};

struct Relationship {
  std::string type;
  std::string target;
};

class RelsHandler : public XmlHandler {
 public:
  void start(XmlName n, const XmlAttributes& a) override {
    if (!n.is(kRels, "Relationship") || a.get("", "TargetMode") == "External") return;
    const auto type = a.get("", "Type");
    const auto target = a.get("", "Target");
    if (type && target) rels.push_back({std::string(*type), std::string(*target)});
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}
  std::vector<Relationship> rels;
};

std::vector<Relationship> read_rels(ZipArchive& zip, const std::string& name) {
  std::string xml;
  if (zip.read_small(name, kRelsLimit, xml) != ZipRead::Done) return {};
  RelsHandler h;
  XmlStream s(h);
  if (s.feed(xml) != XmlResult::Done || s.finish() != XmlResult::Done) return {};
  return std::move(h.rels);
}

// A relationship target as a part name: absolute targets from the package
// root, relative ones from the folder of the part that names them.
std::string resolve(const std::string& folder, const std::string& target) {
  std::vector<std::string> parts;
  std::string path = target.starts_with('/') ? target.substr(1) : folder + target;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string piece = path.substr(at, slash - at);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    at = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

const Relationship* find_type(const std::vector<Relationship>& rels, std::string_view suffix) {
  for (const auto& r : rels)
    if (r.type.ends_with(suffix)) return &r;
  return nullptr;
}

ZipRead stream_part(ZipArchive& zip, const std::string& name, PlainTextWriter& out, DocxNumbering& numbering,
                    DocxDataStore& data,
                    bool& malformed) {
  BodyHandler h(out, numbering, data);
  XmlStream s(h);
  XmlResult r = XmlResult::Done;
  const ZipRead read = zip.read(name, [&](std::string_view chunk) {
    r = s.feed(chunk);
    return r == XmlResult::Done;
  });
  if (read == ZipRead::Done) r = s.finish();
  malformed = r == XmlResult::Malformed;
  return read == ZipRead::Stopped && r == XmlResult::Stopped ? ZipRead::Done : read;
}

}  // namespace

ExtractStatus extract_docx_text(std::string_view bytes, PlainTextWriter& out) {
  auto zip = ZipArchive::open(bytes, kPackageInflationBudget);
  if (!zip) return ExtractStatus::Damaged;

  const auto package = read_rels(*zip, "_rels/.rels");
  const Relationship* office = find_type(package, "/officeDocument");
  const std::string main = office ? resolve("", office->target) : "word/document.xml";
  const std::string folder = main.substr(0, main.rfind('/') + 1);
  const std::string file = main.substr(folder.size());

  // List numbers are a bonus: a missing or damaged part leaves them out.
  const auto rels = read_rels(*zip, folder + "_rels/" + file + ".rels");
  DocxNumbering numbering;
  for (const auto& [kind, read] : {std::pair{"/numbering", &DocxNumbering::read_numbering},
                                   std::pair{"/styles", &DocxNumbering::read_styles}}) {
    std::string xml;
    const Relationship* part = find_type(rels, kind);
    if (part && zip->read_small(resolve(folder, part->target), kPropertiesLimit, xml) == ZipRead::Done)
      (numbering.*read)(xml);
  }

  // The document's data, for bound content controls: its custom XML parts
  // by the ids their properties give them, and the core and extended
  // properties by the ids word processors know them by.
  DocxDataStore data(*zip, [&] {
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& r : rels) {
      if (!r.type.ends_with("/customXml")) continue;
      const std::string item = resolve(folder, r.target);
      const std::string item_folder = item.substr(0, item.rfind('/') + 1);
      const auto item_rels = read_rels(*zip, item_folder + "_rels/" + item.substr(item_folder.size()) + ".rels");
      const Relationship* props = find_type(item_rels, "/customXmlProps");
      std::string xml;
      if (!props || zip->read_small(resolve(item_folder, props->target), kRelsLimit, xml) != ZipRead::Done) continue;
      if (auto id = datastore_item_id(xml)) parts.emplace_back(std::move(*id), item);
    }
    if (const Relationship* core = find_type(package, "/core-properties"))
      parts.emplace_back("{6C3C8BC8-F283-45AE-878A-BAB7291924A1}", resolve("", core->target));
    if (const Relationship* app = find_type(package, "/extended-properties"))
      parts.emplace_back("{6668398D-A668-4E3E-A5EB-62B293D839F1}", resolve("", app->target));
    return parts;
  });

  bool malformed = false;
  const ZipRead body = stream_part(*zip, main, out, numbering, data, malformed);
  if (body == ZipRead::TooLarge) return ExtractStatus::TooLarge;
  if (body != ZipRead::Done || malformed) return ExtractStatus::Damaged;

  for (std::string_view kind : {"/footnotes", "/endnotes"}) {
    const Relationship* notes = find_type(rels, kind);
    if (!notes || out.full()) continue;
    out.paragraph_end();
    // Notes are a bonus: a damaged notes part leaves the body as it is.
    if (stream_part(*zip, resolve(folder, notes->target), out, numbering, data, malformed) == ZipRead::TooLarge)
      return ExtractStatus::TooLarge;
  }
  return ExtractStatus::Done;
}

}  // namespace tovarin
