/*
 * Finds the text a bound control shows by following a small subset of XPath through a data part as
 * it is parsed, with counters instead of a document tree. A lookup goes from store item id to part
 * name, then to the part's text; the path is split into steps, and a handler follows them through
 * the parse events until the selected node has been read. Part names and texts are kept between
 * lookups, while the path is split and the part parsed again for each binding. A failure at any of
 * these stages gives none.
 */
#include "attach/docx_data_binding.h"

#include <charconv>

#include "attach/xml_stream.h"

namespace tovarin {

namespace {

constexpr std::string_view kCustomXml = "http://schemas.openxmlformats.org/officeDocument/2006/customXml";
constexpr size_t kDataPartLimit = 8 << 20;
constexpr size_t kValueKept = 64 << 10;  // of a bound value's text
constexpr size_t kMaxSteps = 64;

// Folds store item ids so that a binding finds its part even when the two spell the id's hex
// letters in different case.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// One level of the path. The position counts from 1 among siblings that match both namespace and
// name; an unprefixed name leaves ns empty, meaning no namespace.
struct Step {
  std::string ns, local;
  size_t position = 1;
  bool attribute = false;
};

// "xmlns:p='uri'" pairs, in single or double quotes.
std::optional<std::string> namespace_of(std::string_view mappings, std::string_view prefix) {
  const std::string key = "xmlns:" + std::string(prefix) + "=";
  for (size_t at = mappings.find(key); at != std::string_view::npos; at = mappings.find(key, at + 1)) {
    // The key must begin a pair, so a match in the middle of a longer word is passed over and the
    // search goes on.
    if (at > 0 && mappings[at - 1] != ' ') continue;
    const size_t open = at + key.size();
    if (open >= mappings.size() || (mappings[open] != '\'' && mappings[open] != '"')) return std::nullopt;
    const size_t close = mappings.find(mappings[open], open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(mappings.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

// None for a path beyond the forms word processors write.
std::optional<std::vector<Step>> parse_path(std::string_view xpath, std::string_view mappings) {
  if (!xpath.starts_with('/')) return std::nullopt;
  std::vector<Step> steps;
  size_t at = 1;
  // The bound includes the end of the path so that a trailing slash yields one more, empty step,
  // which is refused below: "/a/" fails just as "//a" does.
  while (at <= xpath.size()) {
    size_t end = xpath.find('/', at);
    if (end == std::string_view::npos) end = xpath.size();
    std::string_view text = xpath.substr(at, end - at);
    Step step;
    if (text.starts_with('@')) {
      step.attribute = true;
      text.remove_prefix(1);
    }
    if (const size_t open = text.find('['); open != std::string_view::npos) {
      if (!text.ends_with(']') || step.attribute) return std::nullopt;
      const std::string_view number = text.substr(open + 1, text.size() - open - 2);
      const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), step.position);
      // The number must fill the brackets: "title[2]" gives position 2, while "[last()]",
      // "[1][2]", an empty pair and an overflowing number are refused. Zero is refused because
      // counting starts at 1 and it could never match.
      if (ec != std::errc() || ptr != number.data() + number.size() || step.position == 0) return std::nullopt;
      text = text.substr(0, open);
    }
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
      const auto ns = namespace_of(mappings, text.substr(0, colon));
      if (!ns) return std::nullopt;
      step.ns = *ns;
      text.remove_prefix(colon + 1);
    }
    if (text.empty() || text.find_first_of("()*=@'\" ") != std::string_view::npos) return std::nullopt;
    step.local = std::string(text);
    steps.push_back(std::move(step));
    if (steps.size() > kMaxSteps || (steps.back().attribute && end != xpath.size())) return std::nullopt;
    at = end + 1;
  }
  // PathHandler needs at least one element step: it takes the last step unchecked, and an
  // attribute has to belong to an element.
  if (steps.empty() || (steps.size() == 1 && steps[0].attribute)) return std::nullopt;
  return steps;
}

// Follows the path through a part as it is parsed: the n-th matching child
// at each level, then the text inside the last element or its attribute.
class PathHandler : public XmlHandler {
 public:
  explicit PathHandler(const std::vector<Step>& steps)
      : steps_(steps), elements_(steps.back().attribute ? steps.size() - 1 : steps.size()), seen_(elements_, 0) {}

  void start(XmlName n, const XmlAttributes& a) override {
    if (capturing_) {
      ++depth_;
      return;
    }
    // Here depth_ is the number of open elements and matched_ how many of them, from the root, fit
    // the path; equality means the parent is the selected one. For "/r/t[2]", r raises matched_ to
    // 1, the first t only brings seen_[1] to 1, and the second brings it to 2 and is selected. The
    // counts need no reset, since the path ends when a matched element closes.
    if (matched_ == depth_ && depth_ < elements_) {
      const Step& step = steps_[depth_];
      if (n.ns == step.ns && n.local == step.local && ++seen_[depth_] == step.position) {
        ++matched_;
        if (matched_ == elements_) {
          if (steps_.back().attribute) {
            const Step& attribute = steps_.back();
            if (const auto v = a.get(attribute.ns, attribute.local)) value = std::string(*v);
            finished_ = true;
          } else {
            // An element found without text gives an empty string, distinct from none for a node
            // that was not found.
            value.emplace();
            capturing_ = true;
          }
        }
      }
    }
    ++depth_;
  }

  void end(XmlName) override {
    --depth_;
    if (capturing_ && depth_ + 1 == elements_) {
      capturing_ = false;
      finished_ = true;
    }
    // A matched element closed: the path has selected all it can.
    if (matched_ > depth_) finished_ = true;
  }

  void text(std::string_view t) override {
    if (capturing_ && value->size() < kValueKept) value->append(t.substr(0, kValueKept - value->size()));
  }

  bool done() const override { return finished_; }

  std::optional<std::string> value;

 private:
  const std::vector<Step>& steps_;
  size_t elements_;
  std::vector<size_t> seen_;
  size_t depth_ = 0;
  size_t matched_ = 0;
  bool capturing_ = false;
  bool finished_ = false;
};

// Takes the id from a datastoreItem element; one without the attribute leaves the search open.
class ItemIdHandler : public XmlHandler {
 public:
  void start(XmlName n, const XmlAttributes& a) override {
    if (n.is(kCustomXml, "datastoreItem")) id = a.get(kCustomXml, "itemID");
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}
  bool done() const override { return id.has_value(); }
  std::optional<std::string_view> id;
};

}  // namespace

std::optional<std::string> datastore_item_id(std::string_view properties_xml) {
  ItemIdHandler h;
  XmlStream s(h);
  if (s.feed(properties_xml) == XmlResult::Malformed || !h.id) return std::nullopt;
  return std::string(*h.id);
}

const std::string* DocxDataStore::part(const std::string& store_item_id) {
  if (!discovered_) {
    discovered_ = true;
    // When two parts carry the same id, emplace keeps the first.
    for (auto& [id, name] : discover_()) part_names_.emplace(upper_ascii(id), std::move(name));
  }
  const auto name = part_names_.find(upper_ascii(store_item_id));
  if (name == part_names_.end()) return nullptr;
  // The entry is made before reading and stays empty if the read fails, so an unreadable part is
  // not tried again. Map nodes do not move, so the returned pointer outlasts later insertions.
  auto [it, added] = contents_.try_emplace(name->second);
  if (added) {
    std::string xml;
    if (zip_.read_small(name->second, kDataPartLimit, xml) == ZipRead::Done) it->second = std::move(xml);
  }
  return it->second ? &*it->second : nullptr;
}

std::optional<std::string> DocxDataStore::value(const DataBinding& binding) {
  const std::string* xml = part(binding.store_item_id);
  if (!xml) return std::nullopt;
  const auto steps = parse_path(binding.xpath, binding.prefix_mappings);
  if (!steps) return std::nullopt;
  PathHandler h(*steps);
  XmlStream s(h);
  if (s.feed(*xml) == XmlResult::Malformed) return std::nullopt;
  return std::move(h.value);
}

}  // namespace tovarin
