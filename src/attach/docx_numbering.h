// List numbers of a WordprocessingML document. The labels ("1.", "2.3",
// "a)", bullets) are not stored in the text: a word processor computes them
// from the numbering part's level definitions and counters that run through
// the document. This keeps those counters so that the text shows the labels a
// reader sees.
//
// Thread affinity: none; one per extraction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin {

// What a paragraph's properties say about its numbering; unset fields come
// from its style.
struct NumberingRef {
  std::optional<int> num_id;
  std::optional<int> level;
};

class DocxNumbering {
 public:
  // The numbering part and the styles part (either may be empty). False when
  // one is not well-formed; the numbering then stays as far as it was read.
  bool read_numbering(std::string_view xml);
  bool read_styles(std::string_view xml);

  // The label of the next paragraph with these properties and style, with
  // the counters moved on; empty for a paragraph that is not numbered.
  std::string next_label(const NumberingRef& own, std::string_view style);

  struct Level {
    int start = 1;
    std::string format = "decimal";
    std::string text;  // "%1.", with %n for the counter of level n
  };
  struct Num {
    int abstract_id = -1;
    std::map<int, int> start_overrides;
    std::map<int, Level> level_overrides;  // levels this list defines anew
  };
  struct Style {
    NumberingRef numbering;
    std::string based_on;
  };

 private:
  NumberingRef resolve(const NumberingRef& own, std::string_view style) const;

  std::map<int, std::map<int, Level>> abstracts_;
  std::map<int, Num> nums_;
  std::map<std::string, Style, std::less<>> styles_;
  std::map<int, std::vector<int>> counters_;  // per abstract numbering: the last number of each level, -1 unused
  std::map<int, bool> overrides_applied_;     // per num: its start overrides were applied
};

}  // namespace tovarin
