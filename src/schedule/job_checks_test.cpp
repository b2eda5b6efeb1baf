// The job form's checks as plain functions: the verdicts the form acts on
// and the ones only a stored job can earn.
#include "schedule/job_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace quirn {
namespace {

// Range is judged before digits: "2a" exceeds "23" as text and is out of range, while " 5" and the
// single "1" sort below "23" and fail only the two-digit test.
TEST(JobChecks, TimesAreComparedAsTheFormDoesAndDigitsAreRequiredBesides) {
  const struct {
    std::string hours, minutes, seconds;
    TimeVerdict verdict;
  } cases[] = {
      {"00", "00", "00", TimeVerdict::kSound},      {"23", "59", "59", TimeVerdict::kSound},
      {"24", "00", "00", TimeVerdict::kOutOfRange}, {"23", "60", "00", TimeVerdict::kOutOfRange},
      {"12", "00", "60", TimeVerdict::kOutOfRange}, {"2a", "00", "00", TimeVerdict::kOutOfRange},
      {" 5", "00", "00", TimeVerdict::kNotDigits},  {"12", "  ", "00", TimeVerdict::kNotDigits},
      {"1", "00", "00", TimeVerdict::kNotDigits},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeTime(c.hours, c.minutes, c.seconds), c.verdict)
        << c.hours << c.minutes << c.seconds;
  }
}

TEST(JobChecks, AWindowMayStartAtItsEndButNotAfterIt) {
  EXPECT_FALSE(StartsAfterEnd("08", "00", "08", "00"));
  EXPECT_FALSE(StartsAfterEnd("07", "59", "08", "00"));
  EXPECT_TRUE(StartsAfterEnd("09", "00", "08", "59"));
  EXPECT_TRUE(StartsAfterEnd("08", "01", "08", "00"));
}

// "12345 HOUR" fills all ten characters, so no blank follows HOUR and the keyword "HOUR " is not
// found. "HOURS" is found, but its text opens with no number, which counts as 0.
TEST(JobChecks, FrequenciesAsTheFormsFieldHoldsThem) {
  const struct {
    std::string text;
    FrequencyVerdict verdict;
  } cases[] = {
      {"HOURLY    ", FrequencyVerdict::kSound},     {"2 HOURS   ", FrequencyVerdict::kSound},
      {"1 HOUR    ", FrequencyVerdict::kSound},     {"HOURS     ", FrequencyVerdict::kNoCount},
      {"0 DAYS    ", FrequencyVerdict::kNoCount},   {"EVERY DAY ", FrequencyVerdict::kNoKeyword},
      {"12345 HOUR", FrequencyVerdict::kNoKeyword},
  };
  for (const auto& c : cases) {
    std::uint8_t kind = 0;
    EXPECT_EQ(JudgeFrequency(c.text, kind), c.verdict) << c.text;
    // The kind is set for kNoCount too, since the keyword is found before the count fails.
    EXPECT_EQ(kind != 0, c.verdict != FrequencyVerdict::kNoKeyword) << c.text;
  }
}

TEST(JobChecks, NextRunDatesAndThePast) {
  CalendarState calendar;
  // 30 February is no date. Day 1 is 1 January 1980, which leaves 0 free to mean none.
  EXPECT_EQ(NextRunDay(calendar, "023097"), 0);
  EXPECT_EQ(NextRunDay(calendar, "010180"), 1);
  const DayNumber today = NextRunDay(calendar, "122226");
  const CheckClock clock{"122226", today, "10:30:00"};
  EXPECT_TRUE(DayIsPast(today - 1, clock));
  EXPECT_FALSE(DayIsPast(today, clock));
  EXPECT_TRUE(TimeIsPastToday("122226", "10:29:59", clock));
  EXPECT_FALSE(TimeIsPastToday("122226", "10:30:00", clock));
  // Midnight tomorrow is an earlier time as text, but the dates differ, so it is not past.
  EXPECT_FALSE(TimeIsPastToday("122326", "00:00:00", clock));
}

TEST(JobChecks, NoDayChosenMeansMondayToFriday) {
  // 31 sets bits 0 to 4, Monday to Friday; 64 is bit 6 alone and stays as chosen.
  EXPECT_EQ(ChosenDays(0), 31);
  EXPECT_EQ(ChosenDays(64), 64);
}

}  // namespace
}  // namespace quirn
