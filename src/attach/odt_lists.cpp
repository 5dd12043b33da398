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
  styles_[building_].clear();
}

void OdtLists::level_style(int level, LevelStyle style) {
  if (in_style_ && level >= 1 && static_cast<size_t>(level) <= kOdtListLevels) styles_[building_][level] = std::move(style);
}

void OdtLists::style_end() { in_style_ = false; }

void OdtLists::list_begin(std::optional<std::string_view> style, bool continues) {
  const std::string name = style ? std::string(*style) : open_.empty() ? std::string() : open_.back().style;
  if (open_.empty() && !continues) counters_.assign(kOdtListLevels, 0);
  counters_.resize(kOdtListLevels, 0);
  open_.push_back({name});
}

void OdtLists::list_end() {
  if (!open_.empty()) open_.pop_back();
}

void OdtLists::item_begin(std::optional<int> start_value) {
  label_.reset();
  if (open_.empty()) return;
  const auto style = styles_.find(open_.back().style);
  if (style == styles_.end()) return;
  label_ = next_label(style->second, counters_, std::min(open_.size(), kOdtListLevels), start_value);
}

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
  counter = start_value ? *start_value : counter == 0 ? own->start : next_list_number(counter);
  for (size_t deeper = level; deeper < kOdtListLevels; ++deeper) counters[deeper] = 0;
  if (own->bullet) return bullet_text(own->bullet_char);
  std::string number;
  const size_t shown = static_cast<size_t>(std::clamp(own->display_levels, 1, static_cast<int>(level)));
  for (size_t l = level - shown + 1; l <= level; ++l) {
    const LevelStyle* s = level_style(l);
    const std::string_view format = list_format_of_sample(s ? std::string_view(s->format) : std::string_view("1"));
    if (format == "none") continue;
    const int value = counters[l - 1] != 0 ? counters[l - 1] : s ? s->start : 1;
    if (!number.empty()) number += ".";
    number += format_list_number(value, format);
  }
  std::string label = own->prefix + number + own->suffix;
  if (label.empty()) return std::nullopt;
  return label;
}

void OdtLists::header_begin() { label_.reset(); }

void OdtLists::item_end() { label_.reset(); }

std::string OdtLists::take_label() {
  std::string label = label_.value_or("");
  label_.reset();
  return label;
}

}  // namespace tovarin
