#include "schedule/schedule_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "calendar/calendar.h"
#include "cli/home_dir.h"
#include "console/console.h"
#include "platform/cp437.h"
#include "schedule/frequency.h"
#include "schedule/job_checks.h"
#include "schedule/job_file.h"

namespace quirn {

namespace {

constexpr std::string_view kDayNames[7] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
constexpr std::string_view kWindowDash = "\u2013";
constexpr std::string_view kNever = "000000";

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Hex2(unsigned char c) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", c);
  return digits;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A stored text as the job form's fields would hold it: blank-padded to its
// capacity, which is their width.
template <std::size_t N>
std::string FormText(const ShortString<N>& stored) {
  std::string text = stored.Str();
  text.resize(N, ' ');
  return text;
}

bool AllDigits(std::string_view text, std::size_t size) {
  if (text.size() != size) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Width on the terminal: one column a character, as every CP437 glyph takes.
std::size_t Columns(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// A date MMDDYY and a time HHMMSS as YYYY-MM-DD HH:MM:SS; "never" for a
// date of "000000"; texts of another form as they stand.
std::string MomentText(std::string_view date, std::string_view time) {
  if (date == kNever) return "never";
  std::string text;
  if (AllDigits(date, 6)) {
    int year = (date[4] - '0') * 10 + (date[5] - '0');
    year += year >= kCenturyPivot ? 1900 : 2000;
    text = std::to_string(year) + "-" + std::string(date.substr(0, 2)) + "-" +
           std::string(date.substr(2, 2));
  } else {
    text = VisibleText(date);
  }
  text += ' ';
  if (AllDigits(time, 6)) {
    text += std::string(time.substr(0, 2)) + ":" + std::string(time.substr(2, 2)) + ":" +
            std::string(time.substr(4, 2));
  } else {
    text += VisibleText(time);
  }
  return text;
}

std::string ClockText(std::string_view hhmm) {
  return std::string(hhmm.substr(0, 2)) + ":" + std::string(hhmm.substr(2, 2));
}

// HH:MM–HH:MM, blank for a job without a window, else the texts as stored.
std::string WindowText(const JobRecord& job) {
  std::string_view start = job.startTime.View();
  std::string_view end = job.endTime.View();
  if (TrimBlanks(start).empty() && TrimBlanks(end).empty()) return "";
  if (AllDigits(start, 4) && AllDigits(end, 4)) {
    return ClockText(start) + std::string(kWindowDash) + ClockText(end);
  }
  return VisibleText(start) + std::string(kWindowDash) + VisibleText(end);
}

std::string DaysText(std::uint8_t mask) {
  std::string text;
  for (int d = 0; d < 7; ++d) {
    if (d > 0) text += ' ';
    text += (mask & (1u << d)) ? std::string(kDayNames[d]) : std::string(". ");
  }
  return text;
}

std::string HostName(Platform& platform, const std::string& dosName) {
  return platform.HostPath(dosName).value_or(dosName);
}

// The listing or the findings on stdout; a stdout that cannot take them (a
// full disk, a closed pipe) is told, not taken for a run that went well.
int WriteResult(Platform& platform, const std::string& text, int exitCode) {
  if (int error = platform.WriteOut(text); error != 0) {
    platform.WriteErr(std::string("setquirn: standard output: ") + std::strerror(error) + "\n");
    return 1;
  }
  return exitCode;
}

// Reads JOBS.CMD of the home folder; false after telling on stderr why
// there is nothing to go through.
bool ReadSchedule(Platform& platform, JobFile& file, std::string& path, std::string_view purpose) {
  path = MakeHomeDir(platform.GetEnv("QUIRN")) + "JOBS.CMD";
  int error = ReadJobFile(platform, path, file);
  if (error != 0) {
    platform.WriteErr("setquirn: " + HostName(platform, path) + ": " + FileErrorText(error) + "\n");
    return false;
  }
  if (!file.present) {
    platform.WriteErr("setquirn: " + HostName(platform, path) + ": not found, no jobs to " +
                      std::string(purpose) + "\n");
    return false;
  }
  return true;
}

// ---- The listing -------------------------------------------------------------------

constexpr int kListColumns = 8;
using ListRow = std::array<std::string, kListColumns>;

const ListRow kListHeader = {"JOB",  "DESCRIPTION", "FREQUENCY", "WINDOW",
                             "DAYS", "LAST RUN",    "NEXT RUN",  "COMMAND"};

ListRow MakeListRow(const JobRecord& job, std::size_t number) {
  return {std::to_string(number),
          VisibleText(TrimBlanks(job.description.View())),
          VisibleText(TrimBlanks(job.frequency.View())),
          WindowText(job),
          DaysText(job.dayMask),
          MomentText(job.lastRunDate.View(), job.lastRunTime.View()),
          MomentText(job.nextRunDate.View(), job.nextRunTime.View()),
          VisibleText(TrimBlanks(job.commandPath.View()))};
}

// Row 0 is the header, row i job i.
ListRow ListRowOf(const JobFile& file, std::size_t i) {
  return i == 0 ? kListHeader : MakeListRow(JobFileRecord(file, i - 1), i);
}

// Columns two blanks apart, each as wide as its widest entry; the numbers
// to the right.
std::string ListLine(const ListRow& row, const std::size_t (&widths)[kListColumns]) {
  std::string line = std::string(widths[0] - Columns(row[0]), ' ') + row[0];
  for (int c = 1; c < kListColumns; ++c) {
    line += "  " + row[c];
    if (c + 1 < kListColumns) line += std::string(widths[c] - Columns(row[c]), ' ');
  }
  return std::string(TrimBlanks(line)) + "\n";
}

std::string TableText(const JobFile& file) {
  const std::size_t rows = JobFileRecordCount(file) + 1;
  std::size_t widths[kListColumns] = {};
  for (std::size_t i = 0; i < rows; ++i) {
    const ListRow row = ListRowOf(file, i);
    for (int c = 0; c < kListColumns; ++c) widths[c] = std::max(widths[c], Columns(row[c]));
  }
  std::string text;
  for (std::size_t i = 0; i < rows; ++i) text += ListLine(ListRowOf(file, i), widths);
  return text;
}

std::string JsonJob(const JobRecord& job, std::size_t number) {
  std::string days;
  for (int d = 0; d < 7; ++d) {
    if ((job.dayMask & (1u << d)) == 0) continue;
    if (!days.empty()) days += ", ";
    days += '"';
    days += kDayNames[d];
    days += '"';
  }
  return "  {\"number\": " + std::to_string(number) +
         ", \"description\": " + JsonString(job.description.View()) +
         ", \"frequency\": " + JsonString(job.frequency.View()) +
         ", \"startTime\": " + JsonString(job.startTime.View()) +
         ", \"endTime\": " + JsonString(job.endTime.View()) +
         ", \"lastRunDate\": " + JsonString(job.lastRunDate.View()) +
         ", \"lastRunTime\": " + JsonString(job.lastRunTime.View()) +
         ", \"nextRunDate\": " + JsonString(job.nextRunDate.View()) +
         ", \"nextRunTime\": " + JsonString(job.nextRunTime.View()) +
         ", \"commandPath\": " + JsonString(job.commandPath.View()) +
         ", \"dayMask\": " + std::to_string(job.dayMask) + ", \"days\": [" + days + "]}";
}

std::string JsonText(const JobFile& file) {
  const std::size_t count = JobFileRecordCount(file);
  if (count == 0) return "[]\n";
  std::string text = "[\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += JsonJob(JobFileRecord(file, i), i + 1) + (i + 1 < count ? ",\n" : "\n");
  }
  return text + "]\n";
}

void TellTrailingBytes(Platform& platform, const JobFile& file, const std::string& path) {
  if (file.trailing.empty()) return;
  platform.WriteErr("setquirn: " + HostName(platform, path) + ": " +
                    std::to_string(file.trailing.size()) +
                    " bytes after the last whole job, not a job\n");
}

// ---- The check ---------------------------------------------------------------------

// One job under check, and what was found so far in the whole file.
struct JobCheck {
  Platform& platform;
  const CheckClock& clock;
  const JobRecord& job;
  std::string prefix;  // JOBS.CMD job N "description":
  std::string& findings;
  bool& errors;
};

// Built by appending: GCC 12 at -O3 takes "literal" + string for an
// overlapping copy and fails the build with a false -Wrestrict.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += VisibleText(text);
  quoted += '"';
  return quoted;
}

void AddError(JobCheck& c, const std::string& finding) {
  c.findings += c.prefix + finding + "\n";
  c.errors = true;
}

void AddWarning(JobCheck& c, const std::string& finding) {
  c.findings += c.prefix + "warning: " + finding + "\n";
}

// False when the frequency is refused: what follows from it is not checked.
bool CheckFrequencyOf(JobCheck& c, const std::string& frequency, std::uint8_t& kind) {
  switch (JudgeFrequency(frequency, kind)) {
    case FrequencyVerdict::kNoKeyword:
      AddError(c, "frequency " + Quoted(c.job.frequency.View()) + " is not a known frequency");
      return false;
    case FrequencyVerdict::kNoCount:
      AddError(c, "frequency " + Quoted(c.job.frequency.View()) + " has no count");
      return false;
    case FrequencyVerdict::kSound: break;
  }
  return kind != 0;
}

void CheckWindowOf(JobCheck& c) {
  const std::string start = FormText(c.job.startTime);
  const std::string end = FormText(c.job.endTime);
  bool sound = true;
  if (JudgeTime(start.substr(0, 2), start.substr(2, 2)) != TimeVerdict::kSound) {
    AddError(c, "start time " + Quoted(c.job.startTime.View()) + " is not a time");
    sound = false;
  }
  if (JudgeTime(end.substr(0, 2), end.substr(2, 2)) != TimeVerdict::kSound) {
    AddError(c, "end time " + Quoted(c.job.endTime.View()) + " is not a time");
    sound = false;
  }
  if (sound &&
      StartsAfterEnd(start.substr(0, 2), start.substr(2, 2), end.substr(0, 2), end.substr(2, 2))) {
    AddError(c, "start time " + ClockText(start) + " is after end time " + ClockText(end));
  }
}

void CheckDaysOf(JobCheck& c, const std::string& frequency, bool frequencySound) {
  const std::uint8_t days = c.job.dayMask & static_cast<std::uint8_t>(~kNoDayBit);
  if (frequencySound && PicksDays(frequency) && ChosenDays(days) != days) {
    AddError(c, "no weekday chosen, which a job of this frequency needs");
  }
  if (c.job.dayMask & kNoDayBit) {
    AddError(
        c, "weekday byte " + std::to_string(c.job.dayMask) + " has bit 7 set, which names no day");
  }
}

void CheckNextRunOf(JobCheck& c) {
  const std::string date = FormText(c.job.nextRunDate);
  const std::string time = FormText(c.job.nextRunTime);
  CalendarState calendar;
  const DayNumber day = NextRunDay(calendar, date);
  if (day == 0)
    AddError(c, "next-run date " + Quoted(c.job.nextRunDate.View()) + " is not a real date");
  const bool timeSound =
      JudgeTime(time.substr(0, 2), time.substr(2, 2), time.substr(4, 2)) == TimeVerdict::kSound;
  if (!timeSound)
    AddError(c, "next-run time " + Quoted(c.job.nextRunTime.View()) + " is not a time");
  if (day == 0 || !timeSound) return;
  const std::string clock = time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
  if (DayIsPast(day, c.clock) || TimeIsPastToday(date, clock, c.clock)) {
    AddWarning(c, "next run " + MomentText(date, time) + " is in the past");
  }
}

// The form's checks, in the order of its fields, on the texts as the form
// would hold them.
void CheckJob(JobCheck& c) {
  const std::string frequency = FormText(c.job.frequency);
  std::uint8_t kind = 0;
  const bool frequencySound = CheckFrequencyOf(c, frequency, kind);
  if (frequencySound && FrequencyRuleOf(kind).opensWindow) CheckWindowOf(c);
  CheckDaysOf(c, frequency, frequencySound);
  CheckNextRunOf(c);
  if (!CommandFileExists(c.platform, c.job.commandPath.View())) {
    AddWarning(c, "command file " + Quoted(TrimBlanks(c.job.commandPath.View())) + " not found");
  }
}

// The clock as the form reads it: today MMDDYY and its day number, the time.
struct CheckClockTexts {
  ShortString<6> today;
  ShortString<8> now;
};

CheckClock ReadClockForCheck(Platform& platform, CheckClockTexts& texts) {
  Console console(platform);
  CalendarState calendar;
  DayNumber todayNumber = 0;
  ReadCheckClock(console, calendar, texts.today, texts.now, todayNumber);
  return {texts.today.View(), todayNumber, texts.now.View()};
}

}  // namespace

// A backslash is doubled only where it would start what reads as an escape
// (before an x, a backslash or an escaped byte), so that DOS paths stay as
// they are written and a text \x01 is still no escape of a byte.
std::string VisibleText(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (IsControl(c)) {
      out += "\\x" + Hex2(c);
    } else if (c == '\\') {
      out += '\\';
      if (i + 1 < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[i + 1]);
        if (next == 'x' || next == '\\' || IsControl(next)) out += '\\';
      }
    } else {
      AppendUtf8(out, Cp437ToUnicode(c));
    }
  }
  return out;
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (IsControl(c)) {
      out += "\\u00" + Hex2(c);
    } else {
      AppendUtf8(out, Cp437ToUnicode(c));
    }
  }
  return out + "\"";
}

int ListSchedule(Platform& platform, bool json) {
  JobFile file;
  std::string path;
  if (!ReadSchedule(platform, file, path, "list")) return 1;
  TellTrailingBytes(platform, file, path);
  return WriteResult(platform, json ? JsonText(file) : TableText(file), 0);
}

int CheckSchedule(Platform& platform) {
  JobFile file;
  std::string path;
  if (!ReadSchedule(platform, file, path, "check")) return 1;
  CheckClockTexts texts;
  const CheckClock clock = ReadClockForCheck(platform, texts);

  std::string findings;
  bool errors = false;
  const std::size_t count = JobFileRecordCount(file);
  for (std::size_t i = 0; i < count; ++i) {
    const JobRecord job = JobFileRecord(file, i);
    JobCheck c{platform,
               clock,
               job,
               "JOBS.CMD job " + std::to_string(i + 1) + " " +
                   Quoted(TrimBlanks(job.description.View())) + ": ",
               findings,
               errors};
    CheckJob(c);
  }
  if (!file.trailing.empty()) {
    findings += "JOBS.CMD job " + std::to_string(count + 1) + ": only " +
                std::to_string(file.trailing.size()) + " of 123 bytes, not a whole job\n";
    errors = true;
  }
  return WriteResult(platform, findings, errors ? 1 : 0);
}

}  // namespace quirn
