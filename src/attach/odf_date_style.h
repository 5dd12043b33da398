// OpenDocument date styles (number:date-style), as far as a date field needs
// them to show a date: day, month (as a number or an English name), year,
// weekday and literal text, in the order the style gives, or, for a style
// with automatic order, with day, month and year in the order of its locale.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace tovarin {

struct DatePart {
  enum class Kind { Day, Month, Year, Weekday, Text };
  Kind kind = Kind::Text;
  bool long_form = false;  // two-digit day or month, four-digit year, full names
  bool textual = false;    // a month's name instead of its number
  std::string text;        // for Text
};

struct DateStyle {
  std::vector<DatePart> parts;
  bool automatic_order = false;  // day, month and year go in the locale's order
  std::string language, country;  // the style's locale; none is US English
};

// The date in the style; a style without parts gives "MM/DD/YY".
std::string format_date(const DateStyle& style, const std::tm& date);

}  // namespace tovarin
