/*
 * Turns a parsed date style and a calendar date into text. format_date walks the style's parts
 * once and appends what each one shows; for a style with automatic order it walks a rearranged
 * copy from in_locale_order instead. The locale decides only the order and the separators: month
 * and weekday names come from the English tables here. Nothing is kept between calls.
 */
#include "attach/odf_date_style.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace tovarin {

namespace {

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// `digits` is a minimum width filled with zeros: number(5, 2) gives "05", number(12, 1) gives
// "12".
std::string number(int value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", digits, value);
  return buf;
}

using Kind = DatePart::Kind;

// The order of day, month and year in dates of a locale.
std::array<Kind, 3> locale_order(std::string_view language, std::string_view country) {
  // A style without a language counts as US English, while "en" with another country, such as GB,
  // falls through to day first.
  if (language.empty() || (language == "en" && (country.empty() || country == "US" || country == "PH")))
    return {Kind::Month, Kind::Day, Kind::Year};
  for (std::string_view year_first : {"ja", "zh", "ko", "hu", "lt", "mn", "fa"})
    if (language == year_first) return {Kind::Year, Kind::Month, Kind::Day};
  return {Kind::Day, Kind::Month, Kind::Year};
}

bool is_date_part(const DatePart& p) { return p.kind == Kind::Day || p.kind == Kind::Month || p.kind == Kind::Year; }

// The parts with day, month and year moved into the places the style gives
// them, in the locale's order; two of them that the style puts side by side
// get the locale's separator between them.
std::vector<DatePart> in_locale_order(const DateStyle& style) {
  const auto order = locale_order(style.language, style.country);
  std::vector<DatePart> dated;
  // One pass per kind sorts the parts by locale while each keeps its own form. `dated` ends up
  // with as many entries as the style has day, month and year places, so every place gets one.
  for (Kind kind : order)
    for (const DatePart& p : style.parts)
      if (p.kind == kind) dated.push_back(p);
  bool textual = false;
  for (const DatePart& p : dated) textual = textual || (p.kind == Kind::Month && p.textual);
  std::vector<DatePart> out;
  size_t next = 0;
  for (const DatePart& p : style.parts) {
    if (!is_date_part(p) || next >= dated.size()) {
      out.push_back(p);
      continue;
    }
    const DatePart& placed = dated[next++];
    // Only neighbours with no literal text or weekday between them get a separator. In US order
    // with a textual month this gives "March 5, 2024"; numeric parts in a day-first locale give
    // "5.3.2024".
    if (!out.empty() && is_date_part(out.back())) {
      std::string separator = textual ? " " : order[0] == Kind::Day ? "." : "/";
      if (textual && out.back().kind == Kind::Day && placed.kind == Kind::Year) separator = ", ";
      out.push_back({Kind::Text, false, false, separator});
    }
    out.push_back(placed);
  }
  return out;
}

}  // namespace

std::string format_date(const DateStyle& style, const std::tm& date) {
  // The call made here passes five parts, so it recurses only once; 5 March 2024 gives "03/05/24".
  if (style.parts.empty())
    return format_date({{{Kind::Month, true}, {Kind::Text, false, false, "/"}, {Kind::Day, true},
                         {Kind::Text, false, false, "/"}, {Kind::Year}}},
                       date);
  std::string out;
  for (const DatePart& p : style.automatic_order ? in_locale_order(style) : style.parts) {
    switch (p.kind) {
      case DatePart::Kind::Day:
        out += number(date.tm_mday, p.long_form ? 2 : 1);
        break;
      case DatePart::Kind::Month: {
        const std::string name = kMonths[static_cast<size_t>(date.tm_mon % 12)];
        // tm_mon counts from 0: it indexes the names as it is, but needs 1 added as a number. A
        // short name is the first three letters, "Sep" for September.
        out += p.textual ? (p.long_form ? name : name.substr(0, 3)) : number(date.tm_mon + 1, p.long_form ? 2 : 1);
        break;
      }
      case DatePart::Kind::Year:
        // tm_year counts from 1900, so 124 shows as "2024" or "24".
        out += p.long_form ? number(date.tm_year + 1900, 4) : number((date.tm_year + 1900) % 100, 2);
        break;
      case DatePart::Kind::Weekday: {
        const std::string name = kWeekdays[static_cast<size_t>(date.tm_wday % 7)];
        out += p.long_form ? name : name.substr(0, 3);
        break;
      }
      case DatePart::Kind::Text:
        out += p.text;
        break;
    }
  }
  return out;
}

}  // namespace tovarin
