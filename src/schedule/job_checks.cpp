/*
 * Judges a job's entries and hands back verdicts, day numbers or yes-or-no answers, leaving
 * messages and corrections to the caller. Times stay fixed-width text, so text order is time
 * order, while dates are put in order by day number. ReadCheckClock fills buffers that the caller
 * owns; a CheckClock only views such text, so the buffers must outlive it.
 */
#include "schedule/job_checks.h"

#include "console/console.h"
#include "filetest/filetest.h"
#include "schedule/frequency.h"
#include "schedule/job_record.h"

namespace quirn {

namespace {

// Byte order, a shorter prefix first: "2a" is above "23", but " 5" is below it because a blank
// sorts before the digits.
bool GreaterThan(std::string_view a, std::string_view b) { return a.compare(b) > 0; }

bool TwoDigits(std::string_view part) {
  return part.size() == 2 && part[0] >= '0' && part[0] <= '9' && part[1] >= '0' && part[1] <= '9';
}

}  // namespace

FrequencyVerdict JudgeFrequency(std::string_view frequency, std::uint8_t& kind) {
  kind = FindFrequencyKind(frequency);
  if (kind == 0) return FrequencyVerdict::kNoKeyword;
  // Kind 0 must have left by here, as it would index the rule table at -1.
  if (FrequencyRuleOf(kind).needsCount && ParseFrequencyCount(frequency) == 0)
    return FrequencyVerdict::kNoCount;
  return FrequencyVerdict::kSound;
}

TimeVerdict JudgeTime(std::string_view hours, std::string_view minutes, std::string_view seconds) {
  if (GreaterThan(hours, "23") || GreaterThan(minutes, "59") || GreaterThan(seconds, "59")) {
    return TimeVerdict::kOutOfRange;
  }
  if (!TwoDigits(hours) || !TwoDigits(minutes) || !TwoDigits(seconds))
    return TimeVerdict::kNotDigits;
  return TimeVerdict::kSound;
}

bool StartsAfterEnd(std::string_view startHours, std::string_view startMinutes,
                    std::string_view endHours, std::string_view endMinutes) {
  return GreaterThan(startHours, endHours) ||
         (startHours == endHours && GreaterThan(startMinutes, endMinutes));
}

DayNumber NextRunDay(CalendarState& calendar, std::string_view date) {
  ShortString<6> text;
  text.Assign(date);
  // Stays 0 when the text is no real date, since DateToDayNumber then leaves it alone.
  DayNumber day = 0;
  DateToDayNumber(calendar, text, day);
  return day;
}

void ReadCheckClock(Console& console, CalendarState& calendar, ShortString<6>& today,
                    ShortString<8>& now, DayNumber& todayNumber) {
  // The year moves from front to back: "261222" becomes "122226".
  ShortString<6> date;
  DateText(console, date);  // YYMMDD
  today.length = 6;
  for (int i = 0; i < 4; ++i) today.text[i] = date.text[i + 2];
  today.text[4] = date.text[0];
  today.text[5] = date.text[1];
  TimeText(console, now);
  DateToDayNumber(calendar, today, todayNumber);
}

bool DayIsPast(DayNumber day, const CheckClock& clock) { return day < clock.todayNumber; }

bool TimeIsPastToday(std::string_view date, std::string_view time, const CheckClock& clock) {
  return date == clock.todayText && GreaterThan(clock.nowText, time);
}

std::uint8_t ChosenDays(std::uint8_t dayMask) { return dayMask == 0 ? kMondayToFriday : dayMask; }

bool CommandFileExists(Platform& platform, std::string_view path) {
  ShortString<39> name;
  name.Assign(path);
  TrimRight(name);
  return ReadableFileExists(platform, name.View());
}

}  // namespace quirn
