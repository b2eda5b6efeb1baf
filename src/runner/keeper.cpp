#include "runner/keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runner/job_output.h"
#include "runner/job_process.h"
#include "runner/job_tree.h"
#include "runner/keeper_log.h"
#include "runner/notices.h"
#include "runner/run_history.h"
#include "runner/run_state.h"
#include "runner/runner.h"

namespace quirn {

namespace {

int g_childSignal[2] = {-1, -1};  // written when a child ends, so that poll wakes

void NoteChildSignal(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(g_childSignal[1], &byte, 1);
  errno = saved;
}

double SecondsSince(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Without inotify the output's size is looked at this often.
constexpr double kOutputLookSeconds = 0.2;
// Once SIGKILL is due, the tree is looked at again this often until it is
// gone, for a process forked while the last were killed.
constexpr double kKillAgainSeconds = 0.2;

// The keeper's state, one run's worth.
struct Keeper {
  Platform* platform = nullptr;
  const JobLaunch* launch = nullptr;
  KeeperLog log;
  std::vector<char*> argv;
  JobOutput output;
  int report[2] = {-1, -1};
  pid_t job = -1;
  timespec start{};
  bool jobEnded = false;
  double limit = -1;   // the time limit in seconds, -1 for none
  double killAt = -1;  // when what is left of the tree gets SIGKILL, -1 not yet
  bool killTold = false;
};

void Log(Keeper& keeper, const std::string& text) { QueueLogLine(keeper.log, text); }

// A run that did not start: every report of it goes here.
[[noreturn]] void NotStarted(Keeper& keeper, const std::string& why) {
  ReportNotStarted(*keeper.launch, why);
  const std::string text = JobName(*keeper.launch) + " not started: " + why;
  Log(keeper, text);
  RecordJobNotStarted(*keeper.platform, *keeper.launch, why, text);
  FinishKeeperLog(keeper.log);
  ::_exit(1);
}

// The environment, the output file, the pipes and the limits the job gets.
void PrepareRun(Keeper& keeper) {
  const JobLaunch& launch = *keeper.launch;
  ::setenv("QUIRN", launch.home.c_str(), 1);
  ::setenv("QUIRN_JOB", std::to_string(launch.number).c_str(), 1);
  ::setenv("QUIRN_JOB_DESCRIPTION", launch.environmentName.c_str(), 1);
  for (const std::string& word : launch.argv) {
    keeper.argv.push_back(const_cast<char*>(word.c_str()));
  }
  keeper.argv.push_back(nullptr);
  RotateOutputs(launch.outputPath, KeepOutputsCount(std::getenv("QUIRN_KEEP_OUTPUTS")));
  if (int error = OpenJobOutput(launch.outputPath, keeper.output); error != 0) {
    NotStarted(keeper, std::strerror(error));
  }
  if (::pipe2(keeper.report, O_CLOEXEC) != 0 ||
      ::pipe2(g_childSignal, O_CLOEXEC | O_NONBLOCK) != 0) {
    NotStarted(keeper, std::strerror(errno));
  }
  struct sigaction onChild {};
  onChild.sa_handler = NoteChildSignal;
  onChild.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&onChild.sa_mask);
  ::sigaction(SIGCHLD, &onChild, nullptr);
  if (launch.openFilesLimit > 0) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
      files.rlim_cur = static_cast<rlim_t>(launch.openFilesLimit);
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  keeper.limit = launch.maxMinutes > 0 ? launch.maxMinutes * 60.0 : -1;
}

// Forks the job and learns whether its exec went through; logs the start.
void StartJob(Keeper& keeper, RunOutcome& end) {
  const JobLaunch& launch = *keeper.launch;
  // Whatever the job leaves behind, after setsid or a double fork too,
  // comes to the keeper instead of init, so that none escapes.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  ::clock_gettime(CLOCK_MONOTONIC, &keeper.start);
  end.started = std::time(nullptr);
  if (int error = MarkJobStarting(launch); error != 0) NotStarted(keeper, MarkProblem(error));
  keeper.job = ::fork();
  if (keeper.job < 0) NotStarted(keeper, std::strerror(errno));
  if (keeper.job == 0) {
    BecomeJob(launch, keeper.argv.data(), keeper.output.file, keeper.report[1]);
  }
  ::close(keeper.report[1]);

  // The report pipe closes at the exec; an errno on it means no exec.
  int execError = 0;
  ssize_t got;
  do {
    got = ::read(keeper.report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(keeper.report[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int status = 0;
    while (::waitpid(keeper.job, &status, 0) < 0 && errno == EINTR) {
    }
    NotStarted(keeper, launch.argv[0] + ": " + std::strerror(execError));
  }
  MarkJobStarted(launch);
  Log(keeper, JobName(launch) + " started, process " + std::to_string(keeper.job) + ", output " +
                  launch.outputName);
  MarkJobRunning(kJobLockHandle, keeper.job, end.started);
}

// SIGTERM (and SIGCONT) to every process of the tree, and SIGKILL to what
// is left kKillGraceSeconds later. Gives how many got SIGTERM.
int StopTree(Keeper& keeper, double elapsed) {
  const std::vector<pid_t> tree = ProcessesBelow(::getpid());
  const int sent = SignalEach(tree, ::getpid(), SIGTERM);
  // A stopped process acts on its SIGTERM only once it goes on, as systemd
  // knows too.
  SignalEach(tree, ::getpid(), SIGCONT);
  if (keeper.killAt < 0) keeper.killAt = elapsed + kKillGraceSeconds;
  return sent;
}

void KeepTimeLimit(Keeper& keeper, RunOutcome& end, double elapsed) {
  if (keeper.limit < 0 || end.timedOut || elapsed < keeper.limit) return;
  end.timedOut = true;
  if (keeper.jobEnded && end.leftovers > 0) end.leftoversStopped = true;
  const int sent = StopTree(keeper, elapsed);
  Log(keeper, "timeout: " + JobName(*keeper.launch) + " still running after " +
                  std::to_string(keeper.launch->maxMinutes) + " min; SIGTERM sent to its " +
                  ProcessCount(sent));
}

void KillWhatIsLeft(Keeper& keeper, double elapsed) {
  if (keeper.killAt < 0 || elapsed < keeper.killAt) return;
  const std::vector<pid_t> left = ProcessesBelow(::getpid());
  if (!left.empty() && !keeper.killTold) {
    keeper.killTold = true;
    Log(keeper, JobName(*keeper.launch) + ": SIGKILL sent to " + ProcessCount(left.size()) +
                    " still there " + std::to_string(kKillGraceSeconds) + " s after SIGTERM");
  }
  SignalEach(left, ::getpid(), SIGKILL);
  keeper.killAt = elapsed + kKillAgainSeconds;
}

// The job's own process has ended: what it left behind is counted, and
// stopped unless the user keeps it.
void NoteJobEnded(Keeper& keeper, RunOutcome& end, double elapsed) {
  end.seconds = elapsed;
  end.jobEnded = std::time(nullptr);
  end.leftovers = static_cast<int>(ProcessesBelow(::getpid()).size());
  if (end.leftovers == 0) return;
  if (end.timedOut) {
    end.leftoversStopped = true;  // the timeout's SIGKILL comes for them too
  } else if (!keeper.launch->keepLeftovers) {
    end.leftoversStopped = true;
    StopTree(keeper, elapsed);
  }
}

// Reaps every child that ended. False once no child is left: with the
// keeper the subreaper, the job's whole tree is gone then.
bool ReapChildren(Keeper& keeper, RunOutcome& end, double elapsed) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, WNOHANG);
    if (done == 0) return true;
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == keeper.job && !keeper.jobEnded) {
      keeper.jobEnded = true;
      end.status = status;
      NoteJobEnded(keeper, end, elapsed);
    }
  }
}

// How long the loop may sleep: until the next deadline, a minute at most.
int PollTimeout(const Keeper& keeper, const RunOutcome& end, double elapsed) {
  double wake = 60;
  if (keeper.limit >= 0 && !end.timedOut) wake = std::min(wake, keeper.limit - elapsed);
  if (keeper.killAt >= 0) wake = std::min(wake, keeper.killAt - elapsed);
  if (keeper.output.notify < 0) wake = std::min(wake, kOutputLookSeconds);
  return wake <= 0 ? 0 : static_cast<int>(wake * 1000) + 1;
}

// Until the job's own process and every process it left have ended: keeps
// the output within its limit, the time limit, and the log's lines moving.
void WatchRun(Keeper& keeper, RunOutcome& end) {
  double elapsed = 0;
  for (;;) {
    elapsed = SecondsSince(keeper.start);
    KeepTimeLimit(keeper, end, elapsed);
    KillWhatIsLeft(keeper, elapsed);
    if (!ReapChildren(keeper, end, elapsed) && keeper.jobEnded) break;
    pollfd fds[3] = {{g_childSignal[0], POLLIN, 0},
                     {keeper.output.notify, POLLIN, 0},
                     {LogLinesWait(keeper.log) ? keeper.log.pipe : -1, POLLOUT, 0}};
    ::poll(fds, 3, PollTimeout(keeper, end, elapsed));
    if ((fds[0].revents & POLLIN) != 0) {
      char drained[64];
      while (::read(g_childSignal[0], drained, sizeof drained) > 0) {
      }
    }
    TakeOutputWakeUps(keeper.output);
    if ((fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) HandOverLogLines(keeper.log);
  }
  end.lastSeconds = elapsed;
  end.ended = std::time(nullptr);
  FinishJobOutput(keeper.output);
}

// Everything the run's end tells, from its record: the log's end line, and
// whatever else a run's end reports.
void ReportRunEnd(Keeper& keeper, const RunOutcome& end) {
  MarkJobEnded(*keeper.launch, end.status, end.timedOut);
  const std::string text = EndLineText(*keeper.launch, end);
  Log(keeper, text);
  RecordJobEnd(*keeper.platform, *keeper.launch, end, text);
}

std::string WholeSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", seconds);
  return text;
}

}  // namespace

std::string JobName(const JobLaunch& launch) {
  return "job " + std::to_string(launch.number) + " (" + launch.shownName + ")";
}

std::string HowItEnded(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signal);
    return "killed by signal " + std::to_string(signal) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "ended";
}

std::string ProcessCount(int count) {
  return std::to_string(count) + (count == 1 ? " process" : " processes");
}

std::string EndLineText(const JobLaunch& launch, const RunOutcome& end) {
  std::string text = JobName(launch) + " ended, " + HowItEnded(end.status) + ", after " +
                     WholeSeconds(end.seconds) + " s";
  if (end.leftovers > 0) {
    text += ", " + ProcessCount(end.leftovers) + " left behind, ";
    text += end.leftoversStopped
                ? "stopped"
                : "kept, the last ended after " + WholeSeconds(end.lastSeconds) + " s";
  }
  return text + ", output " + launch.outputName;
}

[[noreturn]] void Keep(Platform& platform, const JobLaunch& launch) {
  Keeper keeper;
  keeper.platform = &platform;
  keeper.launch = &launch;
  keeper.log = KeeperLog{&platform, launch.logPath, -1, {}};
  // A writer that goes away must not take the keeper with it.
  std::signal(SIGPIPE, SIG_IGN);
  StartLogWriter(keeper.log);
  PrepareRun(keeper);
  RunOutcome end;
  StartJob(keeper, end);
  // The job's command runs from here on: what marks a run as begun goes here.
  WatchRun(keeper, end);
  ReportRunEnd(keeper, end);
  FinishKeeperLog(keeper.log);
  ::_exit(0);  // the lock goes with the keeper and the log's writer
}

}  // namespace quirn
