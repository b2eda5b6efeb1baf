// The frequency keywords of a job and the rules that follow from them, for
// the job form's checks and help box, the weekday rule, and ordxfer.
//
// To add a keyword: give it a row in kFrequencyRules where it is to be
// looked for (the first keyword found anywhere in the text wins, so the
// order settles a text that holds two); name its kind below if code tells
// it apart; describe it in
// kFrequencyHelpText (the build fails until the help box names it, and
// every line stays 65 characters). Whether the job picks weekdays, and
// whether ordxfer gives it the all-day window, are tests for words anywhere
// in the text, not for the kind: extend kDayPickingWords or
// kAllDayWindowWord if the new keyword should take part.
#pragma once

#include <cstdint>
#include <string_view>

namespace quirn {

struct FrequencyRule {
  std::string_view keyword;
  bool needsCount;   // a count must open the text: "2 HOURS", "7 DAYS"
  bool opensWindow;  // the daily start and end time are edited
};

constexpr int kFrequencyKeywordCount = 8;

// In the order they are looked for; a job's kind is its keyword's row + 1.
constexpr FrequencyRule kFrequencyRules[kFrequencyKeywordCount] = {
    {"HOUR ", true, true},  // "1 HOUR": the blank keeps it from "HOURLY"
    {"HOURS", true, true},        {"DAYS", true, false},    {"HOURLY", false, true},
    {"DAILY", false, false},      {"WEEKLY", false, false}, {"MONTHLY", false, false},
    {"SINGLE RUN", false, false},
};

// The kind of a keyword of the table, 0 for none.
constexpr std::uint8_t FrequencyKindOf(std::string_view keyword) {
  for (int k = 0; k < kFrequencyKeywordCount; ++k) {
    if (kFrequencyRules[k].keyword == keyword) return static_cast<std::uint8_t>(k + 1);
  }
  return 0;
}

constexpr std::uint8_t kFrequencyHour = FrequencyKindOf("HOUR ");
constexpr std::uint8_t kFrequencyHours = FrequencyKindOf("HOURS");
constexpr std::uint8_t kFrequencyDays = FrequencyKindOf("DAYS");
constexpr std::uint8_t kFrequencyHourly = FrequencyKindOf("HOURLY");
constexpr std::uint8_t kFrequencyDaily = FrequencyKindOf("DAILY");
constexpr std::uint8_t kFrequencyWeekly = FrequencyKindOf("WEEKLY");
constexpr std::uint8_t kFrequencyMonthly = FrequencyKindOf("MONTHLY");
constexpr std::uint8_t kFrequencySingleRun = FrequencyKindOf("SINGLE RUN");

// A frequency that holds one of these anywhere picks its weekdays in the
// form, and a stored one shows them.
constexpr std::string_view kDayPickingWords[] = {"DAILY", "HOUR"};

// An order whose frequency holds this anywhere runs all day on weekdays.
constexpr std::string_view kAllDayWindowWord = "HOUR";
constexpr std::string_view kAllDayWindowStart = "0000";
constexpr std::string_view kAllDayWindowEnd = "2359";

// The help box the form shows for a frequency it does not know; ½ is 171,
// ¼ is 172.
constexpr int kFrequencyHelpLines = 11;
constexpr int kFrequencyHelpWidth = 65;
constexpr std::string_view kFrequencyHelpText[kFrequencyHelpLines] = {
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "\xB3  The acceptable FREQUENCY responses are :                     \xB3",
    "\xB3                                                               \xB3",
    "\xB3   'SINGLE RUN', 'HOURLY', 'DAILY', 'WEEKLY', 'MONTHLY',       \xB3",
    "\xB3   or expressions like 'xx HOURS' or ' xx DAYS ', which mean   \xB3",
    "\xB3   every 'xx' hours or days. With hours it is also legal to    \xB3",
    "\xB3   create fractions like '3\xAC' or '7\xAB' using the Alt-NumPad to  \xB3",
    "\xB3   produce the ASC code for the two fractions (Alt-171=\xAB,      \xB3",
    "\xB3   Alt-172=\xAC).                                                 \xB3",
    "\xB3                                 Space bar to continue ....    \xB3",
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
};

namespace frequency_detail {
constexpr bool HelpNames(std::string_view keyword) {
  while (!keyword.empty() && keyword.back() == ' ') keyword.remove_suffix(1);
  for (std::string_view line : kFrequencyHelpText) {
    if (line.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}
constexpr bool HelpNamesEveryKeyword() {
  for (const FrequencyRule& rule : kFrequencyRules) {
    if (!HelpNames(rule.keyword)) return false;
  }
  return true;
}
}  // namespace frequency_detail
static_assert(frequency_detail::HelpNamesEveryKeyword(),
              "the help box names every frequency keyword");

constexpr const FrequencyRule& FrequencyRuleOf(std::uint8_t kind) {
  return kFrequencyRules[kind - 1];
}

// The first keyword kind found anywhere in the text, 0 when none.
std::uint8_t FindFrequencyKind(std::string_view frequencyText);
// The count written at the start of a frequency text, as a signed 16-bit
// number; a text opening with 171 or 172 (the fractions) counts 1.
std::int16_t ParseFrequencyCount(std::string_view frequencyText);
// Whether the job picks its weekdays (kDayPickingWords).
bool PicksDays(std::string_view frequencyText);
// Whether ordxfer gives the order the all-day window (kAllDayWindowWord).
bool RunsAllDay(std::string_view frequencyText);

}  // namespace quirn
