// The word tests on a frequency text, which look at the text and not at the
// keyword that gave the kind.
#include "schedule/frequency.h"

#include <gtest/gtest.h>

#include <string>

namespace quirn {
namespace {

struct WordCase {
  std::string text;
  bool picksDays;
  bool runsAllDay;
};

TEST(FrequencyWords, AreFoundAnywhereInTheText) {
  const WordCase cases[] = {
      {"DAILY     ", true, false},
      {"HOURLY    ", true, true},
      {"2 HOURS   ", true, true},
      {"12345 HOUR", true, true},  // no keyword, yet the word is there
      {"HOURX DAYS", true, true},
      {"7 DAYS    ", false, false},
      {"WEEKLY    ", false, false},
      {"SINGLE RUN", false, false},
      {"hourly    ", false, false},
      {"", false, false},
      {"HOU", false, false},  // shorter than the word
      {"HOUR", true, true},
      {"HHOUR", true, true},  // the first letter again just before
      {"HOUHOUR", true, true},
      {"DAIL", false, false},
      {"2 HOU", false, false},  // cut off at the end
      {"DAILYHOUR", true, true},
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(PicksDays(c.text), c.picksDays) << '"' << c.text << '"';
    EXPECT_EQ(RunsAllDay(c.text), c.runsAllDay) << '"' << c.text << '"';
  }
}

TEST(FrequencyRules, CountsAndWindowsFollowTheKind) {
  EXPECT_TRUE(FrequencyRuleOf(FindFrequencyKind("2 HOURS   ")).needsCount);
  EXPECT_TRUE(FrequencyRuleOf(FindFrequencyKind("7 DAYS    ")).needsCount);
  EXPECT_FALSE(FrequencyRuleOf(FindFrequencyKind("HOURLY    ")).needsCount);
  EXPECT_TRUE(FrequencyRuleOf(FindFrequencyKind("1 HOUR    ")).opensWindow);
  EXPECT_TRUE(FrequencyRuleOf(FindFrequencyKind("HOURLY    ")).opensWindow);
  EXPECT_FALSE(FrequencyRuleOf(FindFrequencyKind("7 DAYS    ")).opensWindow);
  EXPECT_FALSE(FrequencyRuleOf(FindFrequencyKind("DAILY     ")).opensWindow);
}

}  // namespace
}  // namespace quirn
