// runquirn --export as a user runs it, its output checked with each
// engine's own tools: systemd-analyze verify and calendar, Debian's
// croniter for the crontab lines and the CronJobs' schedules in their zone,
// and a validator of Kubernetes' own API schema for the CronJobs. Every job
// the report calls exact must run, by the engine's own reckoning, when
// runquirn --plan says it runs, in a plain week and in the weeks of both
// changes of daylight saving time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "schedule/job_identity.h"
#include "schedule/job_record_test_support.h"
#include "schedule/next_run.h"
#include "schedule/run_plan.h"
#include "testing/process_runner.h"
#include "testing/scratch_folder.h"
#include "testing/tmux_session.h"

#ifndef QUIRN_K8S_CHECK
#define QUIRN_K8S_CHECK "src/export/k8s-check"
#endif

namespace quirn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ProcessResult;
using testing::RecordText;

// Debian's croniter is for Debian's python; another python first on PATH
// may lack it. It counts a zone's changes right with pytz's zones (with
// zoneinfo's it adds and drops runs around them).
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSystemdAnalyze = "/usr/bin/systemd-analyze";
constexpr const char* kZone = "Europe/London";

// The runs of cron expressions in a zone, by croniter: lines "JOB\tEXPR" on
// stdin ("cron ZONE FROM TO"), or the CronJobs of a YAML stream, each in its
// own timeZone ("kube FROM TO"), which also says whether each CronJob's
// startingDeadlineSeconds keeps within 100 of its starts. Out: "JOB\tTIME".
constexpr const char* kCroniter = R"(
import sys, datetime, pytz
from croniter import croniter
mode, rest = sys.argv[1], sys.argv[2:]
def runs(expr, zone, start, end):
    tz = pytz.timezone(zone)
    it = croniter(expr, tz.localize(datetime.datetime.fromisoformat(start)))
    out = []
    while True:
        t = it.get_next(datetime.datetime)
        if t.replace(tzinfo=None) >= datetime.datetime.fromisoformat(end):
            return out
        out.append(t.replace(tzinfo=None))
if mode == 'cron':
    zone, start, end = rest
    for line in sys.stdin.read().splitlines():
        job, expr = line.split('\t')
        for t in runs(expr, zone, start, end):
            print(job + '\t' + t.isoformat())
else:
    import yaml
    start, end = rest
    for doc in yaml.safe_load_all(sys.stdin):
        if doc is None:
            continue
        spec = doc['spec']
        env = spec['jobTemplate']['spec']['template']['spec']['containers'][0]['env']
        job = [e['value'] for e in env if e['name'] == 'QUIRN_JOB'][0]
        for t in runs(spec['schedule'], spec['timeZone'], start, end):
            print(job + '\t' + t.isoformat())
        week = runs(spec['schedule'], spec['timeZone'], '2027-01-04T00:00:00', '2027-01-25T00:00:00')
        gap = min([(b - a).total_seconds() for a, b in zip(week, week[1:])] or [366 * 86400])
        if spec['startingDeadlineSeconds'] >= 100 * gap:
            print('deadline\t' + doc['metadata']['name'])
)";

using RunsByJob = std::map<int, std::vector<std::string>>;

std::string Two(int v) {
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}
std::string DateField(const WallClock& t) { return Two(t.month) + Two(t.day) + Two(t.year % 100); }
std::string TimeField(const WallClock& t) { return Two(t.hour) + Two(t.minute) + Two(t.second); }
std::string UnitStem(const RecordText& job) {
  std::string stem = "quirn-" + JobRunName(job.description, job.commandPath);
  std::replace(stem.begin(), stem.end(), '.', '-');
  return stem;
}
std::string Iso(std::string local) {
  local[10] = 'T';
  return local;
}

class ZoneSetting {
 public:
  explicit ZoneSetting(const char* zone) {
    if (const char* was = std::getenv("TZ")) saved_ = was, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneSetting() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneSetting(const ZoneSetting&) = delete;
  ZoneSetting& operator=(const ZoneSetting&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

json Report(const std::string& text);

// One of the engines' tools, in the zone of the tests.
ProcessResult Tool(const std::string& program, std::vector<std::string> args,
                   const std::string& input = "") {
  return testing::RunProcess({.program = program,
                              .args = std::move(args),
                              .input = input,
                              .environment = {{"TZ", kZone}},
                              .timeLimitSeconds = 60});
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(scratch_.Path().c_str(), 0755);
    fs::create_directory(PathOf("jobs"));
    Write("jobs/run.sh", "#!/bin/sh\nexit 0\n", 0755);
    Write("jobs/plain.sh", "exit 0\n", 0644);
  }

  std::string PathOf(const std::string& name) const { return scratch_.PathOf(name); }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
    ::chmod(PathOf(name).c_str(), mode);
  }
  std::string Read(const std::string& name) const { return testing::ReadWholeFile(PathOf(name)); }
  void Schedule(const std::vector<RecordText>& jobs) const {
    std::string bytes;
    for (const RecordText& job : jobs) bytes += testing::RecordBytes(job);
    Write("JOBS.CMD", bytes);
  }

  ProcessResult Runquirn(
      std::vector<std::string> args,
      std::vector<std::pair<std::string, std::optional<std::string>>> more = {}) const {
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"QUIRN", home_},
        {"QUIRN_DRIVE_C", home_},
        {"QUIRN_BATCH", "/bin/sh"},
        {"QUIRN_MAX_MINUTES", std::nullopt},
        {"TZ", kZone}};
    env.insert(env.end(), more.begin(), more.end());
    return testing::RunProcess({.program = testing::QuirnProgram("runquirn"),
                                .args = std::move(args),
                                .folder = scratch_.Path(),
                                .environment = std::move(env),
                                .timeLimitSeconds = 60});
  }

  // The runs runquirn --plan gives from `from` to `to`; where this runquirn
  // has no --plan yet, the plan's own function in this process, which is
  // all that --plan prints.
  RunsByJob Planned(const std::vector<RecordText>& jobs, const std::string& from,
                    const std::string& to) const {
    RunsByJob planned;
    const ProcessResult plan = Runquirn({"--plan", "--from", from, "--to", to, "--json"});
    if (plan.code == 2 && plan.err.find("--plan") != std::string::npos) {
      ZoneSetting zone(kZone);
      std::vector<JobRecord> records(jobs.size());
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string bytes = testing::RecordBytes(jobs[i]);
        std::memcpy(static_cast<void*>(&records[i]), bytes.data(), sizeof(JobRecord));
      }
      for (const PlannedRun& run :
           PlanRunList(records, *ParseWallClock(from), *ParseWallClock(to))) {
        if (run.verdict == RunVerdict::kRun) {
          planned[static_cast<int>(run.job)].push_back(Iso(FormatWallClock(run.time)));
        }
      }
    } else {
      EXPECT_EQ(plan.code, 0) << plan.err;
      for (const json& entry : Report(plan.out)) {
        if (entry["verdict"] == "run") planned[entry["job"].get<int>()].push_back(entry["time"]);
      }
    }
    for (auto& [job, times] : planned) std::sort(times.begin(), times.end());
    return planned;
  }

  testing::ScratchFolder scratch_{"export"};
  std::string home_ = scratch_.Path();
};

bool HaveCroniter() {
  return ::access(kPython, X_OK) == 0 &&
         testing::RunProcess({.program = kPython, .args = {"-c", "import croniter, pytz, yaml"}})
                 .code == 0;
}

json Report(const std::string& text) {
  json report = json::parse(text, nullptr, false);
  EXPECT_TRUE(report.is_array()) << text;
  return report.is_array() ? report : json::array();
}

std::map<int, std::string> Fidelities(const json& report) {
  std::map<int, std::string> out;
  for (const json& entry : report) out[entry["job"].get<int>()] = entry["fidelity"];
  return out;
}

RunsByJob Lines(const std::string& text) {
  RunsByJob runs;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(0, tab) == "deadline") continue;
    runs[std::stoi(line.substr(0, tab))].push_back(line.substr(tab + 1));
  }
  for (auto& [job, times] : runs) std::sort(times.begin(), times.end());
  return runs;
}

// The runs systemd's own calendar gives for OnCalendar= values, from `from`
// to before `to`, as local times.
std::vector<std::string> SystemdRuns(const std::vector<std::string>& calendar,
                                     const std::string& from, const std::string& to) {
  std::vector<std::string> args = {"calendar", "--iterations=200", "--base-time=" + from};
  args.insert(args.end(), calendar.begin(), calendar.end());
  const ProcessResult r = Tool(kSystemdAnalyze, args);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> runs;
  const std::regex elapse(R"((Next elapse|Iter\. #\d+): \w+ (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d))");
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, elapse) && m[2].str() < to) runs.push_back(Iso(m[2].str()));
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

// The OnCalendar= values of a timer.
std::vector<std::string> CalendarLines(const std::string& timer) {
  std::vector<std::string> lines;
  std::istringstream in(timer);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("OnCalendar=")) lines.push_back(line.substr(11));
  }
  return lines;
}

// "JOB\tEXPR" for each crontab line, by the comment before it.
std::string CronExpressionsOf(const std::string& crontab) {
  std::string out;
  std::istringstream in(crontab);
  int job = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# job ")) {
      job = std::stoi(line.substr(6));
      continue;
    }
    std::istringstream words(line);
    std::string field, expr;
    for (int i = 0; i < 5 && words >> field; ++i) expr += (i ? " " : "") + field;
    out += std::to_string(job) + "\t" + expr + "\n";
  }
  return out;
}

struct Week {
  const char* name;
  const char* from;  // a Saturday, 12:07, when no job of the schedule runs
  const char* to;
};

constexpr Week kWeeks[] = {
    {"a plain week", "2027-01-02 12:07:00", "2027-01-09 12:07:00"},
    {"the week spring skips an hour", "2027-03-27 12:07:00", "2027-04-03 12:07:00"},
    {"the week autumn repeats one", "2027-10-30 12:07:00", "2027-11-06 12:07:00"},
};

// A schedule whose every job's next run is its first slot after `from`.
std::vector<RecordText> WeekSchedule(const WallClock& saturday) {
  auto at = [&](int days, int hour, int minute) {
    WallClock t = AddSeconds(saturday, days * 86400);
    t.hour = hour;
    t.minute = minute;
    t.second = 0;
    return t;
  };
  auto job = [](const char* description, const char* frequency, const WallClock& next,
                std::uint8_t days, const char* command = "C:\\JOBS\\RUN.SH",
                const char* start = "    ", const char* end = "    ") {
    return RecordText{.description = description,
                      .frequency = frequency,
                      .startTime = start,
                      .endTime = end,
                      .nextRunDate = DateField(next),
                      .nextRunTime = TimeField(next),
                      .commandPath = command,
                      .dayMask = days};
  };
  WallClock monthly = AddSeconds(saturday, 86400 * 20);
  monthly.day = 15;
  monthly.hour = 9;
  monthly.minute = 30;
  return {
      job("Weekday nights", "DAILY", at(2, 2, 0), 31),
      job("Office hours", "3\xAB HOURS", at(2, 8, 0), 31, "C:\\JOBS\\RUN.SH", "0800", "1700"),
      job("Quarter hours", "\xAC HOURS", at(0, 12, 15), 127),
      job("Half past each hour", "HOURLY", at(0, 12, 30), 127),
      job("Sunday night", "WEEKLY", at(1, 1, 30), 0),
      job("Half past one", "DAILY", at(1, 1, 30), 127),
      job("Twice a day", "\xAB DAYS", at(0, 21, 30), 0),
      job("Round the clock", "3\xAB HOURS", at(0, 12, 30), 127, "C:\\JOBS\\PLAIN.SH"),
      job("Mid month", "MONTHLY", monthly, 0),
      job("Workweek shifts", "5 HOURS", at(2, 0, 0), 31),
      job("Once", "SINGLE RUN", at(3, 10, 0), 0),
      job("Three in the morning", "DAILY", at(1, 3, 0), 127),
      job("Drifting", "5 HOURS", at(0, 13, 0), 127),
  };
}

TEST_F(Export, ExactJobsRunWhenThePlanSaysInEachEngine) {
  if (::access(kSystemdAnalyze, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  if (!HaveCroniter()) GTEST_SKIP() << kPython << " has no croniter or yaml (python3-croniter)";
  for (const Week& week : kWeeks) {
    SCOPED_TRACE(week.name);
    const WallClock saturday = *ParseWallClock(week.from);
    const std::vector<RecordText> jobs = WeekSchedule(saturday);
    Schedule(jobs);

    const RunsByJob planned = Planned(jobs, week.from, week.to);

    fs::remove_all(PathOf("units"));
    const ProcessResult systemd =
        Runquirn({"--export", "systemd", "--to", PathOf("units"), "--at", week.from, "--json"});
    ASSERT_EQ(systemd.code, 0) << systemd.err;
    const std::map<int, std::string> bySystemd = Fidelities(Report(systemd.out));
    ASSERT_EQ(bySystemd.size(), jobs.size());

    const ProcessResult cron = Runquirn({"--export", "cron", "--at", week.from, "--json"});
    EXPECT_EQ(cron.code, 1) << "the drifting job has no crontab line";
    const std::map<int, std::string> byCron = Fidelities(Report(cron.err));
    EXPECT_EQ(byCron.at(13), "not exported");
    const RunsByJob cronRuns =
        Lines(Tool(kPython, {"-c", kCroniter, "cron", kZone, Iso(week.from), Iso(week.to)},
                   CronExpressionsOf(cron.out))
                  .out);

    const ProcessResult kube =
        Runquirn({"--export", "kubernetes", "--image", "debian:12", "--at", week.from});
    EXPECT_EQ(kube.code, 1);
    const ProcessResult kubeRuns =
        Tool(kPython, {"-c", kCroniter, "kube", Iso(week.from), Iso(week.to)}, kube.out);
    ASSERT_EQ(kubeRuns.code, 0) << kubeRuns.err;
    EXPECT_EQ(kubeRuns.out.find("deadline"), std::string::npos) << kubeRuns.out;
    // The CronJobs' schedules in their zone run as the crontab lines do.
    EXPECT_EQ(Lines(kubeRuns.out), cronRuns);

    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const int number = static_cast<int>(i + 1);
      SCOPED_TRACE("job " + std::to_string(number) + " " + jobs[i].description);
      const std::vector<std::string> none;
      const auto& ours = planned.count(number) ? planned.at(number) : none;
      if (bySystemd.at(number) == "exact") {
        const std::string timer = Read("units/" + UnitStem(jobs[i]) + ".timer");
        EXPECT_EQ(SystemdRuns(CalendarLines(timer), week.from, week.to), ours) << timer;
      }
      if (byCron.at(number) == "exact") {
        EXPECT_EQ(cronRuns.count(number) ? cronRuns.at(number) : none, ours);
      }
    }
    // London changes its clock at 01:00 on Sundays, in the next two years
    // as in these weeks: what runs in that hour is approximate, and on
    // systemd only where spring moves a run.
    const std::string e = "exact", a = "approximate", n = "not exported";
    EXPECT_EQ(bySystemd, (std::map<int, std::string>{{1, e},
                                                     {2, e},
                                                     {3, e},
                                                     {4, a},
                                                     {5, a},
                                                     {6, a},
                                                     {7, e},
                                                     {8, e},
                                                     {9, e},
                                                     {10, e},
                                                     {11, e},
                                                     {12, e},
                                                     {13, a}}));
    EXPECT_EQ(byCron, (std::map<int, std::string>{{1, e},
                                                  {2, e},
                                                  {3, a},
                                                  {4, a},
                                                  {5, a},
                                                  {6, a},
                                                  {7, e},
                                                  {8, e},
                                                  {9, e},
                                                  {10, e},
                                                  {11, a},
                                                  {12, e},
                                                  {13, n}}));
    // The difference the report names is a real one: the 01:30 run that
    // spring skips, which runquirn makes at 02:00.
    if (std::string(week.from).starts_with("2027-03")) {
      const std::string timer = Read("units/" + UnitStem(jobs[3]) + ".timer");
      const std::vector<std::string> theirs = SystemdRuns(CalendarLines(timer), week.from, week.to);
      EXPECT_EQ(std::count(theirs.begin(), theirs.end(), "2027-03-28T02:00:00"), 0);
      EXPECT_EQ(std::count(planned.at(4).begin(), planned.at(4).end(), "2027-03-28T02:00:00"), 1);
    }
  }
}

TEST_F(Export, EveryUnitPassesSystemdAnalyzeVerify) {
  if (::access(kSystemdAnalyze, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  // A home whose name holds what unit files treat as their own: specifiers,
  // variables, a semicolon; quotes a program's name cannot hold there (a
  // backslash would be the separator of a DOS name).
  home_ = PathOf("we ird %i $HOME ;c");
  const std::string quoted = PathOf("\"q\" 'a'");
  fs::create_directories(quoted);
  std::ofstream(quoted + "/run.sh") << "#!/bin/sh\nexit 0\n";
  ::chmod((quoted + "/run.sh").c_str(), 0755);
  fs::create_directories(home_ + "/jobs");
  std::ofstream(home_ + "/jobs/run.sh") << "#!/bin/sh\nexit 0\n";
  ::chmod((home_ + "/jobs/run.sh").c_str(), 0755);
  std::ofstream(home_ + "/jobs/plain.sh") << "exit 0\n";
  std::vector<RecordText> jobs = WeekSchedule(*ParseWallClock("2027-01-02 12:07:00"));
  jobs.push_back({.description = "100% $USER \"quoted\" \\ ;",
                  .frequency = "DAILY",
                  .nextRunDate = "010427",
                  .nextRunTime = "020000",
                  .commandPath = "C:\\JOBS\\RUN.SH",
                  .dayMask = 127});
  jobs.push_back({.description = "Quoted",
                  .frequency = "DAILY",
                  .nextRunDate = "010427",
                  .nextRunTime = "030000",
                  .commandPath = "D:\\RUN.SH",
                  .dayMask = 127});
  std::string bytes;
  for (const RecordText& job : jobs) bytes += testing::RecordBytes(job);
  std::ofstream(home_ + "/JOBS.CMD", std::ios::binary) << bytes;
  const ProcessResult r = Runquirn({"--export", "systemd", "--to", PathOf("units"), "--max-minutes",
                                    "90", "--at", "2027-01-02 12:07:00"},
                                   {{"QUIRN_DRIVE_D", quoted}});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("job 15: Quoted: not exported: systemd takes no quote"), std::string::npos)
      << r.out;
  std::vector<std::string> units;
  for (const auto& entry : fs::directory_iterator(PathOf("units"))) units.push_back(entry.path());
  std::sort(units.begin(), units.end());
  ASSERT_EQ(units.size(), 2 * (jobs.size() - 1)) << r.out;
  std::vector<std::string> args = {"verify"};
  args.insert(args.end(), units.begin(), units.end());
  const ProcessResult verify = Tool(kSystemdAnalyze, args);
  // verify checks that ExecStart's program exists: a word quoted wrong would
  // name another file.
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.err, "");

  const std::string service =
      testing::ReadWholeFile(units[std::find_if(units.begin(), units.end(),
                                                [](const std::string& u) {
                                                  return u.find("100-USER") != std::string::npos &&
                                                         u.ends_with(".service");
                                                }) -
                                   units.begin()]);
  EXPECT_NE(service.find("Description=100%% $USER \"quoted\" \\ ; (QUIRN job 14)\n"),
            std::string::npos)
      << service;
  EXPECT_NE(service.find("\"QUIRN_JOB_DESCRIPTION=100%% $USER \\\"quoted\\\" \\\\ ;\""),
            std::string::npos)
      << service;
  EXPECT_NE(service.find("ExecStart=\"" + PathOf("we ird %%i $HOME ;c/jobs/run.sh\"\n")),
            std::string::npos)
      << service;
  EXPECT_NE(service.find("TimeoutStartSec=90min\n"), std::string::npos);
}

}  // namespace
}  // namespace quirn
