#include "attach/odf_date_style.h"

#include <array>
#include <cstdio>

namespace tovarin {

namespace {

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

std::string number(int value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", digits, value);
  return buf;
}

}  // namespace

std::string format_date(const DateStyle& style, const std::tm& date) {
  if (style.empty()) return format_date({{DatePart::Kind::Month, true}, {DatePart::Kind::Text, false, false, "/"},
                                         {DatePart::Kind::Day, true}, {DatePart::Kind::Text, false, false, "/"},
                                         {DatePart::Kind::Year}},
                                        date);
  std::string out;
  for (const DatePart& p : style) {
    switch (p.kind) {
      case DatePart::Kind::Day:
        out += number(date.tm_mday, p.long_form ? 2 : 1);
        break;
      case DatePart::Kind::Month: {
        const std::string name = kMonths[static_cast<size_t>(date.tm_mon % 12)];
        out += p.textual ? (p.long_form ? name : name.substr(0, 3)) : number(date.tm_mon + 1, p.long_form ? 2 : 1);
        break;
      }
      case DatePart::Kind::Year:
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
