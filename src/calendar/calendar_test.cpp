// Day numbers of date texts, against the standard library's calendar.
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace quirn {
namespace {

using namespace std::chrono;

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The outcome of one call: the day number (or the preset 0xBEEF when the
// call must leave it alone) and the error.
struct Outcome {
  DayNumber number;
  std::uint16_t error;
  bool operator==(const Outcome&) const = default;
};

// 48879, above the highest day number 36525, so no real result can be mistaken for it.
constexpr DayNumber kUntouched = 0xBEEF;

Outcome Convert(std::string_view text) {
  CalendarState state;
  state.calendarError = 999;  // every call sets it
  DayNumber number = kUntouched;
  DateToDayNumber(state, text, number);
  return {number, state.calendarError};
}

// GoogleTest finds this overload by the argument's type and prints a failed comparison as {number,
// error} instead of raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << o.number << ", " << o.error << "}";
}

// The remainder keeps the text at two digits, so it and its closing null fit the buffer; 7 gives
// 07.
std::string Two(unsigned n) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02u", n % 100);
  return buffer;
}

// The number of a date counted from 31 December 1979, by std::chrono.
DayNumber Reference(year_month_day date) {
  // Subtracting the day before the first one makes 1 January 1980 come out as 1, not 0.
  return static_cast<DayNumber>((sys_days{date} - sys_days{1979y / December / 31}).count());
}

TEST(DateToDayNumber, ListedDates) {
  struct Case {
    const char* text;
    DayNumber number;
  };
  // The first and last day of the range, both sides of the century change, and 29 February with
  // the day after it in 2000 and 1980.
  const Case cases[] = {
      {"010180", 1},    {"123199", 7305}, {"010100", 7306}, {"123179", 36525},
      {"022900", 7365}, {"030100", 7366}, {"022980", 60},   {"030180", 61},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Convert(c.text), (Outcome{c.number, kCalendarOk})) << c.text;
}

TEST(DateToDayNumber, InvalidDatesLeaveTheNumberAlone) {
  // Months 0, 13 and 99, 31 April and 30 February fail, and so does 29 February in 1999 and 2001,
  // which are common years.
  const char* cases[] = {"000000", "130180", "003180", "043180",
                         "023080", "022999", "022901", "991231"};
  for (const char* text : cases) {
    EXPECT_EQ(Convert(text), (Outcome{kUntouched, kCalendarBadDate})) << text;
  }
}

TEST(DateToDayNumber, ABlankOrALetterInAnyPlaceIsInvalid) {
  for (std::size_t at = 0; at < 6; ++at) {
    for (char bad : {' ', 'A', 'o', '/', '\0', '\xb0'}) {
      // Built anew for each character, so exactly one place of the valid text is wrong.
      std::string text = "061504";
      text[at] = bad;
      EXPECT_EQ(Convert(text), (Outcome{kUntouched, kCalendarBadDate})) << at << " " << int(bad);
    }
  }
}

TEST(DateToDayNumber, LengthsOtherThanSixEightNineAreRefusedFirst) {
  for (const char* text : {"", "0", "01018", "0101800", "01/01/1980", "010180     "}) {
    EXPECT_EQ(Convert(text), (Outcome{kUntouched, kCalendarBadLength})) << '"' << text << '"';
  }
  // Seven letters would fail as digits too; the length error shows which check comes first.
  EXPECT_EQ(Convert("zzzzzzz"), (Outcome{kUntouched, kCalendarBadLength}))
      << "length before digits";
}

TEST(DateToDayNumber, ASuccessClearsTheLastError) {
  CalendarState state;
  DayNumber number = 0;
  // Seven characters, so the length is refused although month 13 is wrong too.
  DateToDayNumber(state, "1301800", number);
  EXPECT_EQ(state.calendarError, kCalendarBadLength);
  DateToDayNumber(state, "130180", number);
  EXPECT_EQ(state.calendarError, kCalendarBadDate);
  EXPECT_EQ(number, 0);
  // Goes through the ShortString template, which passes its View() to the same function.
  ShortString<6> text;
  text.Assign("010100");
  DateToDayNumber(state, text, number);
  EXPECT_EQ(state.calendarError, kCalendarOk);
  EXPECT_EQ(number, 7306);
}

// A number built from the bare two digits would put 00 before 99; the pivot puts 2000 after 1999.
// 7305 is below 7306, and 31 December 1980 is 366.
TEST(DateToDayNumber, TheCenturyChangeOrdersCorrectly) {
  EXPECT_LT(Convert("123199").number, Convert("010100").number);
  EXPECT_LT(Convert("123179").number, 36526);
  EXPECT_GT(Convert("010100").number, Convert("123180").number);
}

TEST(DateToDayNumber, EightAndNineCharacterForms) {
  struct Case {
    const char* text;
    Outcome outcome;
  };
  const Case cases[] = {
      {"12/31/99", {7305, kCalendarOk}},
      {"01-01-00", {7306, kCalendarOk}},
      {"02x29y00", {7365, kCalendarOk}},
      {"0101..80", {kUntouched, kCalendarBadDate}},
      {"02/30/80", {kUntouched, kCalendarBadDate}},
      {"13/01/80", {kUntouched, kCalendarBadDate}},
      {"31-Dec-99", {7305, kCalendarOk}},
      {"01 JAN 00", {7306, kCalendarOk}},
      {"29-feb-00", {7365, kCalendarOk}},
      {"29-Feb-01", {kUntouched, kCalendarBadDate}},
      {"01-Jun-1X", {kUntouched, kCalendarBadDate}},
      {"01-Jux-80", {kUntouched, kCalendarBadDate}},
      {"1-Jan-80 ", {kUntouched, kCalendarBadDate}},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.text), c.outcome) << c.text;
}

// Each day is written in the three forms and must give the same number. ASSERT stops at the first
// mismatch, so one fault does not print thousands of lines.
TEST(DateToDayNumber, EveryDateFrom1980To2079MatchesTheStandardCalendar) {
  int checked = 0;
  for (sys_days d = sys_days{1980y / January / 1}; d <= sys_days{2079y / December / 31};
       d += days{1}) {
    const year_month_day date{d};
    const unsigned m = static_cast<unsigned>(date.month());
    const unsigned dd = static_cast<unsigned>(date.day());
    const unsigned yy = static_cast<unsigned>(static_cast<int>(date.year()) % 100);
    const Outcome expected{Reference(date), kCalendarOk};
    const std::string six = Two(m) + Two(dd) + Two(yy);
    ASSERT_EQ(Convert(six), expected) << six;
    const std::string eight = Two(m) + "/" + Two(dd) + "/" + Two(yy);
    ASSERT_EQ(Convert(eight), expected) << eight;
    const std::string nine = Two(dd) + "-" + kMonthNames[m - 1] + "-" + Two(yy);
    ASSERT_EQ(Convert(nine), expected) << nine;
    ++checked;
  }
  // One hundred years of 365 days and 25 leap days; the count proves that the loop ran over the
  // whole range.
  EXPECT_EQ(checked, 36525);
}

TEST(DateToDayNumber, EveryMonthAndDayTextIsValidExactlyWhenTheStandardCalendarSaysSo) {
  // Common and leap years of both centuries, the pivot and its neighbours.
  for (int fullYear : {1980, 1981, 1996, 1999, 2000, 2001, 2004, 2078, 2079}) {
    const unsigned yy = static_cast<unsigned>(fullYear % 100);
    for (unsigned m = 0; m <= 99; ++m) {
      for (unsigned dd = 0; dd <= 99; ++dd) {
        // May hold an impossible date such as month 0 or day 99; ok() is asked before Reference
        // converts it, since a date with month 0 has no specified day count.
        const year_month_day date{year{fullYear}, month{m}, day{dd}};
        const std::string text = Two(m) + Two(dd) + Two(yy);
        const Outcome expected = date.ok() ? Outcome{Reference(date), kCalendarOk}
                                           : Outcome{kUntouched, kCalendarBadDate};
        ASSERT_EQ(Convert(text), expected) << text;
      }
    }
  }
}

}  // namespace
}  // namespace quirn
