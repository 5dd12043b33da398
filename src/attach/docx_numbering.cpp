/*
 * Turns the numbering and styles parts into lookup tables, then computes paragraph labels from
 * them with running counters. Numbering is read into abstract definitions and the lists that refer
 * to them, after which lists defined through a style are pointed at the definition holding the
 * levels. A label request fills gaps in the paragraph's numbering from its style chain, advances
 * the counter of its level and expands the level's text. Both parts must be read before the first
 * label, and labels must be requested once per paragraph in document order, because each numbered
 * request changes the counters that later ones continue from.
 */
#include "attach/docx_numbering.h"

#include <charconv>

#include "attach/list_number.h"
#include "attach/wordprocessingml.h"
#include "attach/xml_stream.h"

namespace tovarin {

namespace {

constexpr int kUnused = -1;           // a level's counter before its first number

bool is_w(XmlName n) { return n.ns == kW || n.ns == kWStrict; }

// Accepts a value only if the whole of it is a number in int range; "12a" counts as absent, like a
// missing attribute.
std::optional<int> int_value(const XmlAttributes& a, std::string_view ns, std::string_view local) {
  const auto v = a.get(ns, local);
  if (!v) return std::nullopt;
  int out = 0;
  const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return out;
}

bool parse(std::string_view xml, XmlHandler& handler) {
  if (xml.empty()) return true;
  XmlStream s(handler);
  return s.feed(xml) == XmlResult::Done && s.finish() == XmlResult::Done;
}

// Keeps track of the open abstractNum, num, lvl and lvlOverride by their ids, and files each
// setting under the ones that are open. An element whose id is unreadable leaves its field unset,
// so what it contains is ignored.
class NumberingHandler : public XmlHandler {
 public:
  NumberingHandler(std::map<int, std::map<int, DocxNumbering::Level>>& abstracts, std::map<int, DocxNumbering::Num>& nums,
                   std::map<int, std::string>& num_style_links, std::map<std::string, int>& style_links)
      : abstracts_(abstracts), nums_(nums), num_style_links_(num_style_links), style_links_(style_links) {}

  void start(XmlName n, const XmlAttributes& a) override {
    // Alternate content's fallback repeats, for older readers, what its
    // chosen branch says (a custom number format as plain decimal).
    if (fallback_ > 0 || n.is(kCompat, "Fallback")) {
      // Elements inside the fallback are counted too, so that end() can tell when the fallback
      // itself closes: one child takes the count from 1 to 2 and back before the last close brings
      // it to 0.
      ++fallback_;
      return;
    }
    if (!is_w(n)) return;
    const std::string_view l = n.local;
    const auto val = [&] { return a.get(n.ns, "val"); };
    if (l == "abstractNum") {
      abstract_ = int_value(a, n.ns, "abstractNumId");
    } else if (l == "num") {
      num_ = int_value(a, n.ns, "numId");
      if (num_) nums_[*num_];
    } else if (l == "lvl" && abstract_ && !num_) {
      level_ = int_value(a, n.ns, "ilvl");
      // With the level unset, the settings of an out-of-range level are dropped instead of
      // creating an entry.
      if (level_ && (*level_ < 0 || *level_ >= kWordListLevels)) level_.reset();
    } else if (l == "lvl" && num_ && override_level_ && *override_level_ >= 0 && *override_level_ < kWordListLevels) {
      // What the new definition leaves out stays as the abstract level has it.
      DocxNumbering::Num& num = nums_[*num_];
      const auto abstract = abstracts_.find(num.abstract_id);
      DocxNumbering::Level base;
      if (abstract != abstracts_.end() && abstract->second.contains(*override_level_))
        base = abstract->second.at(*override_level_);
      // Stores a copy, so changes made by this list do not reach others that share the abstract
      // numbering. The copy needs the abstract levels and this list's abstractNumId to have been
      // read already. The pointer stays valid because map nodes do not move, and is cleared when
      // the lvl closes.
      overriding_ = &(num.level_overrides[*override_level_] = base);
    } else if (l == "lvlOverride" && num_) {
      override_level_ = int_value(a, n.ns, "ilvl");
    } else if (l == "abstractNumId" && num_) {
      if (const auto id = int_value(a, n.ns, "val")) nums_[*num_].abstract_id = *id;
    } else if (l == "startOverride" && num_ && override_level_) {
      if (const auto v = int_value(a, n.ns, "val")) nums_[*num_].start_overrides[*override_level_] = list_start(*v);
    } else if (l == "numStyleLink" && abstract_ && val()) {
      num_style_links_[*abstract_] = std::string(*val());
    } else if (l == "styleLink" && abstract_ && val()) {
      style_links_[std::string(*val())] = *abstract_;
    } else if (overriding_ || (abstract_ && level_ && !num_)) {
      // An override being defined takes precedence; otherwise the setting goes to the open
      // abstract level, whose entry is created on first use with the defaults.
      DocxNumbering::Level& level = overriding_ ? *overriding_ : abstracts_[*abstract_][*level_];
      if (l == "start") level.start = list_start(int_value(a, n.ns, "val").value_or(1));
      if (l == "numFmt" && val()) {
        const auto sample = a.get(n.ns, "format");
        // A custom format is described by a sample in a separate attribute; without that sample
        // the value is kept as it is.
        level.format = std::string(*val() == "custom" && sample ? list_format_of_sample(*sample) : *val());
      }
      if (l == "lvlText" && val()) level.text = std::string(*val());
    }
  }

  void end(XmlName n) override {
    if (fallback_ > 0) {
      --fallback_;
      return;
    }
    if (!is_w(n)) return;
    if (n.local == "abstractNum") abstract_.reset();
    if (n.local == "num") num_.reset();
    if (n.local == "lvl") {
      level_.reset();
      overriding_ = nullptr;
    }
    if (n.local == "lvlOverride") override_level_.reset();
  }

  void text(std::string_view) override {}

 private:
  std::map<int, std::map<int, DocxNumbering::Level>>& abstracts_;
  std::map<int, DocxNumbering::Num>& nums_;
  std::map<int, std::string>& num_style_links_;
  std::map<std::string, int>& style_links_;
  std::optional<int> abstract_, num_, level_, override_level_;
  DocxNumbering::Level* overriding_ = nullptr;  // a level a list's override defines
  int fallback_ = 0;                            // inside mc:Fallback
};

// Collects the numbering settings of each style and the style it is based on. Settings are taken
// only while a style with a non-empty id is open, so numbering elements elsewhere in the part are
// ignored.
class StylesHandler : public XmlHandler {
 public:
  explicit StylesHandler(std::map<std::string, DocxNumbering::Style, std::less<>>& styles) : styles_(styles) {}

  void start(XmlName n, const XmlAttributes& a) override {
    if (!is_w(n)) return;
    const std::string_view l = n.local;
    if (l == "style") {
      current_ = std::string(a.get(n.ns, "styleId").value_or(""));
      styles_[current_];
    } else if (!current_.empty()) {
      DocxNumbering::Style& style = styles_[current_];
      if (l == "basedOn") style.based_on = std::string(a.get(n.ns, "val").value_or(""));
      if (l == "numId") style.numbering.num_id = int_value(a, n.ns, "val");
      if (l == "ilvl") style.numbering.level = int_value(a, n.ns, "val");
    }
  }

  void end(XmlName n) override {
    if (is_w(n) && n.local == "style") current_.clear();
  }

  void text(std::string_view) override {}

 private:
  std::map<std::string, DocxNumbering::Style, std::less<>>& styles_;
  std::string current_;
};

}  // namespace

bool DocxNumbering::read_numbering(std::string_view xml) {
  std::map<int, std::string> num_style_links;
  std::map<std::string, int> style_links;
  NumberingHandler h(abstracts_, nums_, num_style_links, style_links);
  // Links are followed only after the whole part is parsed, since the definition carrying the
  // style may come after the one that refers to it. If abstract 3 links to a style carried by
  // abstract 5, a list pointing at 3 is moved to 5 and then shares its counters. This also runs on
  // what was read from a malformed part.
  const bool ok = parse(xml, h);
  // A list defined through a numbering style takes its levels from the
  // abstract numbering that carries that style's link.
  for (const auto& [abstract, link] : num_style_links) {
    const auto target = style_links.find(link);
    if (target != style_links.end() && target->second != abstract) {
      for (auto& [id, num] : nums_)
        if (num.abstract_id == abstract) num.abstract_id = target->second;
    }
  }
  return ok;
}

bool DocxNumbering::read_styles(std::string_view xml) {
  StylesHandler h(styles_);
  return parse(xml, h);
}

// Fills the list id and the level independently, the nearest source winning. A paragraph with
// level 1 and no list id, whose style is based on one with list 4 and level 0, resolves to list 4,
// level 1. The step limit ends chains of styles based on each other in a circle.
NumberingRef DocxNumbering::resolve(const NumberingRef& own, std::string_view style) const {
  NumberingRef ref = own;
  std::string_view name = style;
  for (int i = 0; i < kStyleChainLimit && (!ref.num_id || !ref.level) && !name.empty(); ++i) {
    const auto it = styles_.find(name);
    if (it == styles_.end()) break;
    if (!ref.num_id) ref.num_id = it->second.numbering.num_id;
    if (!ref.level) ref.level = it->second.numbering.level;
    name = it->second.based_on;
  }
  return ref;
}

std::string DocxNumbering::next_label(const NumberingRef& own, std::string_view style) {
  const NumberingRef ref = resolve(own, style);
  // A list id of 0 switches numbering off. Because it counts as set, it also keeps resolve() from
  // taking a list from the style.
  if (!ref.num_id || *ref.num_id <= 0) return "";
  const int level = ref.level.value_or(0);
  if (level < 0 || level >= kWordListLevels) return "";
  const auto num = nums_.find(*ref.num_id);
  if (num == nums_.end()) return "";
  const auto abstract = abstracts_.find(num->second.abstract_id);
  if (abstract == abstracts_.end()) return "";
  // A level the list defines anew stands in for the abstract one.
  const auto level_def = [&](int l) -> const Level* {
    if (const auto o = num->second.level_overrides.find(l); o != num->second.level_overrides.end()) return &o->second;
    const auto d = abstract->second.find(l);
    return d == abstract->second.end() ? nullptr : &d->second;
  };
  const Level* def = level_def(level);
  if (!def) return "";

  // Counters hold the last number given at each level; 0 for a level not
  // used since it was last reset. A list's start overrides restart it once.
  std::vector<int>& counters = counters_[num->second.abstract_id];
  counters.resize(kWordListLevels, kUnused);
  std::map<int, int> restart;
  if (!overrides_applied_[*ref.num_id]) {
    overrides_applied_[*ref.num_id] = true;
    restart = num->second.start_overrides;
    for (const auto& [l, v] : restart)
      if (l >= 0 && l < kWordListLevels) counters[static_cast<size_t>(l)] = kUnused;
  }
  const auto start_of = [&](int l) {
    if (const auto r = restart.find(l); r != restart.end()) return r->second;
    const Level* d = level_def(l);
    return d ? d->start : 1;
  };
  int& counter = counters[static_cast<size_t>(level)];
  counter = counter == kUnused ? start_of(level) : next_list_number(counter);
  // A new number restarts everything below it: after 2.3, the next top-level item clears the
  // second level, which then begins at its start again.
  for (int deeper = level + 1; deeper < kWordListLevels; ++deeper) counters[static_cast<size_t>(deeper)] = kUnused;

  const Level& lvl = *def;
  // Bullets return only after the counters have moved, so a bulleted item still restarts the
  // levels below it.
  if (lvl.format == "bullet") return bullet_text(lvl.text);
  std::string label;
  for (size_t i = 0; i < lvl.text.size() && label.size() < kListLabelLimit; ++i) {
    const char c = lvl.text[i];
    if (c == '%' && i + 1 < lvl.text.size() && lvl.text[i + 1] >= '1' && lvl.text[i + 1] <= '9') {
      // Placeholders count from 1 and levels from 0, so "%2" reads counter 1. Each is written in
      // its own level's format, and a percent sign without a digit from 1 to 9 is copied as text.
      const int l = lvl.text[i + 1] - '1';
      // A level not yet numbered shows its start value without storing it, so its own first
      // paragraph still receives that start.
      const int value = counters[static_cast<size_t>(l)] != kUnused ? counters[static_cast<size_t>(l)] : start_of(l);
      const Level* ld = level_def(l);
      label += format_list_number(value, ld ? ld->format : "decimal");
      ++i;
    } else {
      label.push_back(c);
    }
  }
  return label;
}

}  // namespace tovarin
