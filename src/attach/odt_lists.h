// List labels of an OpenDocument text. The labels ("1.", "2.3", "a)",
// bullets) are computed by a word processor from the list styles and the
// nesting of lists; this keeps the styles and the counters so that each list
// item's first paragraph gets the label a reader sees. Headings outside lists
// are numbered the same way by the outline style, with counters of their own.
//
// Thread affinity: none; one per extraction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin {

class OdtLists {
 public:
  // List styles, as text:list-style elements go by (in styles.xml and in the
  // automatic styles of content.xml); the outline style by kOutlineStyle.
  static constexpr std::string_view kOutlineStyle = "\n outline";
  void style_begin(std::string_view name);
  struct LevelStyle {
    bool bullet = false;
    std::string bullet_char;
    std::string format = "1";  // "1", "a", "i", "一, 二, 三, ...": a sample of labels, "" for no number
    std::string prefix, suffix;
    int display_levels = 1;
    int start = 1;
  };
  void level_style(int level, LevelStyle style);
  void style_end();

  // The body's lists. A list without a style of its own takes its parent's.
  void list_begin(std::optional<std::string_view> style, bool continues);
  void list_end();
  void item_begin(std::optional<int> start_value);
  void header_begin();  // an item without a label
  void item_end();
  bool in_list() const { return !open_.empty(); }

  // The label for a paragraph starting now: the current item's, once, for
  // its first paragraph; empty otherwise.
  std::string take_label();

  // The outline number of a heading at `level` (1-based), with the counters
  // moved on; `start_value` restarts them. Empty when the outline style
  // gives that level no number.
  std::string heading_label(int level, std::optional<int> start_value);

 private:
  std::map<std::string, std::map<int, LevelStyle>, std::less<>> styles_;
  std::string building_;  // the list style being read
  bool in_style_ = false;

  struct Open {
    std::string style;
  };
  std::vector<Open> open_;
  using Style = std::map<int, LevelStyle>;
  // Moves the counters on for an item at `level` and gives its label.
  static std::optional<std::string> next_label(const Style& style, std::vector<int>& counters, size_t level,
                                               std::optional<int> start_value);

  std::vector<int> counters_;  // of the outermost list, per level; 0 unused
  std::vector<int> outline_counters_;
  std::optional<std::string> label_;
};

}  // namespace tovarin
