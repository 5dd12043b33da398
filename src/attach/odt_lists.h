// List labels of an OpenDocument text. The labels ("1.", "2.3", "a)",
// bullets) are computed by a word processor from the list styles and the
// nesting of lists; this keeps the styles and the counters so that each list
// item's first paragraph gets the label a reader sees.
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
  // automatic styles of content.xml).
  void style_begin(std::string_view name);
  struct LevelStyle {
    bool bullet = false;
    std::string bullet_char;
    std::string format = "1";  // "1", "a", "A", "i", "I", or "" for no number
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

 private:
  std::map<std::string, std::map<int, LevelStyle>, std::less<>> styles_;
  std::string building_;  // the list style being read
  bool in_style_ = false;

  struct Open {
    std::string style;
  };
  std::vector<Open> open_;
  std::vector<int> counters_;  // of the outermost list, per level; 0 unused
  std::optional<std::string> label_;
};

}  // namespace tovarin
