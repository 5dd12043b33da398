// List labels of an OpenDocument text. The labels ("1.", "2.3", "a)",
// bullets) are computed by a word processor from the list styles and the
// nesting of lists; this keeps the styles and the counters so that each list
// item's first paragraph gets the label a reader sees. Each list keeps its own
// counters, so that a list continued later (by its id, or as the last list of
// its style) goes on from where it stopped, whatever other lists came between.
// Headings outside lists are numbered the same way by the outline style, and
// so are lists named after the outline style: all of them share the outline's
// counters.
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
  // The name the outline style goes by, which lists may name.
  void outline_name(std::string_view name) { outline_name_ = std::string(name); }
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
  // An outermost list starts afresh unless it continues the list of id
  // `continue_list`, or, when `continue_numbering`, the last list of its
  // style; `id` is the one later lists may name.
  struct ListStart {
    std::optional<std::string_view> style;
    std::optional<std::string_view> id;
    std::optional<std::string_view> continue_list;
    bool continue_numbering = false;
  };
  void list_begin(const ListStart& start);
  void list_end();
  void item_begin(std::optional<int> start_value);
  void header_begin();  // an item without a label
  void item_end();
  bool in_list() const { return !open_.empty(); }

  // The label for a paragraph starting now: the current item's, once, for
  // its first paragraph; empty otherwise. An item is counted here, so one
  // that holds only a deeper list takes no number at its own level.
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
  std::string outline_name_;
  using Style = std::map<int, LevelStyle>;
  // Moves the counters on for an item at `level` and gives its label.
  static std::optional<std::string> next_label(const Style& style, std::vector<int>& counters, size_t level,
                                               std::optional<int> start_value);

  std::vector<int>& counters();  // of the list being read
  std::vector<int> counters_;  // of the outermost list, per level; 0 unused
  std::string id_;             // of the outermost list
  std::string root_;           // the id of the first list of those it continues
  std::map<std::string, std::vector<int>, std::less<>> by_id_, last_of_style_;  // of lists ended
  std::map<std::string, std::string, std::less<>> root_of_;  // list id, the id of its first list
  std::vector<int> outline_counters_;
  struct PendingItem {
    std::optional<int> start_value;
  };
  std::optional<PendingItem> pending_;  // the item whose first paragraph is yet to come
};

}  // namespace tovarin
