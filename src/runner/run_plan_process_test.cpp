// runquirn --plan against runquirn --once itself: under faketime, scans over
// whole days, the six changes of daylight saving time of the runner's tests
// among them, must log exactly the runs and missed slots the plan gave
// beforehand. A day of scans every minute is 1440 programs, so most days
// are scanned at every minute the plan names and the minute before each,
// the minutes around the change of the clock and random others: a run or a
// miss that the plan left out or put late shows at the first of those scans
// after its slot, one it put early shows as nothing at its minute. One day
// is scanned at every minute all the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runner/faketime_test_support.h"
#include "schedule/job_record_test_support.h"
#include "schedule/run_plan.h"
#include "schedule/zone_test_support.h"
#include "testing/process_runner.h"
#include "testing/scratch_folder.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::RecordBytes;
using testing::RecordText;

using testing::ZoneScope;

// Under the sanitizers a scan takes several times as long: the day scanned
// every minute is scanned as the others are there, and every minute in the
// plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct PlanDay {
  const char* zone;
  const char* day;  // YYYY-MM-DD, scanned from its 00:00 to the next day's
  bool everyMinute;
};

std::ostream& operator<<(std::ostream& out, const PlanDay& d) {
  return out << d.zone << " " << d.day << (d.everyMinute ? " every minute" : "");
}

// "2026-03-29" and "MMDDYY" of the day `offset` days on.
std::string StoredDate(const WallClock& day, int offset) {
  const WallClock t = AddSeconds(day, offset * 86400);
  char text[8];
  std::snprintf(text, sizeof text, "%02d%02d%02d", t.month, t.day, t.year % 100);
  return text;
}

RecordText Job(const std::string& description, const std::string& frequency,
               const std::string& window, std::uint8_t mask, const std::string& nextDate,
               const std::string& nextTime) {
  RecordText r{.description = description,
               .frequency = frequency,
               .nextRunDate = nextDate,
               .nextRunTime = nextTime,
               .commandPath = "C:\\JOBS\\DONE.SH",
               .dayMask = mask};
  if (!window.empty()) {
    r.startTime = window.substr(0, 4);
    r.endTime = window.substr(5, 4);
  }
  return r;
}

// Jobs through the small hours, where the clocks change, and around the
// day: every kind of grid, a slot inside each skipped hour, runs late,
// missed for the weekday and for the window. Every day of the table is a
// Sunday.
std::vector<RecordText> DayJobs(const WallClock& day) {
  const std::string today = StoredDate(day, 0);
  return {
      Job("QUARTER HOURS", "\xAC HOURS", "0000-0400", 127, today, "000000"),
      Job("NIGHTLY 0130", "DAILY", "", 127, today, "013000"),
      Job("NIGHTLY 0230", "DAILY", "", 127, today, "023000"),
      Job("ONCE 0145", "SINGLE RUN", "", 0, today, "014500"),
      Job("HALF HOURS", "\xAB HOURS", "0100-0300", 127, today, "010000"),
      Job("WEEKDAYS HOURLY", "HOURLY", "", 31, today, "100000"),
      Job("WINDOW 2 HOURS", "2 HOURS", "0800-1700", 31, today, "080000"),
      Job("LATE", "DAILY", "", 127, StoredDate(day, -3), "230000"),
      Job("BEFORE WINDOW", "HOURLY", "0500-0600", 127, today, "043000"),
      Job("THREE AND A HALF", "3\xAB HOURS", "", 127, today, "003000"),
      Job("TWO DAYS", "2 DAYS", "", 0, StoredDate(day, -1), "021500"),
      Job("MONTHLY", "MONTHLY", "", 0, today, "120000"),
      Job("AT 0230 30S", "DAILY", "", 127, today, "023030"),
  };
}

class PlanFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveFaketimeLibrary()) GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_TRUE(clock_.Ready());
    fs::create_directory(folder_.PathOf("JOBS"));
    std::ofstream(folder_.PathOf("JOBS/DONE.SH")) << "#!/bin/sh\nexit 0\n";
    ::chmod(folder_.PathOf("JOBS/DONE.SH").c_str(), 0755);
    ::chmod(folder_.Path().c_str(), 0755);
  }

  ProcessResult Runquirn(std::vector<std::string> args, std::time_t when) {
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"QUIRN", folder_.Path()},
        {"QUIRN_DRIVE_C", folder_.Path()},
        {"QUIRN_MAX_MINUTES", std::nullopt},
        {"QUIRN_BATCH", std::nullopt},
        {"TZ", zone_},
        {"FAKETIME_FMT", "%s"}};
    for (auto& setting : clock_.Environment("@" + std::to_string(when))) {
      env.push_back(std::move(setting));
    }
    return testing::RunProcess({.program = testing::QuirnProgram("runquirn"),
                                .args = std::move(args),
                                .folder = folder_.Path(),
                                .environment = std::move(env)});
  }

  std::string Read(const std::string& name) const {
    return fs::exists(folder_.PathOf(name)) ? testing::ReadWholeFile(folder_.PathOf(name))
                                            : std::string();
  }

  // The scans' lines of QRN.LOG as the plan words them: "2026-03-29 02:00
  // job 3 run", "... job 8 missed: outside its window 05:00-06:00"; any
  // other line of a job as it stands, so that it cannot pass unseen.
  std::vector<std::string> ScannedLines() const {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> lines;
    std::istringstream log(Read("QRN.LOG"));
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "29-Mar-26 02:00:00 - runquirn : job 3 (NAME) started, process ..."
      const std::size_t said = line.find(" - runquirn : ");
      if (said == std::string::npos) {
        lines.push_back("unexpected: " + line);
        continue;
      }
      // "4-Jan-27  12:49:02" or "29-Mar-26 02:00:00"
      int day = 0, year = 0, hour = 0, minute = 0;
      char name[4] = {};
      int month = 0;
      if (std::sscanf(line.c_str(), "%d-%3s-%d %d:%d", &day, name, &year, &hour, &minute) == 5) {
        for (int m = 0; m < 12; ++m) {
          if (std::strcmp(name, kMonths[m]) == 0) month = m + 1;
        }
      }
      char stamp[40];
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d", 2000 + year, month, day, hour,
                    minute);
      const std::string text = line.substr(said + std::strlen(" - runquirn : "));
      const std::size_t open = text.find(" (");
      const std::size_t close = text.find(") ");
      // The jobs the limit holds back show where they start.
      if (text.find(" for a later scan: at most ") != std::string::npos) continue;
      if (!text.starts_with("job ") || open == std::string::npos || close == std::string::npos) {
        lines.push_back("unexpected: " + line);
        continue;
      }
      const std::string job = text.substr(0, open);
      const std::string what = text.substr(close + 2);
      if (what.starts_with("ended,")) continue;
      if (what.starts_with("started,")) {
        lines.push_back(std::string(stamp) + " " + job + " run");
      } else if (what.starts_with("missed: ")) {
        lines.push_back(std::string(stamp) + " " + job + " " +
                        what.substr(0, what.rfind("; next run ")));
      } else {
        lines.push_back("unexpected: " + line);
      }
    }
    return lines;
  }

  void WriteSchedule(const std::string& bytes, mode_t mode = 0644) const {
    std::ofstream(folder_.PathOf("JOBS.CMD"), std::ios::binary) << bytes;
    ::chmod(folder_.PathOf("JOBS.CMD").c_str(), mode);
  }

  std::string zone_ = "UTC";
  testing::FaketimeShare clock_;
  testing::ScratchFolder folder_{"plan"};
};

class PlanAgainstScans : public PlanFolder, public ::testing::WithParamInterface<PlanDay> {
 protected:
  void SetUp() override {
    zone_ = GetParam().zone;
    PlanFolder::SetUp();
  }
};

// The keepers of one scan log their starts side by side, in no set order:
// the lines of each minute in the order of their text.
std::vector<std::string> ByMinute(std::vector<std::string> lines) {
  for (std::size_t begin = 0; begin < lines.size();) {
    std::size_t end = begin + 1;
    while (end < lines.size() && lines[end].compare(0, 16, lines[begin], 0, 16) == 0) ++end;
    std::sort(lines.begin() + static_cast<std::ptrdiff_t>(begin),
              lines.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return lines;
}

std::string PlanLine(const PlannedRun& run) {
  std::string line = FormatWallClock(run.time).substr(0, 16) + " job " + std::to_string(run.job);
  if (run.verdict == RunVerdict::kRun)
    return line + " run" + (run.reason.empty() ? "" : " (" + run.reason + ")");
  return line + " missed: " + run.reason;
}

// --plan's text, "2026-03-29 02:00  job 3  NAME  run", as the lines above.
std::vector<std::string> PlanTextLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t job = line.find("  job ");
    const std::size_t name = line.find("  ", job + 6);
    const std::size_t verdict = line.find("  ", name + 2);
    if (job == std::string::npos || name == std::string::npos || verdict == std::string::npos) {
      lines.push_back("unexpected: " + line);
      continue;
    }
    lines.push_back(line.substr(0, job) + " " + line.substr(job + 2, name - job - 2) + " " +
                    line.substr(verdict + 2));
  }
  return lines;
}

TEST_P(PlanAgainstScans, ScansLogWhatThePlanSaid) {
  const PlanDay& d = GetParam();
  ZoneScope zone(d.zone);
  const WallClock day = *ParseWallClock(std::string(d.day) + " 00:00:00");
  const WallClock next = AddSeconds(day, 86400);
  std::string schedule;
  std::vector<JobRecord> records;
  for (const RecordText& job : DayJobs(day)) {
    const std::string bytes = RecordBytes(job);
    schedule += bytes;
    JobRecord record;
    std::memcpy(&record, bytes.data(), sizeof record);
    records.push_back(record);
  }
  WriteSchedule(schedule);

  // The plan, from the program and from its function, which also gives the
  // instants; it writes nothing.
  const std::time_t from = FirstScanAtOrAfter(day);
  const std::time_t to = FirstScanAtOrAfter(next);
  std::vector<PlannedRun> plan;
  PlanRunsBetween(records, from, to, [&](const PlannedRun& run) { plan.push_back(run); });
  std::vector<std::string> expected;
  for (const PlannedRun& run : plan) expected.push_back(PlanLine(run));
  ASSERT_GT(expected.size(), 30u);
  const ProcessResult shown =
      Runquirn({"--plan", "--from", FormatWallClock(day), "--to", FormatWallClock(next)}, from);
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(PlanTextLines(shown.out), expected);
  EXPECT_EQ(Read("JOBS.CMD"), schedule);
  EXPECT_FALSE(fs::exists(folder_.PathOf("QRN.LOG")));
  EXPECT_FALSE(fs::exists(folder_.PathOf("RUNS")));

  std::set<std::time_t> scans;
  if (d.everyMinute && !kSanitized) {
    for (std::time_t t = from; t < to; t += 60) scans.insert(t);
  } else {
    for (const PlannedRun& run : plan) {
      scans.insert(run.instant);
      if (run.instant > from) scans.insert(run.instant - 60);
    }
    std::tm previous{};
    for (std::time_t t = from; t < to; t += 60) {
      std::tm local{};
      localtime_r(&t, &local);
      if (t > from && local.tm_gmtoff != previous.tm_gmtoff) {
        for (std::time_t near = t - 120; near <= t + 120; near += 60) {
          if (near >= from && near < to) scans.insert(near);
        }
      }
      previous = local;
    }
    std::mt19937 random(static_cast<unsigned>(from));
    for (int i = 0; i < 24; ++i) {
      scans.insert(from + 60 * static_cast<std::time_t>(random() % ((to - from) / 60)));
    }
  }
  for (const std::time_t t : scans) {
    const ProcessResult r = Runquirn({"--once", "--wait"}, t);
    ASSERT_EQ(r.code, 0) << "the scan at " << t << ": " << r.err;
  }
  EXPECT_EQ(ByMinute(ScannedLines()), ByMinute(expected));
}

// 21 December 2026 is a Monday.
constexpr std::time_t kMondayNoon = 1797854400;  // 2026-12-21 12:00:00 UTC

TEST_F(PlanFolder, ShowsTheWeekAheadAsTextAndAsJson) {
  RecordText backup = Job("Nightly backup", "DAILY", "", 31, "122126", "020000");
  RecordText odd = Job("\"Quoted\" \\ caf\x82", "HOURLY", "0800-0900", 31, "122126", "063000");
  RecordText bad = Job("BAD", "EVERY DAY", "", 127, "122126", "020000");
  WriteSchedule(RecordBytes(backup) + RecordBytes(odd) + RecordBytes(bad));
  // It takes no lock: a writer holding the schedule's lock does not hold it up.
  const int lock = ::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const ProcessResult text =
      Runquirn({"--plan", "--from", "2026-12-24 00:00:00", "--to", "2026-12-26 09:00:00"}, 0);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(
      text.out,
      "2026-12-24 00:00  job 1  Nightly backup  run\n"
      "2026-12-24 00:00  job 2  \"Quoted\" \\ caf\u00e9  missed: outside its window 08:00-09:00\n"
      "2026-12-24 02:00  job 1  Nightly backup  run\n"
      "2026-12-24 08:00  job 2  \"Quoted\" \\ caf\u00e9  run\n"
      "2026-12-24 09:00  job 2  \"Quoted\" \\ caf\u00e9  run\n"
      "2026-12-25 02:00  job 1  Nightly backup  run\n"
      "2026-12-25 08:00  job 2  \"Quoted\" \\ caf\u00e9  run\n"
      "2026-12-25 09:00  job 2  \"Quoted\" \\ caf\u00e9  run\n");
  EXPECT_EQ(text.err, "");
  ::close(lock);
  // Now is the default start, and a week on the default end.
  const ProcessResult json = Runquirn({"--plan", "--json"}, kMondayNoon);
  EXPECT_EQ(json.code, 0) << json.err;
  const std::string first =
      "[\n  {\"time\": \"2026-12-21T12:00:00\", \"job\": 1, \"description\": \"Nightly backup\", "
      "\"verdict\": \"run\", \"reason\": null},\n  {\"time\": \"2026-12-21T12:00:00\", \"job\": 2, "
      "\"description\": \"\\\"Quoted\\\" \\\\ caf\u00e9\", \"verdict\": \"missed\", \"reason\": \"outside "
      "its window 08:00-09:00\"},\n  {\"time\": \"2026-12-22T02:00:00\",";
  EXPECT_EQ(json.out.substr(0, first.size()), first);
  EXPECT_TRUE(json.out.ends_with(
      "{\"time\": \"2026-12-28T09:00:00\", \"job\": 2, \"description\": \"\\\"Quoted\\\" \\\\ "
      "caf\u00e9\", \"verdict\": \"run\", \"reason\": null}\n]\n"))
      << json.out;
  EXPECT_FALSE(fs::exists(folder_.PathOf("QRN.LOG")));
  EXPECT_FALSE(fs::exists(folder_.PathOf("RUNS")));
}

// --max-jobs: a scan starts at most so many, the earliest due first, and the
// plan says when each of the others starts.
TEST_F(PlanFolder, FollowsTheLimitOfJobsAScanStarts) {
  std::string schedule;
  for (int i = 0; i < 5; ++i) {
    schedule += RecordBytes(Job("HOURLY " + std::to_string(i), "HOURLY", "", 127, "122126",
                                i < 3 ? "120000" : "114500"));
  }
  schedule += RecordBytes(Job("QUARTERS", "\xAC HOURS", "", 127, "122126", "120100"));
  WriteSchedule(schedule);
  const ProcessResult shown = Runquirn(
      {"--plan", "--from", "2026-12-21 12:00:00", "--to", "2026-12-21 13:05:00", "--max-jobs", "2"},
      kMondayNoon);
  ASSERT_EQ(shown.code, 0) << shown.err;
  const std::vector<std::string> expected = PlanTextLines(shown.out);
  EXPECT_EQ(expected.front(), "2026-12-21 12:00 job 4 run");
  for (std::time_t t = kMondayNoon; t < kMondayNoon + 65 * 60; t += 60) {
    const ProcessResult r = Runquirn({"--once", "--wait", "--max-jobs", "2"}, t);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(ByMinute(ScannedLines()), ByMinute(expected));
}

TEST_F(PlanFolder, NoScheduleNoPlanAndAnUnreadableOrRefusedOneIsTold) {
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"--plan"};
    if (json) args.push_back("--json");
    const ProcessResult r = Runquirn(args, kMondayNoon);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, json ? "[]\n" : "");
  }
  fs::create_directory(folder_.PathOf("JOBS.CMD"));
  const ProcessResult folder = Runquirn({"--plan"}, kMondayNoon);
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.out, "");
  EXPECT_NE(folder.err.find("JOBS.CMD: is a folder"), std::string::npos) << folder.err;
  fs::remove(folder_.PathOf("JOBS.CMD"));
  WriteSchedule(RecordBytes(Job("JOB", "DAILY", "", 127, "122126", "020000")), 0666);
  const ProcessResult r = Runquirn({"--plan"}, kMondayNoon);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("JOBS.CMD: refused: writable by others; the scans run none of its jobs"),
            std::string::npos)
      << r.err;
}

TEST_F(PlanFolder, RefusesWhatItCannotPlan) {
  const std::vector<std::string> cases[] = {
      {"--plan", "--from", "2026-12-24"},
      {"--plan", "--from"},
      {"--plan", "--to", "2026-02-30 00:00:00"},
      {"--plan", "--from", "2026-12-24 00:00:00", "--to", "2026-12-24 00:00:00"},
      {"--plan", "--to", "2026-12-20 00:00:00"},
      {"--plan", "--once"},
      {"--due", "--plan"},
      {"--plan", "--status"},
      {"--plan", "--max-jobs", "0"},
      {"--run", "1", "--plan"},
      {"--plan", "--nonsense"},
      {"--plan", "word"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    const ProcessResult r = Runquirn(args, kMondayNoon);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: runquirn"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(DaylightSavingDays, PlanAgainstScans,
                         ::testing::Values(PlanDay{"Europe/London", "2026-03-29", true},
                                           PlanDay{"Europe/London", "2026-10-25", false},
                                           PlanDay{"America/New_York", "2026-03-08", false},
                                           PlanDay{"America/New_York", "2026-11-01", false},
                                           PlanDay{"Australia/Sydney", "2026-10-04", false},
                                           PlanDay{"Australia/Sydney", "2026-04-05", false},
                                           PlanDay{"UTC", "2026-12-27", false}));

}  // namespace
}  // namespace quirn
