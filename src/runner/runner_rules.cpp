// The runner's small rules: what a job's files are called, how its texts
// are shown.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "runner/runner.h"
#include "schedule/next_run.h"
#include "schedule/schedule_text.h"

namespace quirn {

namespace {

std::string_view CutTrailingBlanks(std::string_view bytes) {
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.remove_suffix(1);
  return bytes;
}

std::string_view Trim(std::string_view bytes) {
  bytes = CutTrailingBlanks(bytes);
  while (!bytes.empty() && bytes.front() == ' ') bytes.remove_prefix(1);
  return bytes;
}

// A stored run as one number that orders as time does,
// YYYYMMDDHHMMSS; -1 when its six and six bytes are not plain digits of a
// real date and time; 0 for the date "000000".
std::int64_t StoredKey(const ShortString<6>& date, const ShortString<6>& time) {
  if (date.Size() != 6 || time.Size() != 6) return -1;
  unsigned d[6], t[6];
  unsigned bad = 0;
  for (int i = 0; i < 6; ++i) {
    d[i] = static_cast<unsigned>(date.text[i]) - '0';
    t[i] = static_cast<unsigned>(time.text[i]) - '0';
    bad |= (d[i] > 9) | (t[i] > 9);
  }
  if (bad != 0) return -1;
  const int month = static_cast<int>(d[0] * 10 + d[1]);
  const int day = static_cast<int>(d[2] * 10 + d[3]);
  const int yy = static_cast<int>(d[4] * 10 + d[5]);
  if (month == 0 && day == 0 && yy == 0) return 0;
  const int year = yy >= 80 ? 1900 + yy : 2000 + yy;
  const int hour = static_cast<int>(t[0] * 10 + t[1]);
  const int minute = static_cast<int>(t[2] * 10 + t[3]);
  const int second = static_cast<int>(t[4] * 10 + t[5]);
  if (month < 1 || month > 12 || day < 1 || (day > 28 && day > DaysInMonth(year, month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return -1;
  }
  return ((((year * 100LL + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
}

}  // namespace

std::int64_t NotDueKey(const WallClock& now) {
  if (!IsRealWallClock(now)) return -1;
  return ((((now.year * 100LL + now.month) * 100 + now.day) * 100 + now.hour) * 100 + now.minute) *
             100 +
         now.second;
}

bool SurelyNotDue(const JobRecord& record, std::int64_t nowKey) {
  if (nowKey < 0) return false;
  const std::int64_t next = StoredKey(record.nextRunDate, record.nextRunTime);
  if (next <= nowKey) return false;  // due, never (0) or not plain digits (-1)
  const std::int64_t last = StoredKey(record.lastRunDate, record.lastRunTime);
  return last == 0 || (last > 0 && last <= nowKey);
}

std::optional<int> ParseMinutes(std::string_view text) {
  constexpr int kMost = 366 * 24 * 60;
  if (text.empty() || text.size() > 6) return std::nullopt;
  int minutes = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    minutes = minutes * 10 + (c - '0');
  }
  if (minutes > kMost) return std::nullopt;
  return minutes;
}

std::string JobRunName(std::string_view description, std::string_view command) {
  // FNV-1a over both texts, a zero byte between them so that no shift of
  // characters from one to the other gives the same hash.
  std::uint64_t hash = 14695981039346656037ull;
  auto feed = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  description = CutTrailingBlanks(description);
  command = CutTrailingBlanks(command);
  feed(description);
  feed(std::string_view("\0", 1));
  feed(command);

  std::string name;
  for (unsigned char c : description) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      name += static_cast<char>(c);
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty()) name = "JOB";
  char hex[24];
  std::snprintf(hex, sizeof hex, ".%016llx", static_cast<unsigned long long>(hash));
  return name + hex;
}

std::string TrimmedText(std::string_view bytes) { return VisibleText(Trim(bytes)); }

std::string DescriptionForEnvironment(std::string_view bytes) {
  bytes = Trim(bytes);
  std::string text;
  for (unsigned char c : bytes) {
    // The glyph of code 0 is a blank; a zero byte cannot stand in a variable.
    AppendUtf8(text, c == 0 ? U' ' : Cp437ToUnicode(c));
  }
  return text;
}

std::vector<std::string> SplitBlanks(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace quirn
