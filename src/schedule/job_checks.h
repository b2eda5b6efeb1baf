// The checks of a job's entries, drawing nothing: what the job form asks of
// a frequency, a time window, a next run, the weekdays and the command
// file. The form acts on them as each field is left; `setquirn --check`
// applies them to every stored job.
#pragma once

#include <cstdint>
#include <string_view>

#include "calendar/calendar.h"
#include "console/console.h"
#include "platform/platform.h"

namespace quirn {

// A frequency text as the form's field holds it, all 10 characters.
enum class FrequencyVerdict { kSound, kNoKeyword, kNoCount };
FrequencyVerdict JudgeFrequency(std::string_view frequency, std::uint8_t& kind);

// A time of day from its two-character parts, compared as texts with "23"
// and "59" as the form does. kOutOfRange is what the form refuses; in the
// form the parts hold digits by then, so kNotDigits, an out-of-range time
// that the comparison lets through (" 5"), is only found in a stored job.
enum class TimeVerdict { kSound, kOutOfRange, kNotDigits };
TimeVerdict JudgeTime(std::string_view hours, std::string_view minutes,
                      std::string_view seconds = "00");

// A window whose start lies after its end; a start equal to the end is
// accepted.
bool StartsAfterEnd(std::string_view startHours, std::string_view startMinutes,
                    std::string_view endHours, std::string_view endMinutes);

// The day number of a next-run date MMDDYY, 0 when it is no real date.
DayNumber NextRunDay(CalendarState& calendar, std::string_view date);

// The clock as the checks compare against it: today as MMDDYY and its day
// number, the time as HH:MM:SS.
struct CheckClock {
  std::string_view todayText;
  DayNumber todayNumber = 0;
  std::string_view nowText;
};
// Reads the clock as the checks take it: today as MMDDYY (the console gives
// YYMMDD) and its day number, which keeps its value when the date is none,
// and the time as HH:MM:SS.
void ReadCheckClock(Console& console, CalendarState& calendar, ShortString<6>& today,
                    ShortString<8>& now, DayNumber& todayNumber);
// A next-run date before today.
bool DayIsPast(DayNumber day, const CheckClock& clock);
// A next run today at a time (HH:MM:SS) already gone.
bool TimeIsPastToday(std::string_view date, std::string_view time, const CheckClock& clock);

// The weekdays a day-picking job gets once its days are chosen: Monday to
// Friday when none was.
std::uint8_t ChosenDays(std::uint8_t dayMask);
// Bit 7 of the weekday byte names no day.
constexpr std::uint8_t kNoDayBit = 0x80;

// Whether the command file exists, tested by the path up to its first
// blank, trailing blanks and control characters cut. A file that the user
// can read counts, also one the user cannot write: a command file is run,
// never written back.
bool CommandFileExists(Platform& platform, std::string_view path);

}  // namespace quirn
