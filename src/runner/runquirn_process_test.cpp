// runquirn itself on real files, its clock set by faketime: what a scan runs
// and writes back, what it refuses, what a job sees, and scans side by side.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/faketime_test_support.h"
#include "runner/job_launch.h"
#include "runner/runner.h"
#include "runner/runner_home_test_support.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessRequest;
using testing::ProcessResult;
using testing::RecordBytes;
using testing::RecordText;

// 27 December 2026 is a Sunday.
constexpr const char* kSunday = "2026-12-27 02:00:30";

// Builds one schedule record from the fields the tests vary. Dates read month, day, year and times
// hour, minute, second, so "122726" with "020000" is 27 December 2026 at 02:00:00. The fields not
// named here, the last run's among them, keep RecordText's defaults until After sets them. The
// default mask lets the job run on all days of the week.
RecordText Job(const std::string& description, const std::string& frequency,
               const std::string& nextDate, const std::string& nextTime, const std::string& command,
               std::uint8_t dayMask = 127) {
  return {.description = description,
          .frequency = frequency,
          .nextRunDate = nextDate,
          .nextRunTime = nextTime,
          .commandPath = command,
          .dayMask = dayMask};
}

// The fixture for running the real program in a home folder of the test's own. A test lays out
// scripts with Script and the schedule with Write, starts the program through Run at a chosen
// time, then compares what it left: Marks for the jobs that ran, LogLines and LogCount for
// QRN.LOG, and JOBS.CMD byte for byte against records passed through After.
class Runquirn : public testing::RunnerHomeTest {
 protected:
  // MakeHome cannot end SetUp by itself when it fails, so HomeMade is asked before folder_ is used
  // for the marks path.
  void SetUp() override {
    MakeHome("runner");
    if (!HomeMade()) return;
    marks_ = folder_ + "/marks";
  }
  // A script in jobs/ (C:\JOBS\name to the schedule), which first leaves a
  // mark "name job-number" so that a test sees what ran.
  void Script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    // The mark is appended before the body runs, so a job that fails, hangs or is killed later
    // still counts as started. $QUIRN_JOB stands inside the shell's double quotes and is expanded
    // when the job runs, which puts the number the runner gave into the mark.
    Write("jobs/" + name,
          "#!/bin/sh\necho \"" + name + " $QUIRN_JOB\" >> '" + marks_ + "'\n" + body, mode);
  }
  // The marks in order of their names: jobs started together run side by side.
  std::string Marks() const {
    std::vector<std::string> lines;
    std::istringstream in(Read("marks"));
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line;
    return sorted;
  }

  // Runs the program to its end with the clock set to `when`. The caller's settings stand first in
  // the list and the defaults are appended behind them without a check for duplicates: a test that
  // passes its own QUIRN or QUIRN_MAX_MINUTES counts on the earlier entry winning, so keep this
  // order.
  ProcessResult Run(std::vector<std::string> args, const std::string& when = kSunday,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    env.emplace_back("QUIRN", folder_);
    env.emplace_back("QUIRN_DRIVE_C", folder_);
    env.emplace_back("QUIRN_MAX_MINUTES", std::nullopt);
    env.emplace_back("QUIRN_BATCH", std::nullopt);
    env.emplace_back("TZ", "UTC");
    // With "@" the faked clock starts at that moment and runs on, so a scan begun at 02:00:30 may
    // log 02:00:31. That is why stamps are matched up to "02:00:3" and not to the full second.
    for (auto& setting : clock_.Environment("@" + when)) env.push_back(std::move(setting));
    return testing::RunProcess({.program = testing::QuirnProgram("runquirn"),
                                .args = std::move(args),
                                .folder = folder_,
                                .environment = std::move(env)});
  }

  // Splits the log at CR LF and returns the lines without it. An empty log gives no lines; a tail
  // without CR LF fails the test and is left out.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = Read("QRN.LOG");
    std::size_t at = 0;
    while (at < log.size()) {
      const std::size_t end = log.find("\r\n", at);
      EXPECT_NE(end, std::string::npos) << "a line without its CR LF";
      // Without this break the loop would not end: npos + 2 wraps round to 1, and the search would
      // start over near the beginning of the log.
      if (end == std::string::npos) break;
      lines.push_back(log.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  // The number of log lines holding `text`.
  int LogCount(const std::string& text) const {
    // Counts lines, not occurrences: a line holding the text twice adds one.
    int n = 0;
    for (const std::string& line : LogLines()) n += line.find(text) != std::string::npos;
    return n;
  }

  std::string marks_;
};

// The fragment follows the last whole record as raw bytes, standing for a file whose length is no
// multiple of a record.
std::string Schedule(const std::vector<RecordText>& jobs, const std::string& fragment = "") {
  return testing::ScheduleOf(jobs) + fragment;
}

// The record as a scan that ran it, or moved it on, leaves it.
RecordText After(RecordText job, const std::string& nextDate, const std::string& nextTime, bool ran,
                 const std::string& lastDate = "122726", const std::string& lastTime = "020030") {
  // The next run changes in both cases, the last run only when the job ran: a missed or refused
  // job keeps the last run it had. The default last run is the moment of kSunday, 02:00:30 on the
  // 27th, so a scan at another time has to pass its own.
  job.nextRunDate = nextDate;
  job.nextRunTime = nextTime;
  if (ran) {
    job.lastRunDate = lastDate;
    job.lastRunTime = lastTime;
  }
  return job;
}

TEST_F(Runquirn, AScanRunsWhatIsDueWritesItsFieldsAndLeavesTheRest) {
  for (const char* name : {"daily.sh", "once.sh", "weekdays.sh", "later.sh"}) Script(name, "");
  const RecordText daily = Job("DAILY JOB", "DAILY", "122726", "020000", "C:\\JOBS\\DAILY.SH");
  // Its slot was 23:00 the evening before. A slot already past is still run at the next scan, and
  // a single run then has its next date and time set to zeros.
  const RecordText once = Job("ONCE", "SINGLE RUN", "122626", "230000", "C:\\JOBS\\ONCE.SH");
  // Due, but Sunday is not among its days: missed, moved on, not run.
  const RecordText weekdays =
      Job("WEEKDAYS", "DAILY", "122726", "013000", "C:\\JOBS\\WEEKDAYS.SH", kMondayToFriday);
  // Due 30 seconds after this scan, so its record has to come through unchanged. NEVER, with a
  // next run of all zeros, is not due at any time.
  const RecordText later = Job("LATER", "DAILY", "122726", "020100", "C:\\JOBS\\LATER.SH");
  RecordText never = Job("NEVER", "DAILY", "000000", "000000", "C:\\JOBS\\LATER.SH");
  Write("JOBS.CMD", Schedule({daily, once, weekdays, later, never}));

  ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "") << "a scan that went well says nothing";
  EXPECT_EQ(Marks(), "daily.sh 1\nonce.sh 2\n");
  // The whole file is compared, so a byte changed in a record that was not due fails here too.
  // WEEKDAYS moves from Sunday to Monday the 28th at its own 01:30 and keeps its last run fields.
  EXPECT_EQ(Read("JOBS.CMD"),
            Schedule({After(daily, "122826", "020000", true), After(once, "000000", "000000", true),
                      After(weekdays, "122826", "013000", false), later, never}));
  EXPECT_EQ(LogCount("job 1 (DAILY JOB) started, process "), 1);
  EXPECT_EQ(LogCount("job 1 (DAILY JOB) ended, exit status 0, after "), 1);
  EXPECT_EQ(LogCount("job 2 (ONCE) ended, exit status 0"), 1);
  EXPECT_EQ(LogCount("job 3 (WEEKDAYS) missed: "), 1);
  EXPECT_EQ(LogCount("LATER"), 0);
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.rfind("27-Dec-26 02:00:3", 0), 0u) << "the track mark's stamp: " << line;
    EXPECT_NE(line.find(" - runquirn : "), std::string::npos) << line;
  }

  // The next scan a minute on finds nothing due and changes nothing.
  const std::string written = Read("JOBS.CMD");
  // LATER's slot is 02:01:00, the very second this scan starts at, and a slot equal to the current
  // time counts as due. The marks file is not cleared between the scans, so later.sh joins the two
  // earlier marks.
  r = Run({"--once", "--wait"}, "2026-12-27 02:01:00");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Marks(), "daily.sh 1\nlater.sh 4\nonce.sh 2\n");
  // The comparison stops after 3 * 123 = 369 bytes, the three records before LATER, because
  // LATER's own record is rewritten by this scan.
  EXPECT_EQ(Read("JOBS.CMD").substr(0, 3 * 123), written.substr(0, 3 * 123));
}

TEST_F(Runquirn, AScanWithNothingDueLeavesTheFileAsItWasNotRewritten) {
  Script("later.sh", "");
  const std::string schedule =
      Schedule({Job("LATER", "DAILY", "122826", "020000", "C:\\JOBS\\LATER.SH"),
                Job("NEVER", "HOURLY", "000000", "000000", "C:\\JOBS\\LATER.SH")},
               "a fragment");
  Write("JOBS.CMD", schedule, 0640);
  // Two signs of a write are compared with this state: a file replaced by a new one gets another
  // inode, and a file rewritten in place gets another modification time. Equal contents alone
  // would not tell a rewrite with the same bytes from no write.
  struct stat before {};
  ASSERT_EQ(::stat(PathOf("JOBS.CMD").c_str(), &before), 0);
  // Leaves a gap between the test's own write and the scan, so that a rewrite would show in the
  // nanoseconds of the modification time even where file times advance in coarse steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  ProcessResult r = Run({"--once"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  struct stat after {};
  ASSERT_EQ(::stat(PathOf("JOBS.CMD").c_str(), &after), 0);
  EXPECT_EQ(Read("JOBS.CMD"), schedule);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(Marks(), "");
}

TEST_F(Runquirn, RecordsBeyond128AndTheFragmentAreKept) {
  Script("last.sh", "");
  std::vector<RecordText> jobs;
  // These 130 jobs are due on 1 January 2027, so the scan passes over them and it does not matter
  // that no test script X.SH is made. LAST then stands as record 131, past the 128 of the test's
  // name.
  for (int i = 0; i < 130; ++i) {
    jobs.push_back(Job("JOB " + std::to_string(i), "DAILY", "010127", "020000", "C:\\JOBS\\X.SH"));
  }
  const RecordText last = Job("LAST", "DAILY", "122726", "020000", "C:\\JOBS\\LAST.SH");
  jobs.push_back(last);
  const std::string fragment = "\x05PART OF A RECORD";
  Write("JOBS.CMD", Schedule(jobs, fragment));

  ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Jobs are numbered from 1 over the whole file, so the mark carries 131.
  EXPECT_EQ(Marks(), "last.sh 131\n");
  jobs.back() = After(last, "122826", "020000", true);
  EXPECT_EQ(Read("JOBS.CMD"), Schedule(jobs, fragment));
}

// The test's own limit of open files, which a job of its scan is to get
// back, whatever the scan raised its own to.
std::string FilesLimit() {
  // Gives the limit in the form `ulimit -n` prints, the word "unlimited" included, so that it can
  // be compared with the job's output as text.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
}

TEST_F(Runquirn, AJobSeesItsFolderEnvironmentSessionAndStandardStreams) {
  // The script reports on itself through its output file. The sed expression drops the process
  // number and the name in brackets from /proc/PID/stat, up to the last ") ", since the name may
  // hold blanks. What is left starts with state, parent, group and session, so $3 and $4 equal the
  // shell's own number when it leads both its group and its session.
  Script("env.sh",
         "echo \"QUIRN=$QUIRN\"\n"
         "echo \"QUIRN_JOB=$QUIRN_JOB\"\n"
         "echo \"QUIRN_JOB_DESCRIPTION=$QUIRN_JOB_DESCRIPTION\"\n"
         "echo \"PWD=$(pwd)\"\n"
         "echo \"STDIN=$(readlink /proc/$$/fd/0)\"\n"
         "set -- $(sed 's/^.*) //' /proc/$$/stat)\n"
         "[ \"$3\" = $$ ] && echo 'OWN GROUP'\n"
         "[ \"$4\" = $$ ] && echo 'OWN SESSION'\n"
         "echo \"FILES=$(ulimit -n)\"\n"
         "echo to stderr >&2\n"
         "exit 3\n");
  // FIRST uses the same script but is due a day later, so the output can only come from job 2. The
  // second description has blanks at both ends and bytes above 127, and its path is in lower case:
  // the job is to see the text trimmed and in UTF-8, while the name of its output file is made
  // from the raw fields.
  Write("JOBS.CMD",
        Schedule({Job("FIRST", "DAILY", "122826", "020000", "C:\\JOBS\\ENV.SH"),
                  Job("  R\x82SUM\x90 \xAB  ", "DAILY", "122726", "020000", "c:\\jobs\\env.sh")}));

  // A soft limit of open files below the hard one, which the scan raises
  // for itself.
  rlimit saved{};
  // The limit belongs to the test process and is inherited by what it starts, so it is saved here
  // and put back after the run. Otherwise the tests that follow in this process would run under
  // the lowered one.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // The soft limit becomes 512 only where the hard one is higher. With a hard limit of 512 or less
  // the old soft limit stays, since setrlimit refuses a soft limit above the hard one.
  if (lowered.rlim_max == RLIM_INFINITY || lowered.rlim_max > 512) lowered.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ProcessResult r = Run({"--once", "--wait"});
  // Has to be read before the saved limit is restored: the job is compared with the limit in force
  // when the scan was started.
  const std::string files = FilesLimit();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // That the job also exits with 3 is chance: 3 is the runner's own code for a failed job under
  // --wait, and it is the same for jobs killed after their time limit.
  EXPECT_EQ(r.code, 3) << "a job it waited for failed (exit status 3): " << r.err;
  const std::string runName = JobRunName("  R\x82SUM\x90 \xAB  ", "c:\\jobs\\env.sh");
  const std::string output = Read("RUNS/" + runName + ".out");
  // The runner hands jobs the resolved path of the home folder, so a temporary folder reached
  // through a link has to be resolved here as well.
  const std::string home = fs::canonical(folder_).string();
  // One exact comparison covers the order too: the line sent to stderr comes last in the same file
  // as stdout, and the job's working folder is jobs/, where its command file stands, not the home
  // folder.
  EXPECT_EQ(output,
            "QUIRN=" + home +
                "\nQUIRN_JOB=2\nQUIRN_JOB_DESCRIPTION=R\xC3\xA9SUM\xC3\x89 \xC2\xBD\nPWD=" + home +
                "/jobs\nSTDIN=/dev/null\nOWN GROUP\nOWN SESSION\nFILES=" + files + "\nto stderr\n");
  EXPECT_EQ(LogCount("ended, exit status 3, after "), 1);
  EXPECT_EQ(LogCount("output RUNS/" + runName + ".out"), 2) << "the start and the end name it";
  struct stat st {};
  ASSERT_EQ(::stat(PathOf("RUNS/" + runName + ".out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a job's output is its owner's alone";
}

TEST_F(Runquirn, TheOutputFileHoldsTheLastRunCutAtOneMebibyte) {
  // The job writes 3,000,000 bytes, well past the limit of 1,048,576, and then one more line. The
  // file is to hold the first bytes up to the limit and the note, so "done" does not appear in it.
  Script("loud.sh", "head -c 3000000 /dev/zero | tr '\\0' x\necho done\n");
  Write("JOBS.CMD", Schedule({Job("LOUD", "DAILY", "122726", "020000", "C:\\JOBS\\LOUD.SH")}));
  const std::string out = "RUNS/" + JobRunName("LOUD", "C:\\JOBS\\LOUD.SH") + ".out";
  fs::create_directory(PathOf("RUNS"));
  ::chmod(PathOf("RUNS").c_str(), 0700);
  // An earlier output longer than the new one: if the file were overwritten without being emptied,
  // the old 'o' bytes would remain behind the note.
  Write(out, std::string(5000000, 'o'));
  ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string output = Read(out);
  EXPECT_EQ(output, std::string(kOutputLimit, 'x') + std::string(kOutputCutNote));
  // Exit status 0 shows that the job is not stopped by the cut: had its output been closed at the
  // limit, the later echo would have failed or been killed by SIGPIPE.
  EXPECT_EQ(LogCount("job 1 (LOUD) ended, exit status 0"), 1);
}

TEST_F(Runquirn, AJobThatIsNotExecutableRunsUnderQuirnBatchOrNotAtAll) {
  Script("plain.bat", "echo \"args: $0 $*\"\n", 0644);
  const RecordText plain = Job("PLAIN", "DAILY", "122726", "020000", "C:\\JOBS\\PLAIN.BAT");
  Write("JOBS.CMD", Schedule({plain}));

  // Without QUIRN_BATCH: not run, logged, and its next run moves on as
  // cron's would after a command that could not start.
  ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Marks(), "");
  EXPECT_EQ(LogCount("job 1 (PLAIN) not run: command file " + fs::canonical(folder_).string() +
                     "/jobs/plain.bat is not executable and QUIRN_BATCH is not set"),
            1);
  // The last run fields stay as they were although the next run moves on. The record is then due
  // again on the 28th, which the second scan below relies on, as it works on the file this one
  // left.
  EXPECT_EQ(Read("JOBS.CMD"), Schedule({After(plain, "122826", "020000", false)}));

  // With it: the interpreter's words, split on blanks, then the checked file
  // by its handle, which the keeper holds ("/proc/KEEPER/fd/N").
  r = Run({"--once", "--wait"}, "2026-12-28 02:00:30", {{"QUIRN_BATCH", "  /bin/sh   -e "}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Marks(), "plain.bat 1\n");
  const std::string output = Read("RUNS/" + JobRunName("PLAIN", "C:\\JOBS\\PLAIN.BAT") + ".out");
  // The process and handle numbers differ from run to run, so only the fixed parts are checked.
  // The blank before the line end comes from the echo: "$0 $*" with no arguments prints $0, a
  // blank and nothing more, which also shows that no extra words reach the script.
  EXPECT_TRUE(output.starts_with("args: /proc/") && output.find("/fd/") != std::string::npos &&
              output.ends_with(" \n"))
      << output;
}

TEST_F(Runquirn, ACommandFileThatIsMissingOrOpenToOthersIsNotRunTheOthersAre) {
  Script("good.sh", "");
  Script("open.sh", "", 0777);
  // One good job among three that cannot start, each for a reason of its own. NO DRIVE names a
  // file that does exist under jobs/, but Run sets a folder for drive C alone; a runner that
  // ignored the letter would leave the mark "good.sh 4".
  Write("JOBS.CMD", Schedule({Job("GOOD", "DAILY", "122726", "020000", "C:\\JOBS\\GOOD.SH"),
                              Job("OPEN", "DAILY", "122726", "020000", "C:\\JOBS\\OPEN.SH"),
                              Job("GONE", "DAILY", "122726", "020000", "C:\\JOBS\\GONE.SH"),
                              Job("NO DRIVE", "DAILY", "122726", "020000", "Q:\\JOBS\\GOOD.SH")}));
  ProcessResult r = Run({"--once", "--wait"});
  // Jobs that could not be started do not make the scan fail, even under --wait.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Marks(), "good.sh 1\n");
  EXPECT_EQ(LogCount("job 2 (OPEN) not run: command file "), 1);
  EXPECT_EQ(LogCount("open.sh refused: writable by others"), 1);
  EXPECT_EQ(LogCount("job 3 (GONE) not run: command file "), 1);
  EXPECT_EQ(LogCount("job 4 (NO DRIVE) not run: the drive of Q:\\JOBS\\GOOD.SH is not set"), 1);
}

// The schedule itself: refused whole, with one line on stderr and in the
// log, nothing run and nothing written.
TEST_F(Runquirn, AScheduleOthersCouldWriteIsRefusedWhole) {
  Script("job.sh", "");
  const std::string schedule =
      Schedule({Job("JOB", "DAILY", "122726", "020000", "C:\\JOBS\\JOB.SH")});
  // One way to spoil JOBS.CMD: `make` puts the file, or something else, in place, and `reason` is
  // the text expected both in the log and on stderr. The advice is expected on stderr and stays
  // empty where none is given.
  struct RefusalCase {
    const char* name;
    std::function<void()> make;
    std::string reason;
    bool needsRoot;
    std::string advice = "";  // after the reason on stderr
  };
  // A group with a member besides root: a user whose primary group it is.
  gid_t sharedGroup = 0;
  bool haveSharedGroup = false;
  ::setpwent();
  // Takes the first user found that is not root and whose primary group is not root's. That group
  // surely has a member other than the root user running the test, which is what the last case
  // needs. Where no such user exists, haveSharedGroup stays false.
  while (const passwd* pw = ::getpwent()) {
    if (pw->pw_uid != 0 && pw->pw_gid != 0) {
      sharedGroup = pw->pw_gid;
      haveSharedGroup = true;
      break;
    }
  }
  ::endpwent();
  const RefusalCase cases[] = {
      {"writable by others", [&] { Write("JOBS.CMD", schedule, 0666); }, "writable by others",
       false, "; chmod o-w " + PathOf("JOBS.CMD") + " lets it run"},
      {"a folder", [&] { fs::create_directory(PathOf("JOBS.CMD")); }, "is a folder", false},
      {"a pipe", [&] { ::mkfifo(PathOf("JOBS.CMD").c_str(), 0600); }, "is a FIFO", false},
      {"another user's",
       [&] {
         Write("JOBS.CMD", schedule);
         EXPECT_EQ(::chown(PathOf("JOBS.CMD").c_str(), 65534, 65534), 0);
       },
       "owned by another user", true, "; only its owner's scan runs it"},
      {"a link of another user's",
       [&] {
         // The schedule behind the link is the user's own and in order, and lchown changes the
         // owner of the link itself, not of its target. The refusal can therefore only come from
         // the link.
         Write("real.cmd", schedule);
         ASSERT_EQ(::symlink(PathOf("real.cmd").c_str(), PathOf("JOBS.CMD").c_str()), 0);
         EXPECT_EQ(::lchown(PathOf("JOBS.CMD").c_str(), 65534, 65534), 0);
       },
       "is a symbolic link of another user", true},
      {"writable by a group with others",
       [&] {
         // The file stays the user's own and is closed to others, so write permission for the
         // group is all that is wrong with it.
         Write("JOBS.CMD", schedule, 0664);
         EXPECT_EQ(::chown(PathOf("JOBS.CMD").c_str(), ::geteuid(), sharedGroup), 0);
       },
       "writable by its group, which has other members", true,
       "; chmod g-w " + PathOf("JOBS.CMD") + " lets it run"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes on to the next case with a printed note, because GTEST_SKIP would leave the whole test
    // and drop the remaining cases. Without a shared group, all cases marked needsRoot are passed
    // over.
    if (c.needsRoot && (::geteuid() != 0 || !haveSharedGroup)) {
      std::cout << "[ SKIPPED  ] " << c.name
                << ": needs root and a group with other members, to give files away\n";
      continue;
    }
    std::error_code ignored;
    // Clears what the last case left, which may be a folder, hence remove_all. The log goes as
    // well, because the count of exactly one line below is meant for this case alone.
    fs::remove_all(PathOf("JOBS.CMD"), ignored);
    fs::remove(PathOf("QRN.LOG"), ignored);
    c.make();
    // A folder has no bytes to compare, and reading a FIFO would wait for a writer, so both leave
    // `before` empty and skip the comparison below. is_regular_file follows links, so the linked
    // schedule is read and compared.
    const std::string before = fs::is_regular_file(PathOf("JOBS.CMD")) ? Read("JOBS.CMD") : "";
    ProcessResult r = Run({"--once", "--wait"});
    EXPECT_EQ(r.code, 1);
    // stderr names the file where it stands, and what makes it run.
    EXPECT_EQ(r.err,
              "runquirn: " + PathOf("JOBS.CMD") + ": refused: " + c.reason + c.advice + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LogCount("JOBS.CMD refused: " + c.reason), 1);
    EXPECT_EQ(LogLines().size(), 1u);
    EXPECT_EQ(Marks(), "");
    if (!before.empty()) {
      EXPECT_EQ(Read("JOBS.CMD"), before);
    }
    // A dry run refuses it too, and writes nothing, not even the log.
    fs::remove(PathOf("QRN.LOG"), ignored);
    r = Run({"--due"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(fs::exists(PathOf("QRN.LOG")));
  }
}

// A QUIRN that names no folder: stderr names it and says what to set.
TEST_F(Runquirn, AMissingHomeFolderIsNamedWithWhatToSet) {
  // The first name lacks just the last folder, the second its parent too. Both are to give the
  // same message, and the scan must not create either path.
  for (const std::string name : {"nope", "jobs/nope/deeper"}) {
    SCOPED_TRACE(name);
    ProcessResult r = Run({"--once"}, kSunday, {{"QUIRN", PathOf(name)}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "runquirn: " + PathOf(name) +
                         ": the home folder cannot be locked: No such file or directory; set "
                         "QUIRN to the folder of JOBS.CMD\n");
    EXPECT_FALSE(fs::exists(PathOf(name)));
  }
}

// A log that another user's link stands for is not written through, and the
// scan says so as itself, not as marklog.
TEST_F(Runquirn, ALogThatIsALinkOfAnotherUserIsToldAsTheRunnersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "lchown to another user needs root";
  // The target is an ordinary file of the user's own, and only the link in front of it is given
  // away below. Its single line shows afterwards whether anything was written through the link.
  Write("elsewhere.log", "kept\r\n");
  ASSERT_EQ(::symlink(PathOf("elsewhere.log").c_str(), PathOf("QRN.LOG").c_str()), 0);
  ASSERT_EQ(::lchown(PathOf("QRN.LOG").c_str(), 65534, 65534), 0);
  // The command file does not exist, so the scan has a "not run" line to log and is bound to meet
  // the refused QRN.LOG. It still exits with 0.
  Write("JOBS.CMD", Schedule({Job("GONE", "DAILY", "122726", "020000", "C:\\JOBS\\GONE.SH")}));
  ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "runquirn: " + PathOf("QRN.LOG") + ": is a symbolic link of another user\n");
  EXPECT_EQ(Read("elsewhere.log"), "kept\r\n");
}

TEST_F(Runquirn, AJobStillRunningIsNotStartedAgainItsSlotIsMissed) {
  // The job runs until the test lets it go (or a minute at most).
  Script("long.sh", "i=0; while [ ! -e '" + PathOf("go") +
                        "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
  const RecordText longJob = Job("LONG", "DAILY", "122726", "020000", "C:\\JOBS\\LONG.SH");
  // The same job by description and command in another place of the file:
  // one run of it at a time.
  Write("JOBS.CMD", Schedule({longJob}));
  // Without --wait the scan returns while the job goes on, held by the missing "go" file, so the
  // second scan meets a job that is still running.
  ProcessResult first = Run({"--once"});
  EXPECT_EQ(first.code, 0) << first.err;

  // A day on, the editor has moved it and a twin stands before it.
  const RecordText moved = After(longJob, "122826", "020000", true);
  // OTHER has the same command but another description, so it is a different job and may start
  // beside LONG. Standing first, it also moves LONG from number 1 to 2: the running job has to be
  // recognized without its number.
  const RecordText other = Job("OTHER", "DAILY", "122826", "020000", "C:\\JOBS\\LONG.SH");
  Write("JOBS.CMD", Schedule({other, moved}));
  ProcessResult second = Run({"--once"}, "2026-12-28 02:00:30");
  EXPECT_EQ(second.code, 0) << second.err;
  Write("go", "");
  WaitForKeepers();
  // Both marks carry number 1: LONG was job 1 in the first scan and OTHER is job 1 in the second.
  // A second start of LONG would have left "long.sh 2".
  EXPECT_EQ(Marks(), "long.sh 1\nlong.sh 1\n") << "OTHER ran; LONG did not start again";
  EXPECT_EQ(LogCount("job 2 (LONG) missed: still running; next run 2026-12-29 02:00:00"), 1);
  // OTHER ran on the 28th and gets that day as its last run. LONG moves on to the 29th as well but
  // keeps the 27th, the last time it really started.
  EXPECT_EQ(Read("JOBS.CMD"), Schedule({After(other, "122926", "020000", true, "122826"),
                                        After(moved, "122926", "020000", false)}));
  EXPECT_EQ(LogCount("(LONG) ended, exit status 0"), 1);
}

TEST_F(Runquirn, AJobOverItsTimeIsTerminatedThenKilled) {
  // Under faketime at sixty times the speed, a minute passes in a second.
  Script("slow.sh", "sleep 600\n");
  // The ignored SIGTERM is inherited by the sleep in the background, so neither it nor the shell
  // ends at the first signal. That makes the runner go on to SIGKILL, while SLOW, which has no
  // trap, ends at SIGTERM.
  Script("stubborn.sh", "trap '' TERM\nsleep 600 &\nwhile :; do sleep 1; done\n");
  Write("JOBS.CMD",
        Schedule({Job("SLOW", "DAILY", "122726", "020000", "C:\\JOBS\\SLOW.SH"),
                  Job("STUBBORN", "DAILY", "122726", "020000", "C:\\JOBS\\STUBBORN.SH")}));
  ProcessResult r = Run({"--once", "--wait", "--max-minutes", "1"}, "2026-12-27 02:00:30 x60");
  EXPECT_EQ(r.code, 3) << "the jobs it waited for timed out: " << r.err;
  EXPECT_EQ(LogCount("timeout: job 1 (SLOW) still running after 1 min; SIGTERM sent"), 1);
  EXPECT_EQ(LogCount("job 1 (SLOW) ended, killed by signal 15 (SIGTERM)"), 1);
  EXPECT_EQ(LogCount("timeout: job 2 (STUBBORN)"), 1);
  EXPECT_EQ(LogCount("job 2 (STUBBORN) ended, killed by signal 9 (SIGKILL)"), 1);

  // The variable for the unit file sets the same limit.
  Write("JOBS.CMD", Schedule({Job("SLOW", "DAILY", "122726", "020000", "C:\\JOBS\\SLOW.SH")}));
  // The log still holds the lines of the first scan, so the limit is 2 here: "after 2 min" cannot
  // be matched by a line from the run with 1.
  r = Run({"--once", "--wait"}, "2026-12-27 02:00:30 x60", {{"QUIRN_MAX_MINUTES", "2"}});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(LogCount("still running after 2 min"), 1);
}

// Two scans at once, as when cron and the timer are both on: they take
// turns, and each due job starts once.
TEST_F(Runquirn, TwoScansStartedTogetherStartEachJobOnce) {
  for (int i = 0; i < 6; ++i) Script("job" + std::to_string(i) + ".sh", "");
  // Whether the two scans really meet depends on timing, so the race is tried five times, with a
  // schedule that is due again and no marks at the start of each round.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<RecordText> jobs;
    for (int i = 0; i < 6; ++i) {
      jobs.push_back(Job("JOB " + std::to_string(i), "DAILY", "122726", "020000",
                         "C:\\JOBS\\JOB" + std::to_string(i) + ".SH"));
    }
    Write("JOBS.CMD", Schedule(jobs));
    std::error_code ignored;
    fs::remove(marks_, ignored);
    std::vector<std::thread> scans;
    // Sized before the threads start, so each thread writes to an element of its own and the
    // vector is not reallocated under them. The index is captured by value because the loop
    // changes it while the first thread may still be starting.
    std::vector<ProcessResult> results(2);
    for (int s = 0; s < 2; ++s) {
      scans.emplace_back([&, s] { results[s] = Run({"--once", "--wait"}); });
    }
    for (std::thread& t : scans) t.join();
    WaitForKeepers();
    // The scan that comes second and finds the jobs already moved on is a success as well.
    for (const ProcessResult& r : results) EXPECT_EQ(r.code, 0) << r.err;
    std::string expected;
    // Each expected mark is looked for and cut out once. A job that did not start fails the
    // search; one that started twice leaves its second mark behind, and the text is then not
    // empty. Script job0.sh belongs to job 1, hence i + 1.
    std::string marks = Marks();
    for (int i = 0; i < 6; ++i) {
      const std::string mark = "job" + std::to_string(i) + ".sh " + std::to_string(i + 1) + "\n";
      const std::size_t at = marks.find(mark);
      EXPECT_NE(at, std::string::npos) << mark;
      if (at != std::string::npos) marks.erase(at, mark.size());
    }
    EXPECT_EQ(marks, "") << "a job ran twice";
  }
}

TEST_F(Runquirn, TheScansOutputEndsWithTheScanNotWithItsJobs) {
  // The job waits for the test to have read the scan's output to its end:
  // with the scan's stdout held by a keeper or a job, that end never comes.
  Script("wait.sh", "i=0; while [ ! -e '" + PathOf("go") +
                        "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                        "[ -e '" +
                        PathOf("go") + "' ] && echo released >> '" + marks_ + "'\n");
  Write("JOBS.CMD", Schedule({Job("WAIT", "DAILY", "122726", "020000", "C:\\JOBS\\WAIT.SH")}));
  ProcessRequest request{
      .program = testing::QuirnProgram("runquirn"),
      .args = {"--once"},
      .folder = folder_,
      .environment = {{"QUIRN", folder_}, {"QUIRN_DRIVE_C", folder_}, {"TZ", "UTC"}}};
  for (auto& setting : clock_.Environment(std::string("@") + kSunday)) {
    request.environment.push_back(std::move(setting));
  }
  // Prepared before the fork, so that the child has only its handles to arrange before the exec.
  const testing::PreparedProcess scan(request);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    // By now the child has the pipe's write end as stdout and stderr and has closed the two
    // original handles. One left open would pass through the exec, since the pipe was made without
    // close-on-exec, and could itself keep the pipe from ending.
    scan.Exec();
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  // read returns 0 once the last write end is closed; the test has closed its own copy above. If a
  // keeper or job held one, this loop would last until the job gives up after 300 waits of 0.1
  // seconds, about 30 seconds.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  // Written only after the end of the output was seen. Had the job given up before this,
  // "released" would be missing from the marks, so the test fails instead of hanging.
  Write("go", "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(testing::ExitCodeOf(status), 0);
  EXPECT_EQ(text, "");
  WaitForKeepers();
  EXPECT_EQ(Marks(), "released\nwait.sh 1\n");
}

TEST_F(Runquirn, TheDryRunTellsWhatWouldHappenAndWritesNothing) {
  Script("job.sh", "");
  Script("plain.bat", "", 0644);
  // One job for each outcome: due, due on a day outside its mask, due with a file that cannot be
  // executed, not yet due, and a single run a day overdue.
  const std::string schedule =
      Schedule({Job("DAILY", "DAILY", "122726", "020000", "C:\\JOBS\\JOB.SH"),
                Job("WEEKDAYS", "DAILY", "122726", "010000", "C:\\JOBS\\JOB.SH", kMondayToFriday),
                Job("PLAIN", "DAILY", "122726", "020000", "C:\\JOBS\\PLAIN.BAT"),
                Job("LATER", "DAILY", "122826", "020000", "C:\\JOBS\\JOB.SH"),
                Job("ONCE", "SINGLE RUN", "122626", "020000", "C:\\JOBS\\JOB.SH")});
  Write("JOBS.CMD", schedule);
  const std::string home = fs::canonical(folder_).string();

  ProcessResult r = Run({"--due"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string lines = r.out;
  EXPECT_NE(lines.find("job 1 (DAILY) would run; next run 2026-12-28 02:00:00\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("job 2 (WEEKDAYS) missed: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("job 3 (PLAIN) not run: command file " + home +
                       "/jobs/plain.bat is not executable and QUIRN_BATCH is not set"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("LATER"), std::string::npos) << lines;
  EXPECT_NE(lines.find("job 5 (ONCE) would run; next run never\n"), std::string::npos) << lines;
  // A later time makes LATER due.
  r = Run({"--due", "--at", "2026-12-28 03:00:00"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("job 4 (LATER) would run; next run 2026-12-29 02:00:00\n"),
            std::string::npos)
      << r.out;

  // The iterator gives names in no fixed order, so they are sorted, with capitals before small
  // letters. It lists names that begin with a dot too, so a lock file left in the home folder
  // would fail this as well.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"JOBS.CMD", "jobs"})) << "no log, no RUNS, no marks";
  EXPECT_EQ(Read("JOBS.CMD"), schedule);
}

TEST_F(Runquirn, TheCommandLineIsCheckedBeforeAnythingIsTouched) {
  Write("JOBS.CMD", Schedule({Job("JOB", "DAILY", "122726", "020000", "C:\\JOBS\\JOB.SH")}));
  // A command line with the exit code and stdout it must give. Code 2 marks a usage error, for
  // which stdout stays empty and the usage text is looked for on stderr.
  struct LineCase {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // Besides missing and malformed values, the cases pin which options go together: --wait is
  // refused with --due, --at with --once and --run, and --max-jobs with --due and --status. A new
  // option needs its refused pairs added here.
  const LineCase cases[] = {
      {{"--version"}, 0, "runquirn 2.7\n"},
      {{}, 2, ""},
      {{"--wait"}, 2, ""},
      {{"--once", "--due"}, 2, ""},
      {{"--once", "--bogus"}, 2, ""},
      {{"--once", "words"}, 2, ""},
      {{"--once", "--max-minutes"}, 2, ""},
      {{"--once", "--max-minutes", "ten"}, 2, ""},
      {{"--once", "--at", "2026-12-27 02:00:00"}, 2, ""},
      {{"--due", "--wait"}, 2, ""},
      {{"--due", "--at", "yesterday"}, 2, ""},
      {{"--run"}, 2, ""},
      {{"--run", "0"}, 2, ""},
      {{"--run", "first"}, 2, ""},
      {{"--run", "2"}, 2, ""},  // JOBS.CMD has one job
      {{"--run", "1", "--once"}, 2, ""},
      {{"--run", "1", "--at", "2026-12-27 02:00:00"}, 2, ""},
      {{"--once", "--max-jobs"}, 2, ""},
      {{"--once", "--max-jobs", "0"}, 2, ""},
      {{"--once", "--max-jobs", "many"}, 2, ""},
      {{"--due", "--max-jobs", "3"}, 2, ""},
      {{"--status", "--max-jobs", "3"}, 2, ""},
      {{"--status", "--run", "1"}, 2, ""},
      {{"--once", "--json"}, 2, ""},
      {{"--once", "--from", "2026-12-27 02:00:00"}, 2, ""},
      {{"--due", "--image", "i"}, 2, ""},
  };
  for (const LineCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    if (c.code == 2) {
      EXPECT_NE(r.err.find("Usage: runquirn"), std::string::npos) << r.err;
    }
  }
  // Help that was asked for goes to stdout with code 0, even beside another valid option, unlike
  // the usage text after an error.
  for (const char* help : {"--help", "-h"}) {
    ProcessResult r = Run({"--once", help});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Usage: runquirn", 0), 0u);
  }
  // Limits from the environment are checked as strictly as those on the command line, and the
  // message has to name the variable, since nothing in the arguments points to it.
  ProcessResult r = Run({"--once"}, kSunday, {{"QUIRN_MAX_MINUTES", "soon"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QUIRN_MAX_MINUTES"), std::string::npos);
  r = Run({"--once"}, kSunday, {{"QUIRN_MAX_JOBS", "0"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QUIRN_MAX_JOBS"), std::string::npos);
  // Checked once after all the cases. The job in JOBS.CMD is due at kSunday, so a scan that got
  // past the checks would have left a line in the log.
  EXPECT_FALSE(fs::exists(PathOf("QRN.LOG")));
  EXPECT_FALSE(fs::exists(PathOf("RUNS")));
}

// The records hold local wall-clock times: one instant, 01:00:30 UTC on 29
// March 2026, is 02:00:30 in London, an hour after the clocks went forward
// past a 01:30 slot that never came, and still 01:00:30 in UTC.
TEST_F(Runquirn, TheScanReadsTheLocalClockOfTz) {
  Script("night.sh", "");
  const RecordText night = Job("NIGHT", "DAILY", "032926", "013000", "C:\\JOBS\\NIGHT.SH");
  struct ZoneCase {
    const char* zone;
    bool runs;
    std::string stamp;
  };
  // In New York the same instant is 21:00:30 on the 28th, the evening before the slot, so the job
  // is not due there, just as in UTC, where the slot is half an hour away.
  const ZoneCase cases[] = {{"Europe/London", true, "29-Mar-26 02:00:30"},
                            {"UTC", false, ""},
                            {"America/New_York", false, ""}};
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.zone);
    Write("JOBS.CMD", Schedule({night}));
    std::error_code ignored;
    fs::remove(marks_, ignored);
    fs::remove(PathOf("QRN.LOG"), ignored);
    // Built here and not through Run, which sets TZ to UTC. The format "%s" makes faketime read
    // the time as seconds since 1970, so the instant is the same in all three zones; a written
    // date would be read as local time and shift with TZ.
    ProcessRequest request{.program = testing::QuirnProgram("runquirn"),
                           .args = {"--once", "--wait"},
                           .folder = folder_,
                           .environment = {{"QUIRN", folder_},
                                           {"QUIRN_DRIVE_C", folder_},
                                           {"TZ", c.zone},
                                           {"FAKETIME_FMT", "%s"}}};
    for (auto& setting : clock_.Environment("@1774746030")) {
      request.environment.push_back(std::move(setting));
    }
    ProcessResult r = testing::RunProcess(request);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Marks(), c.runs ? "night.sh 1\n" : "");
    // When it runs, the next slot is 01:30 on the 30th by the local clock, and the last run is
    // stored as 02:00:30, local time too. In the other zones the record stays as written.
    EXPECT_EQ(
        Read("JOBS.CMD"),
        Schedule({c.runs ? After(night, "033026", "013000", true, "032926", "020030") : night}));
    if (c.runs) {
      // rfind with position 0 matches at the start alone, so the first line of the log has to
      // begin with the London time.
      EXPECT_EQ(Read("QRN.LOG").rfind(c.stamp, 0), 0u) << Read("QRN.LOG");
    }
  }
}

TEST_F(Runquirn, TheLogGetsItsLinesAsMarklogWritesThem) {
  Script("job.sh", "");
  Write("JOBS.CMD", Schedule({Job("JOB", "DAILY", "122726", "020000", "C:\\JOBS\\JOB.SH")}));
  // A trailing Ctrl-Z mark gives way to the new lines.
  Write("QRN.LOG", "27-Dec-26 01:00:00 - track mark : START \r\n\x1A");
  ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = LogLines();
  // The old line, the start and the end of the job. LogLines has also checked by now that the
  // appended text ends in CR LF.
  ASSERT_EQ(lines.size(), 3u) << Read("QRN.LOG");
  // The earlier line keeps its blank at the end. Only the closing mark after it is gone; had it
  // stayed, it would stand at the head of the second line.
  EXPECT_EQ(lines[0], "27-Dec-26 01:00:00 - track mark : START ");
  EXPECT_EQ(Read("QRN.LOG").find('\x1A'), std::string::npos);
}

}  // namespace
}  // namespace quirn
