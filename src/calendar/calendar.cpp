/*
 * Turns a date text into a count of days by arithmetic alone: the text's length picks the layout,
 * helpers read its digits or month name and give -1 for what they cannot read, and one range check
 * catches those marks before the month indexes a table. The caller's day number is written only
 * after the checks have passed.
 */
#include "calendar/calendar.h"

namespace quirn {

namespace {

constexpr int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::string_view kMonthNames = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";

// Two decimal digits at `at`, or -1.
int TwoDigits(std::string_view text, std::size_t at) {
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// 1..12 for a three-letter month name in any case, or -1.
int MonthByName(std::string_view name) {
  for (int m = 0; m < 12; ++m) {
    std::string_view candidate = kMonthNames.substr(static_cast<std::size_t>(m) * 3, 3);
    if (Upper(name[0]) == candidate[0] && Upper(name[1]) == candidate[1] &&
        Upper(name[2]) == candidate[2]) {
      return m + 1;
    }
  }
  return -1;
}

}  // namespace

void DateToDayNumber(CalendarState& state, std::string_view text, DayNumber& dayNumber) {
  int month = -1;
  int day = -1;
  int year = -1;
  switch (text.size()) {
    case 6:
      month = TwoDigits(text, 0);
      day = TwoDigits(text, 2);
      year = TwoDigits(text, 4);
      break;
    case 8:
      month = TwoDigits(text, 0);
      day = TwoDigits(text, 3);
      year = TwoDigits(text, 6);
      break;
    case 9:
      day = TwoDigits(text, 0);
      month = MonthByName(text.substr(3, 3));
      year = TwoDigits(text, 7);
      break;
    default: state.calendarError = kCalendarBadLength; return;
  }
  if (month < 1 || month > 12 || day < 0 || year < 0) {
    state.calendarError = kCalendarBadDate;
    return;
  }
  // Division by four is enough here, as the one century year in range, 2000, is a leap year.
  const bool leap = year % 4 == 0;
  const int length = (month == 2 && leap) ? 29 : kMonthLength[month - 1];
  if (day < 1 || day > length) {
    state.calendarError = kCalendarBadDate;
    return;
  }
  const int elapsedYears = (year < kCenturyPivot ? year + 100 : year) - kCenturyPivot;
  // (elapsedYears + 3) / 4 counts the leap days of the years before this one: 0 for 1980, 1 for
  // 1981. For 030100 the sum is 59 + 7300 + 5 + 1 = 7365, and the leap day below makes it 7366.
  int number = kDaysBefore[month - 1] + 365 * elapsedYears + (elapsedYears + 3) / 4 + day;
  if (leap && month > 2) ++number;
  dayNumber = static_cast<DayNumber>(number);
  state.calendarError = kCalendarOk;
}

}  // namespace quirn
