// The frequency grammar's pure parts: counts and keyword matching. The
// checks themselves are exercised through whole sessions (job_session_test.cpp).
#include "editor/job_form.h"

#include <gtest/gtest.h>

#include <string>

namespace quirn {
namespace {

struct CountCase {
  std::string text;  // the whole field, ten characters
  std::int16_t count;
};

TEST(ParseFrequencyCount, IsTheNumberAtTheStart) {
  const CountCase cases[] = {
      {"12 HOURS  ", 12},
      {"2 HOURS   ", 2},
      {"1 HOUR    ", 1},
      {"7 DAYS    ", 7},
      {"3\xAB HOURS  ", 3},
      {"\xAB HOURS   ", 1},
      {"\xAC HOURS   ", 1},
      {"\xAB DAYS    ", 1},
      {"HOURS     ", 0},
      {"+ HOURS   ", 0},
      {"0 HOURS   ", 0},
      {"-2 HOURS  ", -2},
      {"  4 DAYS  ", 4},
      {" \xAB HOURS  ", 0},  // the fraction counts only as the first
                             // character
      {"1234 HOUR ", 1234},
      {"65537 DAYS", 1},  // the low 16 bits
      {"65536 DAYS", 0},
      {"40000 DAYS", -25536},
      {"$10 HOURS ", 16},
      {"$ HOURS   ", 0},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(ParseFrequencyCount(c.text), c.count) << '"' << c.text << '"';
  }
}

struct KindCase {
  std::string text;
  std::uint8_t kind;
};

TEST(FindFrequencyKind, TakesTheFirstKeywordInTableOrder) {
  const KindCase cases[] = {
      {"1 HOUR    ", kFrequencyHour},
      {"2 HOURS   ", kFrequencyHours},
      {"7 DAYS    ", kFrequencyDays},
      {"HOURLY    ", kFrequencyHourly},
      {"DAILY     ", kFrequencyDaily},
      {"WEEKLY    ", kFrequencyWeekly},
      {"MONTHLY   ", kFrequencyMonthly},
      {"SINGLE RUN", kFrequencySingleRun},
      {"12345 HOUR", 0},  // "HOUR " needs its blank
      {"1234 HOUR ", kFrequencyHour},
      {"EVERY DAY ", 0},
      {"daily     ", 0},  // the field makes capitals; the check does not
      {"DAILY HOUR", kFrequencyDaily},
      {"HOURS DAYS", kFrequencyHours},
      {"          ", 0},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(FindFrequencyKind(c.text), c.kind) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quirn
