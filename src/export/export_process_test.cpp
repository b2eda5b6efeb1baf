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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "schedule/job_identity.h"
#include "schedule/job_record_test_support.h"
#include "schedule/next_run.h"
#include "schedule/run_plan.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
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
// Given alike to runquirn, to the engines' tools and to a plan made in this process; the tables of
// expected fidelities rest on London's changing hour, 01:00 to 02:00.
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
        cron_job = doc['spec']
        env = cron_job['jobTemplate']['spec']['template']['spec']['containers'][0]['env']
        job = [e['value'] for e in env if e['name'] == 'QUIRN_JOB'][0]
        for t in runs(cron_job['schedule'], cron_job['timeZone'], start, end):
            print(job + '\t' + t.isoformat())
        week = runs(cron_job['schedule'], cron_job['timeZone'], '2027-01-04T00:00:00', '2027-01-25T00:00:00')
        gap = min([(b - a).total_seconds() for a, b in zip(week, week[1:])] or [366 * 86400])
        if cron_job['startingDeadlineSeconds'] >= 100 * gap:
            print('deadline\t' + doc['metadata']['name'])
)";

using RunsByJob = std::map<int, std::vector<std::string>>;

std::string Two(int v) {
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}
// The record's order is month, day, year: 2027-01-04 gives "010427".
std::string DateField(const WallClock& t) { return Two(t.month) + Two(t.day) + Two(t.year % 100); }
std::string TimeField(const WallClock& t) { return Two(t.hour) + Two(t.minute) + Two(t.second); }
// The name the exporter is expected to give a job's units, less the suffix: a dot in the job's run
// name becomes a dash. The timers are read back under it, so it has to follow the exporter's
// naming.
std::string UnitStem(const RecordText& job) {
  std::string stem = "quirn-" + JobRunName(job.description, job.commandPath);
  std::replace(stem.begin(), stem.end(), '.', '-');
  return stem;
}
// Turns "2027-01-04 02:00:00" into "2027-01-04T02:00:00", the form Python's isoformat prints, so
// runs from the different sources compare as plain text. Needs at least 11 characters.
std::string Iso(std::string local) {
  local[10] = 'T';
  return local;
}

// Sets this process's TZ for a scope and puts the former one back, unset if it was unset. It is
// needed where a plan is made in this process, since the programs started as children get their
// zone through their own environment.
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
  // systemd-analyze takes OnCalendar= values and prints their runs in local time, so it needs the
  // zone runquirn was given.
  return testing::RunProcess({.program = program,
                              .args = std::move(args),
                              .input = input,
                              .environment = {{"TZ", kZone}},
                              .timeLimitSeconds = 60});
}

// Gives a test its own scratch folder, which serves as runquirn's home and, through QUIRN_DRIVE_C,
// as its drive C: "C:\JOBS\RUN.SH" is jobs/run.sh in it. A test that moves home_ has to make the
// jobs folder and JOBS.CMD there itself, since SetUp and Schedule write to the scratch folder.
class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(scratch_.Path().c_str(), 0755);
    fs::create_directory(PathOf("jobs"));
    // The two scripts differ in what can run them: run.sh is executable and names its shell,
    // plain.sh is neither, so it needs the QUIRN_BATCH shell.
    Write("jobs/run.sh", "#!/bin/sh\nexit 0\n", 0755);
    Write("jobs/plain.sh", "exit 0\n", 0644);
  }

  std::string PathOf(const std::string& name) const { return scratch_.PathOf(name); }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    testing::WriteWholeFile(PathOf(name), bytes, mode);
  }
  std::string Read(const std::string& name) const { return testing::ReadWholeFile(PathOf(name)); }
  // Replaces the whole schedule. The jobs are numbered from 1 in the order of the list, and
  // reports and plans use these numbers.
  void Schedule(const std::vector<RecordText>& jobs) const {
    Write("JOBS.CMD", testing::ScheduleOf(jobs));
  }

  // Starts runquirn in the scratch folder with a fixed environment, which `more` can change: a
  // name given there takes the place of the same name here, and a new one is added.
  ProcessResult Runquirn(
      std::vector<std::string> args,
      std::vector<std::pair<std::string, std::optional<std::string>>> more = {}) const {
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"QUIRN", home_},
        {"QUIRN_DRIVE_C", home_},
        {"QUIRN_BATCH", "/bin/sh"},
        {"QUIRN_MAX_MINUTES", std::nullopt},
        {"TZ", kZone}};
    for (auto& [name, value] : more) {
      // Removed first, so that a name stands in the list once and which value counts does not
      // depend on the order.
      std::erase_if(env, [&](const auto& setting) { return setting.first == name; });
      env.emplace_back(name, value);
    }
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
    // Exit status 2 with "--plan" in the message marks a program that does not know the option.
    // Other failures go to the branch below and fail the test.
    if (plan.code == 2 && plan.err.find("--plan") != std::string::npos) {
      // A child would have its zone from the environment it is given; here it is this process that
      // counts, so its own TZ has to be London for the call.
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
    // Sorted as text, which for this fixed-width form is the order of time, so the lists compare
    // with those of Lines and SystemdRuns. A job with no run has no entry in the map.
    for (auto& [job, times] : planned) std::sort(times.begin(), times.end());
    return planned;
  }

  // Has to stand before home_, whose initialiser reads its path; members are initialised in the
  // order they are declared.
  testing::ScratchFolder scratch_{"export"};
  std::string home_ = scratch_.Path();
};

// One import of the three modules answers for them together: python exits with a failure if one is
// not there. The access check comes first, so nothing is started where there is no python.
bool HaveCroniter() {
  return ::access(kPython, X_OK) == 0 &&
         testing::RunProcess({.program = kPython, .args = {"-c", "import croniter, pytz, yaml"}})
                 .code == 0;
}

json Report(const std::string& text) {
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // is not an array. The test then fails, and the caller gets an empty array it can still loop
  // over.
  json report = json::parse(text, nullptr, false);
  EXPECT_TRUE(report.is_array()) << text;
  return report.is_array() ? report : json::array();
}

std::map<int, std::string> Fidelities(const json& report) {
  std::map<int, std::string> out;
  // Keyed by job number, so a job left out of the report makes the map shorter than the schedule,
  // which the week test checks.
  for (const json& entry : report) out[entry["job"].get<int>()] = entry["fidelity"];
  return out;
}

RunsByJob Lines(const std::string& text) {
  RunsByJob runs;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    // The deadline notes and lines without a tab carry no job number, and stoi would throw on
    // them.
    if (tab == std::string::npos || line.substr(0, tab) == "deadline") continue;
    runs[std::stoi(line.substr(0, tab))].push_back(line.substr(tab + 1));
  }
  // A job with several cron expressions has its runs printed one expression after another; sorting
  // merges them by time.
  for (auto& [job, times] : runs) std::sort(times.begin(), times.end());
  return runs;
}

// The runs systemd's own calendar gives for OnCalendar= values, from `from`
// to before `to`, as local times.
std::vector<std::string> SystemdRuns(const std::vector<std::string>& calendar,
                                     const std::string& from, const std::string& to) {
  // The limit holds for each value. A quarter-hourly job is split into four hourly values such as
  // "*-*-* *:15:00", with 168 runs in a week and at most 169 where autumn repeats an hour, so 200
  // reach past the end.
  std::vector<std::string> args = {"calendar", "--iterations=200", "--base-time=" + from};
  args.insert(args.end(), calendar.begin(), calendar.end());
  const ProcessResult r = Tool(kSystemdAnalyze, args);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> runs;
  // The first run is labelled "Next elapse" and the later ones "Iter. #2" and on. The second group
  // takes the date and time without the weekday before and the zone after.
  const std::regex elapse(R"((Next elapse|Iter\. #\d+): \w+ (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d))");
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // Both sides still have the blank between date and time here, so comparing them as text is
    // comparing times; `to` itself is left out.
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
    // The number holds until the next such comment, since a job may need several crontab lines.
    // stoi stops at the colon: "# job 13: Drifting" gives 13.
    if (line.starts_with("# job ")) {
      job = std::stoi(line.substr(6));
      continue;
    }
    // The first five words are the schedule and the rest is the command: a line that begins "0 2 *
    // * 1-5" gives that text, with one blank between fields.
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

// Each spans seven days of wall time from a Saturday. The clocks change on the Sunday, 28 March
// and 31 October 2027, so the changed hour falls in the first night.
constexpr Week kWeeks[] = {
    {"a plain week", "2027-01-02 12:07:00", "2027-01-09 12:07:00"},
    {"the week spring skips an hour", "2027-03-27 12:07:00", "2027-04-03 12:07:00"},
    {"the week autumn repeats one", "2027-10-30 12:07:00", "2027-11-06 12:07:00"},
};

// A schedule whose every job's next run is its first slot after `from`.
std::vector<RecordText> WeekSchedule(const WallClock& saturday) {
  // Whole days are added first and the time of day then overwritten, so `days` counts dates from
  // the Saturday: 0 is Saturday, 1 Sunday, 2 Monday, 3 Tuesday.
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
  // Twenty days on and then back to the 15th gives 15 January, 15 April and 15 November for the
  // three Saturdays: after the start, and after the week's end too, so this job has no run in the
  // weeks compared.
  WallClock monthly = AddSeconds(saturday, 86400 * 20);
  monthly.day = 15;
  monthly.hour = 9;
  monthly.minute = 30;
  // The order sets the job numbers the tests use: 4 is Half past each hour, 13 is Drifting. The
  // first slots follow 12:07, so the quarter-hourly job starts at 12:15. Round the clock goes
  // 12:30, 16:00, 19:30, 23:00 and 02:30, and so passes over the hour in which London changes.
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

// A week a test, so that the three run side by side.
class ExportWeek : public Export, public ::testing::WithParamInterface<Week> {};

// The plan is the yardstick. The same schedule is exported to the three engines as of the
// Saturday, an engine's own tool lists the runs it would make in the week, and for a job called
// exact that list must equal the planned one. The fidelities are then held against fixed tables,
// so judging too few jobs exact fails as well.
TEST_P(ExportWeek, ExactJobsRunWhenThePlanSaysInEachEngine) {
  if (::access(kSystemdAnalyze, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  if (!HaveCroniter()) GTEST_SKIP() << kPython << " has no croniter or yaml (python3-croniter)";
  {
    const Week& week = GetParam();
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
    // The crontab fills stdout, so the report is read from stderr.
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
    // The script prints a deadline line for a CronJob whose startingDeadlineSeconds reaches 100
    // times its shortest gap, since Kubernetes stops starting a CronJob that has missed more than
    // 100 starts. For a quarter-hourly expression the bound is 100 * 900 = 90000 seconds.
    EXPECT_EQ(kubeRuns.out.find("deadline"), std::string::npos) << kubeRuns.out;
    // The CronJobs' schedules in their zone run as the crontab lines do.
    EXPECT_EQ(Lines(kubeRuns.out), cronRuns);

    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const int number = static_cast<int>(i + 1);
      SCOPED_TRACE("job " + std::to_string(number) + " " + jobs[i].description);
      // Stands for a job with no run in the week, such as Mid month. It is a named object because
      // `ours` may be bound to it.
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
    // Jobs 4, 5 and 6 have a run at 01:30 on a Sunday, which spring skips. Job 3 also has slots in
    // that hour, but its late run at 02:00 falls together with its own 02:00 slot, so it stays
    // exact.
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
    // Cron adds two to these: job 3, whose slots autumn repeats, and job 11, whose date cron would
    // repeat each year. Job 13 has no weekly pattern to write, so it is not exported.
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
      // Job 4 runs at half past, so a run at 02:00 can be nothing but the late one.
      EXPECT_EQ(std::count(theirs.begin(), theirs.end(), "2027-03-28T02:00:00"), 0);
      EXPECT_EQ(std::count(planned.at(4).begin(), planned.at(4).end(), "2027-03-28T02:00:00"), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Weeks, ExportWeek, ::testing::ValuesIn(kWeeks),
                         [](const ::testing::TestParamInfo<Week>& week) {
                           // Test names may hold letters, digits and underscores: "2027-01-02
                           // 12:07:00" is cut to "2027-01" and becomes "2027_01". The weeks lie in
                           // different months, so the names differ.
                           return std::string(week.param.from).substr(0, 7).replace(4, 1, "_");
                         });

TEST_F(Export, EveryUnitPassesSystemdAnalyzeVerify) {
  if (::access(kSystemdAnalyze, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  // A home whose name holds what unit files treat as their own: specifiers,
  // variables, a semicolon; quotes a program's name cannot hold there (a
  // backslash would be the separator of a DOS name).
  home_ = PathOf("we ird %i $HOME ;c");
  // A second folder, with quotes in its name, is given as drive D, so that job 15's command
  // resolves to a path systemd cannot take.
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
  // Written straight to the new home, since Schedule writes to the scratch folder. Binary, because
  // a record's bytes must not be changed on the way.
  std::ofstream(home_ + "/JOBS.CMD", std::ios::binary) << testing::ScheduleOf(jobs);
  const ProcessResult r = Runquirn({"--export", "systemd", "--to", PathOf("units"), "--max-minutes",
                                    "90", "--at", "2027-01-02 12:07:00"},
                                   {{"QUIRN_DRIVE_D", quoted}});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("job 15: Quoted: not exported: systemd takes no quote"), std::string::npos)
      << r.out;
  std::vector<std::string> units;
  for (const auto& entry : fs::directory_iterator(PathOf("units"))) units.push_back(entry.path());
  std::sort(units.begin(), units.end());
  // A timer and a service for each exported job: 2 * 14 = 28 files.
  ASSERT_EQ(units.size(), 2 * (jobs.size() - 1)) << r.out;
  std::vector<std::string> args = {"verify"};
  args.insert(args.end(), units.begin(), units.end());
  const ProcessResult verify = Tool(kSystemdAnalyze, args);
  // verify checks that ExecStart's program exists: a word quoted wrong would
  // name another file.
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  // An empty stderr is asked for as well, so a warning that leaves the status at 0 still fails the
  // test.
  EXPECT_EQ(verify.err, "");

  const std::string service =
      testing::ReadWholeFile(units[std::find_if(units.begin(), units.end(),
                                                [](const std::string& u) {
                                                  return u.find("100-USER") != std::string::npos &&
                                                         u.ends_with(".service");
                                                }) -
                                   units.begin()]);
  // Description= is plain text to systemd but for its specifiers, so the percent sign is doubled
  // and the quotes and backslash stay.
  EXPECT_NE(service.find("Description=100%% $USER \"quoted\" \\ ; (QUIRN job 14)\n"),
            std::string::npos)
      << service;
  // This assignment stands in double quotes, so the quotes and the backslash inside take a
  // backslash each, besides the doubled percent sign.
  EXPECT_NE(service.find("\"QUIRN_JOB_DESCRIPTION=100%% $USER \\\"quoted\\\" \\\\ ;\""),
            std::string::npos)
      << service;
  // The quotes hold the blanks and the semicolon in one word, and a single %i would be taken as a
  // specifier.
  EXPECT_NE(service.find("ExecStart=\"" + PathOf("we ird %%i $HOME ;c/jobs/run.sh\"\n")),
            std::string::npos)
      << service;
  EXPECT_NE(service.find("TimeoutStartSec=90min\n"), std::string::npos);
}

TEST_F(Export, CronJobsPassKubernetesOwnSchema) {
  const std::string check = std::string(QUIRN_K8S_CHECK) + "/check.js";
  if (!fs::exists(std::string(QUIRN_K8S_CHECK) + "/node_modules/kubernetes-models")) {
    GTEST_SKIP() << QUIRN_K8S_CHECK << "/node_modules is missing: npm ci there (.ci/run does)";
  }
  std::vector<RecordText> jobs = WeekSchedule(*ParseWallClock("2027-01-02 12:07:00"));
  // Two jobs alike in description and command, and one whose description
  // alone would make a name too long.
  jobs.push_back(jobs[0]);
  jobs.push_back({.description = "A description of thirty chars",
                  .frequency = "DAILY",
                  .nextRunDate = "010427",
                  .nextRunTime = "020000",
                  .commandPath = "C:\\JOBS\\RUN.SH",
                  .dayMask = 127});
  jobs.push_back({.description = "\"Quoted\" 100% $x \\ \xAB",
                  .frequency = "DAILY",
                  .nextRunDate = "010427",
                  .nextRunTime = "020000",
                  .commandPath = "C:\\JOBS\\RUN.SH",
                  .dayMask = 127});
  Schedule(jobs);
  const ProcessResult r =
      Runquirn({"--export", "kubernetes", "--image", "registry.example/job:1", "--namespace",
                "batch-jobs", "--max-minutes", "45", "--at", "2027-01-02 12:07:00"});
  EXPECT_EQ(r.code, 1) << r.err;
  const ProcessResult valid = Tool("/usr/bin/node", {check}, r.out);
  EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
  // One CronJob a cron expression, each named apart.
  std::set<std::string> names;
  std::istringstream in(r.out);
  int documents = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "---") ++documents;
    // Two blanks before "name:" mark the metadata's own name; names deeper in a manifest are
    // indented further and do not match. The set drops doubles, so its size equals the count of
    // documents when no two names are alike.
    if (line.starts_with("  name: ")) names.insert(line.substr(8));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(documents));
  EXPECT_NE(valid.out.find("\n" + std::to_string(documents) + " documents\n"), std::string::npos);
  // More documents than jobs, though the drifting job has none: a job such as Workweek shifts
  // needs five expressions, one for each weekday.
  EXPECT_GT(documents, static_cast<int>(jobs.size()));
  // The description is a double-quoted YAML string, so its quotes and backslash are escaped, and
  // the record's byte AB comes out as one half in UTF-8, C2 BD.
  EXPECT_NE(r.out.find("value: \"\\\"Quoted\\\" 100% $x \\\\ \xC2\xBD\""), std::string::npos)
      << r.out;
  // The 45 minutes of --max-minutes are 45 * 60 = 2700 seconds.
  EXPECT_NE(r.out.find("activeDeadlineSeconds: 2700\n"), std::string::npos);

  // The validator does refuse what the API would.
  std::string broken = r.out;
  // The 25 characters are the whole of "concurrencyPolicy: Forbid", so the indentation stays and
  // what is wrong is the value, in the first manifest.
  broken.replace(broken.find("concurrencyPolicy: Forbid"), 25, "concurrencyPolicy: Never");
  EXPECT_EQ(Tool("/usr/bin/node", {check}, broken).code, 1);
  broken = r.out;
  // Here the value is right and the field's name is misspelt, so the validator has to refuse
  // unknown fields as well.
  broken.replace(broken.find("backoffLimit: 0"), 15, "backofLimit: 0");
  EXPECT_EQ(Tool("/usr/bin/node", {check}, broken).code, 1);
}

// The crontab line run as cron runs it (% the line's end unless escaped,
// then /bin/sh): the job gets the environment and folder runquirn gives it,
// and does not start while its lock is held.
TEST_F(Export, CrontabLinesRunTheJobAsRunquirnWould) {
  // The apostrophe, percent sign and dollar sign in the home's path mean something to the shell or
  // to cron, so the line works if both layers of quoting hold.
  home_ = PathOf("it's 100% $HOME");
  fs::create_directories(home_ + "/jobs");
  const std::string seen = PathOf("seen");
  std::ofstream(home_ + "/jobs/show.sh")
      << "echo \"$QUIRN|$QUIRN_JOB|$QUIRN_JOB_DESCRIPTION|$(pwd)|$0\" >> '" << seen << "'\n";
  ::chmod((home_ + "/jobs/show.sh").c_str(), 0644);  // not executable: QUIRN_BATCH runs it
  const std::string description = "it's \"100%\" $HOME `x` \\";
  std::ofstream(home_ + "/JOBS.CMD", std::ios::binary)
      << testing::RecordBytes({.description = description,
                               .frequency = "DAILY",
                               .nextRunDate = "010427",
                               .nextRunTime = "020000",
                               .commandPath = "C:\\JOBS\\SHOW.SH",
                               .dayMask = 127});
  const ProcessResult r = Runquirn({"--export", "cron", "--at", "2027-01-02 12:07:00"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream in(r.out);
  std::string comment, line;
  std::getline(in, comment);
  std::getline(in, line);
  EXPECT_EQ(comment, "# job 1: " + description);
  ASSERT_TRUE(line.starts_with("0 2 * * * ")) << line;
  std::string command;
  // Starts after the ten characters of "0 2 * * * " and undoes cron's own escape before the shell
  // sees the command: "\%" becomes "%", while other backslashes are kept for the shell.
  for (std::size_t i = 10; i < line.size(); ++i) {
    if (line[i] == '%') FAIL() << "an unescaped % would end the command: " << line;
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '%') ++i;
    command += line[i];
  }
  // Tool passes no QUIRN settings, so what the script echoes must have been set by the crontab
  // line itself.
  const ProcessResult ran = Tool("/bin/sh", {"-c", command});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(testing::ReadWholeFile(seen),
            home_ + "|1|" + description + "|" + home_ + "/jobs|" + home_ + "/jobs/show.sh\n");

  // A run still going holds the job's lock, as runquirn's keeper does.
  const std::string lock =
      home_ + "/RUNS/" + JobRunName(description, "C:\\JOBS\\SHOW.SH") + ".lock";
  // flock ties the lock to this opening of the file, so the command finds it held until the close
  // below.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_NE(Tool("/bin/sh", {"-c", command}).code, 0);
  ::close(fd);
  EXPECT_EQ(testing::ReadWholeFile(seen),
            home_ + "|1|" + description + "|" + home_ + "/jobs|" + home_ + "/jobs/show.sh\n");
}

TEST_F(Export, TheSameScheduleGivesTheSameBytes) {
  Schedule(WeekSchedule(*ParseWallClock("2027-01-02 12:07:00")));
  // Keyed by file name, so the order in which the folder is listed does not matter.
  auto units = [&](const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(PathOf(folder))) {
      files[entry.path().filename()] = testing::ReadWholeFile(entry.path());
    }
    return files;
  };
  const std::vector<std::string> at = {"--at", "2027-01-02 12:07:00"};
  // Two different folders, so a unit that held the name of its output folder would differ.
  for (const char* folder : {"first", "second"}) {
    std::vector<std::string> args = {"--export", "systemd", "--to", PathOf(folder)};
    args.insert(args.end(), at.begin(), at.end());
    EXPECT_EQ(Runquirn(args).code, 0);
  }
  EXPECT_EQ(units("first"), units("second"));
  EXPECT_FALSE(units("first").empty());
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--export", "cron"},
        std::vector<std::string>{"--export", "kubernetes", "--image", "i"}}) {
    args.insert(args.end(), at.begin(), at.end());
    const ProcessResult one = Runquirn(args), two = Runquirn(args);
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(one.err, two.err);
    EXPECT_FALSE(one.out.empty());
  }
}

TEST_F(Export, ExitStatusesAndTheFilesLeftAlone) {
  struct UsageCase {
    std::vector<std::string> args;
    const char* says;
  };
  const UsageCase usage[] = {
      {{"--export"}, "--export needs a value"},
      {{"--export", "launchd"}, "systemd, cron or kubernetes"},
      {{"--export", "systemd"}, "needs --to DIR"},
      {{"--export", "cron", "--to", "x"}, "go with --export systemd"},
      {{"--export", "kubernetes"}, "needs --image"},
      {{"--export", "cron", "--image", "i"}, "go with --export kubernetes"},
      {{"--export", "kubernetes", "--image", "i", "--namespace", "Bad_Name"}, "Kubernetes name"},
      {{"--export", "cron", "--max-minutes", "ten"}, "count of minutes"},
      {{"--export", "cron", "--at", "tomorrow"}, "local time"},
      {{"--export", "cron", "--once"}, "does not go with --export"},
      {{"--export", "cron", "--plan"}, "does not go with --export"},
      {{"--export", "cron", "--max-jobs", "3"}, "does not go with --export"},
      {{"--export", "cron", "--export", "cron"}, "twice"},
      {{"--export", "cron", "--bogus"}, "unknown option"},
  };
  for (const UsageCase& c : usage) {
    // No schedule has been written yet, so these errors must be found from the options. Status 2
    // is for a wrong call, and 1 for jobs that could not be exported.
    const ProcessResult r = Runquirn(c.args);
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }

  Schedule({{.description = "Good",
             .frequency = "DAILY",
             .nextRunDate = "010427",
             .nextRunTime = "020000",
             .commandPath = "C:\\JOBS\\RUN.SH",
             .dayMask = 127},
            {.description = "Missing",
             .frequency = "DAILY",
             .nextRunDate = "010427",
             .nextRunTime = "020000",
             .commandPath = "C:\\JOBS\\NONE.SH",
             .dayMask = 127}});
  const std::vector<std::string> args = {"--export",      "systemd", "--to",
                                         PathOf("units"), "--at",    "2027-01-03 12:07:00"};
  ProcessResult r = Runquirn(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "job 1: Good: exact\njob 2: Missing: not exported: command file " +
                       PathOf("jobs") + "/NONE.SH: No such file or directory\n");
  // substr(5) drops "Good" and the separator after it, which is a dash in the unit's name.
  const std::string stem = "units/quirn-Good-" + JobRunName("Good", "C:\\JOBS\\RUN.SH").substr(5);
  const std::string timer = Read(stem + ".timer");
  EXPECT_NE(timer.find("OnCalendar=*-*-* 02:00:00\n"), std::string::npos);

  // A file of another content, or a link, is not replaced without --force;
  // a link is replaced, never followed.
  Write(stem + ".timer", "mine\n");
  Write("outside", "outside\n");
  ASSERT_EQ(::unlink(PathOf(stem + ".service").c_str()), 0);
  ASSERT_EQ(::symlink(PathOf("outside").c_str(), PathOf(stem + ".service").c_str()), 0);
  r = Runquirn(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("job 1: Good: not exported: quirn-Good-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--force replaces it"), std::string::npos) << r.out;
  EXPECT_EQ(Read(stem + ".timer"), "mine\n");
  std::vector<std::string> forced = args;
  forced.push_back("--force");
  EXPECT_EQ(Runquirn(forced).code, 1);  // job 2 still has no command
  EXPECT_EQ(Read(stem + ".timer"), timer);
  // The link is gone and the file it pointed at is unchanged, so the export put a new file in the
  // link's place.
  EXPECT_FALSE(fs::is_symlink(PathOf(stem + ".service")));
  EXPECT_EQ(Read("outside"), "outside\n");
  // Nothing else in the folder: no file left half-written.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(PathOf("units"))) ++files;
  // The timer and the service of job 1; job 2 was not exported and has none.
  EXPECT_EQ(files, 2);

  // A schedule that others may write is no one's to export.
  ::chmod(PathOf("JOBS.CMD").c_str(), 0666);
  r = Runquirn({"--export", "cron"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("refused: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("none is exported"), std::string::npos) << r.err;
  ::chmod(PathOf("JOBS.CMD").c_str(), 0644);

  // A CronJob's timeZone needs the zone's IANA name, which a TZ rule has not.
  const ProcessResult kube =
      Runquirn({"--export", "kubernetes", "--image", "i", "--at", "2027-01-03 12:07:00"},
               {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});
  EXPECT_EQ(kube.code, 1);
  EXPECT_EQ(kube.out, "");
  EXPECT_NE(kube.err.find("job 1: Good: not exported: the local time zone has no IANA name"),
            std::string::npos)
      << kube.err;

  // The report goes where the units do not: stdout for systemd, stderr
  // beside a crontab or manifests.
  r = Runquirn({"--export", "cron", "--at", "2027-01-03 12:07:00"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.starts_with("# job 1: Good\n0 2 * * * ")) << r.out;
  EXPECT_TRUE(r.err.starts_with("job 1: Good: exact\n")) << r.err;
  r = Runquirn({"--export", "cron", "--at", "2027-01-03 12:07:00", "--json"});
  const json report = Report(r.err);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0], json::parse(R"({"job": 1, "description": "Good", "fidelity": "exact",
                                      "why": null})"));
  EXPECT_EQ(report[1]["fidelity"], "not exported");
  EXPECT_TRUE(report[1]["why"].is_string());
}

// The unit files under a failure or a kill at every write, fsync, close,
// rename and create: each file is the old one or the new one, whole; a
// failure is reported (exit 1, the job not exported); a kill leaves at most
// a temporary file, which the next export removes.
// A kind of call a test, so that they run side by side.
class ExportFaults : public Export, public ::testing::WithParamInterface<const char*> {};

// Exports without faults give the old and the new folder first. Then the nth call of one kind is
// made to fail or to kill the program, for n = 1, 2, 3 and on, and what is left in the folder is
// held against the two. The loop ends at the first n beyond the calls an export makes.
TEST_P(ExportFaults, EachUnitFileIsOldOrNewWhateverFails) {
  if (::access(testing::FaultLibrary().c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no fault library at " << testing::FaultLibrary();
  }
  // The two times used, 020000 and 030000, change both timers, so old and new can be told apart.
  auto schedule = [&](const char* time) {
    Schedule({{.description = "First",
               .frequency = "DAILY",
               .nextRunDate = "010427",
               .nextRunTime = time,
               .commandPath = "C:\\JOBS\\RUN.SH",
               .dayMask = 127},
              {.description = "Second",
               .frequency = "WEEKLY",
               .nextRunDate = "010627",
               .nextRunTime = time,
               .commandPath = "C:\\JOBS\\PLAIN.SH",
               .dayMask = 0}});
  };
  auto folder = [&]() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(PathOf("units"))) {
      files[entry.path().filename()] = testing::ReadWholeFile(entry.path());
    }
    return files;
  };
  const std::vector<std::string> args = {
      "--export", "systemd", "--to", PathOf("units"), "--force", "--at", "2027-01-03 12:07:00"};
  schedule("020000");
  ASSERT_EQ(Runquirn(args).code, 0);
  const auto old = folder();
  schedule("030000");
  ASSERT_EQ(Runquirn(args).code, 0);
  const auto fresh = folder();
  ASSERT_EQ(fresh.size(), 4u);

  const std::string report = PathOf("reached");
  {
    const char* call = GetParam();
    for (const char* mode : {"fail", "kill-before", "kill-after"}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(call) + " " + mode + " " + std::to_string(n));
        schedule("020000");
        ASSERT_EQ(Runquirn(args).code, 0);
        schedule("030000");
        ::unlink(report.c_str());
        const ProcessResult r = Runquirn(args, {{"LD_PRELOAD", testing::FaultLibrary()},
                                                {"QUIRN_FAULT_CALL", call},
                                                {"QUIRN_FAULT_N", std::to_string(n)},
                                                {"QUIRN_FAULT_MODE", mode},
                                                {"QUIRN_FAULT_UNDER", PathOf("units")},
                                                {"QUIRN_FAULT_REPORT", report}});
        // The report file was removed before the run, so its being there now means the nth call
        // came in this run; a leftover would keep the loop from ending.
        const bool reached = ::access(report.c_str(), F_OK) == 0;
        const bool killed = std::string(mode) != "fail";
        for (const auto& [name, bytes] : folder()) {
          // Temporary files have names that begin with a dot. They may stay after a kill, which
          // leaves no chance to clean up, but not after a failure.
          if (name.starts_with(".")) {
            EXPECT_TRUE(killed) << "a failure left " << name;
            continue;
          }
          // Judged file by file: a mix of old and new files is allowed, a torn file is not.
          EXPECT_TRUE(bytes == old.at(name) || bytes == fresh.at(name)) << name;
        }
        if (!reached) {
          // Fewer than n such calls were made, so nothing was disturbed and the result must be the
          // whole new export.
          EXPECT_EQ(r.code, 0);
          EXPECT_EQ(folder(), fresh);
          break;
        }
        // A failure is told, unless it hurt nothing (the close of a file
        // only read).
        if (!killed && !(r.code == 0 && folder() == fresh)) {
          EXPECT_EQ(r.code, 1) << r.out;
          EXPECT_NE(r.out.find("not exported"), std::string::npos) << r.out;
        }
        // The next export puts everything right.
        ASSERT_EQ(Runquirn(args).code, 0);
        // Compared as a whole map, so a temporary file left by the kill must be gone too.
        EXPECT_EQ(folder(), fresh);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ExportFaults,
                         ::testing::Values("write", "fsync", "close", "rename", "create"));

}  // namespace
}  // namespace quirn
