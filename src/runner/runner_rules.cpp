// The runner's small rules: how a record's texts are shown.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "runner/runner.h"
#include "schedule/job_identity.h"
#include "schedule/next_run.h"
#include "schedule/schedule_text.h"

namespace quirn {

namespace {

// A stored run as one number that orders as time does,
// YYYYMMDDHHMMSS; -1 when its six and six bytes are not plain digits of a
// real date and time; 0 for the date "000000".
std::int64_t StoredKey(const ShortString<6>& date, const ShortString<6>& time) {
  if (date.Size() != 6 || time.Size() != 6) return -1;
  unsigned d[6], t[6];
  unsigned bad = 0;
  // A character below '0' wraps round to a huge unsigned number, so the one test against 9 catches
  // characters on either side of the digits.
  for (int i = 0; i < 6; ++i) {
    d[i] = static_cast<unsigned>(date.text[i]) - '0';
    t[i] = static_cast<unsigned>(time.text[i]) - '0';
    bad |= (d[i] > 9) | (t[i] > 9);
  }
  if (bad != 0) return -1;
  // The date's digits run month, day, year: "122726" gives month 12, day 27 and yy 26, hence 2026.
  const int month = static_cast<int>(d[0] * 10 + d[1]);
  const int day = static_cast<int>(d[2] * 10 + d[3]);
  const int yy = static_cast<int>(d[4] * 10 + d[5]);
  // This must come before the range check, which would turn month 0 into -1. The time plays no
  // part here beyond being digits: "000000" with "240000" still gives 0.
  if (month == 0 && day == 0 && yy == 0) return 0;
  // Two-digit years 80 to 99 fall in 1980 to 1999, and 00 to 79 in 2000 to 2079.
  const int year = yy >= 80 ? 1900 + yy : 2000 + yy;
  const int hour = static_cast<int>(t[0] * 10 + t[1]);
  const int minute = static_cast<int>(t[2] * 10 + t[3]);
  const int second = static_cast<int>(t[4] * 10 + t[5]);
  // Days up to 28 exist in every month, so DaysInMonth is called only for 29 and up. "022927"
  // fails here, while "022928" passes in a leap year.
  if (month < 1 || month > 12 || day < 1 || (day > 28 && day > DaysInMonth(year, month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return -1;
  }
  // The LL carries the whole sum in 64 bits. 2026-12-27 02:00:30 becomes 20261227020030, far
  // beyond a 32-bit int.
  return ((((year * 100LL + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
}

}  // namespace

std::int64_t NotDueKey(const WallClock& now) {
  if (!IsRealWallClock(now)) return -1;
  // The packing must stay the same as in StoredKey, since SurelyNotDue compares the two numbers
  // directly.
  return ((((now.year * 100LL + now.month) * 100 + now.day) * 100 + now.hour) * 100 + now.minute) *
             100 +
         now.second;
}

bool SurelyNotDue(const JobRecord& record, std::int64_t nowKey) {
  // Without this test a key of -1 would let a next run of 0 count as later than now.
  if (nowKey < 0) return false;
  const std::int64_t next = StoredKey(record.nextRunDate, record.nextRunTime);
  // A next run equal to now is due as well, so only a strictly later one goes on.
  if (next <= nowKey) return false;  // due, never (0) or not plain digits (-1)
  const std::int64_t last = StoredKey(record.lastRunDate, record.lastRunTime);
  return last == 0 || (last > 0 && last <= nowKey);
}

std::optional<int> ParseMinutes(std::string_view text) {
  constexpr int kMost = 366 * 24 * 60;
  // Six digits hold the largest count, 527040, and keep the sum below a million, so it cannot
  // overflow. Leading zeros count towards the six.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int minutes = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    minutes = minutes * 10 + (c - '0');
  }
  if (minutes > kMost) return std::nullopt;
  return minutes;
}

namespace {

std::optional<long> ParseCount(std::string_view text, long most) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > most) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> ParseMaxJobs(std::string_view text) {
  const std::optional<long> count = ParseCount(text, kMostMaxJobs);
  if (!count) return std::nullopt;
  return static_cast<int>(*count);
}

std::optional<long> ParseJobNumber(std::string_view text) { return ParseCount(text, 999999999L); }

std::string TrimmedText(std::string_view bytes) { return VisibleText(TrimRecordText(bytes)); }

}  // namespace quirn
