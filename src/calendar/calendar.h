// Date texts to day numbers: 1 January 1980 is day 1, 31 December 2079 the
// last day that a two-digit year can name.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/short_string.h"

namespace quirn {

using DayNumber = std::uint16_t;

constexpr std::uint16_t kCalendarOk = 0;
constexpr std::uint16_t kCalendarBadDate = 11;
constexpr std::uint16_t kCalendarBadLength = 40;
// Two-digit years from here on are 19xx, below it 20xx.
constexpr int kCenturyPivot = 80;

// The calendar's state, one per program: the outcome of the last call.
struct CalendarState {
  std::uint16_t calendarError = kCalendarOk;
};

// Reads MMDDYY, MM?DD?YY (any separators) or DD?Mon?YY (an English month
// name of three letters in any case) and stores its day number. On failure
// the day number keeps its value and calendarError tells why.
void DateToDayNumber(CalendarState& state, std::string_view text, DayNumber& dayNumber);

template <std::size_t N>
void DateToDayNumber(CalendarState& state, const ShortString<N>& text, DayNumber& dayNumber) {
  DateToDayNumber(state, text.View(), dayNumber);
}

}  // namespace quirn
