/*
 * Works out a job's frequency from its free text by looking for known words and a leading count;
 * the functions keep no state and treat capitals and small letters as different.
 */
#include "schedule/frequency.h"

#include "console/console.h"

namespace quirn {

namespace {

constexpr std::uint8_t kHalf = 171;
constexpr std::uint8_t kQuarter = 172;

// The texts are a few bytes long: a plain scan beats a general search, which
// ordxfer would pay for at every order.
bool Holds(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (word.size() > text.size()) return false;
  const std::size_t last = text.size() - word.size();
  for (std::size_t at = 0; at <= last; ++at) {
    if (text[at] == word[0] && text.compare(at, word.size(), word) == 0) return true;
  }
  return false;
}

}  // namespace

std::uint8_t FindFrequencyKind(std::string_view frequencyText) {
  // When a text holds several keywords, the first in table order wins. Results count from 1, which
  // leaves 0 for no match.
  for (int k = 0; k < kFrequencyKeywordCount; ++k) {
    if (Holds(frequencyText, kFrequencyRules[k].keyword)) return static_cast<std::uint8_t>(k + 1);
  }
  return 0;
}

std::int16_t ParseFrequencyCount(std::string_view frequencyText) {
  std::int32_t value = 0;
  int failedAt = ReadInteger(frequencyText, value);
  // The position counts from 1, so the part before it is read again: "15 MINUTES" gives 15. A
  // leading kHalf or kQuarter counts as 1.
  if (failedAt != 0) {
    int again = ReadInteger(frequencyText.substr(0, static_cast<std::size_t>(failedAt - 1)), value);
    if (again == 1 && !frequencyText.empty()) {
      auto first = static_cast<std::uint8_t>(frequencyText[0]);
      if (first == kHalf || first == kQuarter) value = 1;
    }
  }
  // Keeps the low 16 bits: 65537 becomes 1 and 40000 becomes -25536.
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
}

bool PicksDays(std::string_view frequencyText) {
  for (std::string_view word : kDayPickingWords) {
    if (Holds(frequencyText, word)) return true;
  }
  return false;
}

bool RunsAllDay(std::string_view frequencyText) { return Holds(frequencyText, kAllDayWindowWord); }

}  // namespace quirn
