/*
 * Computes list and heading labels from a stream of begin and end calls. List styles have to be
 * stored before the items that use them; after that, open_ follows the nesting of lists and gives
 * both the level and the style of an item. An item is only marked as pending when it begins, and
 * take_label counts it at its first paragraph. Items and headings both go through next_label,
 * which moves on one row of counters, a slot per level, where 0 means not used yet.
 */
#include "attach/odt_lists.h"

#include <algorithm>

#include "attach/list_number.h"

namespace tovarin {

namespace {

constexpr size_t kOdtListLevels = 10;

}  // namespace

void OdtLists::style_begin(std::string_view name) {
  building_ = std::string(name);
  in_style_ = true;
  // A style read later under the same name replaces the earlier one whole, with no levels left
  // over from it.
  styles_[building_].clear();
}

void OdtLists::level_style(int level, LevelStyle style) {
  if (in_style_ && level >= 1 && static_cast<size_t>(level) <= kOdtListLevels) styles_[building_][level] = std::move(style);
}

void OdtLists::style_end() { in_style_ = false; }

void OdtLists::list_begin(const ListStart& start) {
  std::string name = start.style ? std::string(*start.style) : open_.empty() ? std::string() : open_.back().style;
  // Renaming to the internal key makes the style lookup and counters() both pick the outline.
  // Without the check for an empty outline name, lists with no style name would match it.
  if (!outline_name_.empty() && name == outline_name_) name = std::string(kOutlineStyle);
  // An item that opens a list before any paragraph of its own only holds
  // the deeper level: it is not counted.
  pending_.reset();
  if (open_.empty()) {
    id_ = std::string(start.id.value_or(""));
    root_ = id_;
    // A list continued by a list that is continued in turn is one list:
    // every id of it leads to the counters of the whole.
    std::string continued;
    // If B continues A and C continues B, root_of_ leads C from B to A, whose entry B updated when
    // it ended.
    if (start.continue_list) {
      const auto root = root_of_.find(*start.continue_list);
      continued = root != root_of_.end() ? root->second : std::string(*start.continue_list);
    }
    const auto by_id = continued.empty() ? by_id_.end() : by_id_.find(continued);
    const auto by_style = start.continue_numbering ? last_of_style_.find(name) : last_of_style_.end();
    // The id wins over the style. When neither finds an ended list, the counters start at zero;
    // nested lists never get here and share the outermost list's counters.
    if (by_id != by_id_.end()) {
      counters_ = by_id->second;
      root_ = continued;
    } else if (by_style != last_of_style_.end()) {
      counters_ = by_style->second;
    } else {
      counters_.assign(kOdtListLevels, 0);
    }
  }
  open_.push_back({name});
}

void OdtLists::list_end() {
  if (open_.empty()) return;
  // Only the outermost list saves its counters, and before the pop, as its style name is the key.
  // Outline lists need no saving: outline_counters_ lives on between lists.
  if (open_.size() == 1 && open_.back().style != kOutlineStyle) {
    if (!root_.empty()) by_id_[root_] = counters_;
    if (!id_.empty()) root_of_[id_] = root_;
    last_of_style_[open_.back().style] = counters_;
  }
  open_.pop_back();
}

std::vector<int>& OdtLists::counters() {
  // The outermost list decides, whatever style a nested list names.
  std::vector<int>& c = !open_.empty() && open_.front().style == kOutlineStyle ? outline_counters_ : counters_;
  c.resize(kOdtListLevels, 0);
  return c;
}

void OdtLists::item_begin(std::optional<int> start_value) { pending_ = PendingItem{start_value}; }

std::string OdtLists::heading_label(int level, std::optional<int> start_value) {
  const auto style = styles_.find(kOutlineStyle);
  if (style == styles_.end() || level < 1) return "";
  outline_counters_.resize(kOdtListLevels, 0);
  return next_label(style->second, outline_counters_, std::min(static_cast<size_t>(level), kOdtListLevels), start_value)
      .value_or("");
}

std::optional<std::string> OdtLists::next_label(const Style& style, std::vector<int>& counters, size_t level,
                                                std::optional<int> start_value) {
  const auto level_style = [&](size_t l) -> const LevelStyle* {
    const auto it = style.find(static_cast<int>(l));
    return it == style.end() ? nullptr : &it->second;
  };
  const LevelStyle* own = level_style(level);
  if (!own) return std::nullopt;

  int& counter = counters[level - 1];
  // An explicit start value wins; otherwise a first item takes the level's start and later ones go
  // on from there: with start 3, the labels count 3, 4, 5.
  counter = start_value ? *start_value : counter == 0 ? own->start : next_list_number(counter);
  // After 2.3, the next item of level 1 is 3 and the level below it begins anew. This comes before
  // the bullet's return, so bullet items reset deeper levels too.
  for (size_t deeper = level; deeper < kOdtListLevels; ++deeper) counters[deeper] = 0;
  if (own->bullet) return bullet_text(own->bullet_char);
  std::string number;
  // At level 3, two display levels show levels 2 and 3. The clamp keeps the first level shown at 1
  // or above.
  const size_t shown = static_cast<size_t>(std::clamp(own->display_levels, 1, static_cast<int>(level)));
  for (size_t l = level - shown + 1; l <= level; ++l) {
    const LevelStyle* s = level_style(l);
    const std::string_view format = list_format_of_sample(s ? std::string_view(s->format) : std::string_view("1"));
    if (format == "none") continue;
    // An upper level not counted yet shows its start without storing it, so a deeper list in an
    // uncounted item can still read "1.1".
    const int value = counters[l - 1] != 0 ? counters[l - 1] : s ? s->start : 1;
    if (!number.empty()) number += ".";
    number += format_list_number(value, format);
  }
  std::string label = own->prefix + number + own->suffix;
  if (label.empty()) return std::nullopt;
  return label;
}

void OdtLists::header_begin() { pending_.reset(); }

void OdtLists::item_end() { pending_.reset(); }

std::string OdtLists::take_label() {
  if (!pending_ || open_.empty()) return "";
  const std::optional<int> start_value = pending_->start_value;
  // Cleared before the style lookup, so the item's later paragraphs get no label even when no
  // style is found.
  pending_.reset();
  const auto style = styles_.find(open_.back().style);
  if (style == styles_.end()) return "";
  return next_label(style->second, counters(), std::min(open_.size(), kOdtListLevels), start_value).value_or("");
}

}  // namespace tovarin
