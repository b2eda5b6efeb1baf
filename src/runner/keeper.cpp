#include "runner/keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runner/job_process.h"
#include "runner/run_log.h"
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

void WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

double SecondsSince(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The keeper's state, one run's worth.
struct Keeper {
  Platform* platform = nullptr;
  const JobLaunch* launch = nullptr;
  RunLog log;
  std::vector<char*> argv;
  int output = -1;  // the job's output file
  int pipeOut[2] = {-1, -1};
  int report[2] = {-1, -1};
  pid_t job = -1;
  timespec start{};
  OutputCopy copy;
};

void Log(Keeper& keeper, const std::string& text) { LogNow(keeper.log, text); }

[[noreturn]] void NotStarted(Keeper& keeper, const std::string& why) {
  Log(keeper, JobName(*keeper.launch) + " not started: " + why);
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
  keeper.output = ::open(launch.outputPath.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (keeper.output < 0 || ::pipe2(keeper.pipeOut, O_CLOEXEC) != 0 ||
      ::pipe2(keeper.report, O_CLOEXEC) != 0 ||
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
  keeper.copy = OutputCopy{keeper.output, 0, false};
}

// Forks the job and learns whether its exec went through; logs the start.
void StartJob(Keeper& keeper, RunEnd& end) {
  const JobLaunch& launch = *keeper.launch;
  ::clock_gettime(CLOCK_MONOTONIC, &keeper.start);
  end.started = std::time(nullptr);
  keeper.job = ::fork();
  if (keeper.job < 0) NotStarted(keeper, std::strerror(errno));
  if (keeper.job == 0) BecomeJob(launch, keeper.argv.data(), keeper.pipeOut[1], keeper.report[1]);
  ::close(keeper.pipeOut[1]);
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
  Log(keeper, JobName(launch) + " started, process " + std::to_string(keeper.job) + ", output " +
                  launch.outputName);
}

// Copies the output and keeps the time limit until the job's process ends.
void WatchRun(Keeper& keeper, RunEnd& end) {
  const JobLaunch& launch = *keeper.launch;
  const pid_t job = keeper.job;
  const int pipeIn = keeper.pipeOut[0];
  const double limit = launch.maxMinutes > 0 ? launch.maxMinutes * 60.0 : -1;
  double killAt = -1;
  bool outputOpen = true;
  bool ended = false;
  char buffer[64 * 1024];
  while (!ended) {
    const double elapsed = SecondsSince(keeper.start);
    if (limit >= 0 && killAt < 0 && elapsed >= limit) {
      ::kill(-job, SIGTERM);
      end.timedOut = true;
      killAt = elapsed + kKillGraceSeconds;
      Log(keeper, "timeout: " + JobName(launch) + " still running after " +
                      std::to_string(launch.maxMinutes) +
                      " min; SIGTERM sent to its process group");
    } else if (killAt >= 0 && elapsed >= killAt) {
      ::kill(-job, SIGKILL);
      killAt = elapsed + 3600;  // once; the group is gone or beyond help
    }
    double wake = 60;
    if (limit >= 0 && killAt < 0) wake = limit - elapsed;
    if (killAt >= 0) wake = killAt - elapsed;
    pollfd fds[2] = {{g_childSignal[0], POLLIN, 0}, {outputOpen ? pipeIn : -1, POLLIN, 0}};
    const int timeout = wake <= 0 ? 0 : static_cast<int>(std::min(wake, 60.0) * 1000) + 1;
    ::poll(fds, 2, timeout);
    if ((fds[0].revents & POLLIN) != 0) {
      char drained[64];
      while (::read(g_childSignal[0], drained, sizeof drained) > 0) {
      }
    }
    if (outputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(pipeIn, buffer, sizeof buffer);
      if (n > 0) {
        CopyOutput(keeper.copy, buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        outputOpen = false;
      }
    }
    if (::waitpid(job, &end.status, WNOHANG) == job) ended = true;
  }
  // What the job wrote before it ended; a process it left behind that keeps
  // the pipe open does not keep the keeper.
  if (outputOpen) {
    ::fcntl(pipeIn, F_SETFL, O_NONBLOCK);
    for (;;) {
      const ssize_t n = ::read(pipeIn, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      CopyOutput(keeper.copy, buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(pipeIn);
  ::close(keeper.output);
  end.seconds = SecondsSince(keeper.start);
  end.ended = std::time(nullptr);
}

// Everything the run's end tells, from its record.
void ReportRunEnd(Keeper& keeper, const RunEnd& end) {
  Log(keeper, EndLineText(*keeper.launch, end));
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

std::string EndLineText(const JobLaunch& launch, const RunEnd& end) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.0f", end.seconds);
  return JobName(launch) + " ended, " + HowItEnded(end.status) + ", after " + seconds +
         " s, output " + launch.outputName;
}

void CopyOutput(OutputCopy& copy, const char* bytes, std::size_t count) {
  if (copy.cut) return;
  const std::size_t room = static_cast<std::size_t>(kOutputLimit - copy.kept);
  const std::size_t taken = count < room ? count : room;
  WriteAll(copy.handle, bytes, taken);
  copy.kept += static_cast<long>(taken);
  if (taken < count) {
    WriteAll(copy.handle, kOutputCutNote.data(), kOutputCutNote.size());
    copy.cut = true;
  }
}

[[noreturn]] void Keep(Platform& platform, const JobLaunch& launch) {
  Keeper keeper;
  keeper.platform = &platform;
  keeper.launch = &launch;
  keeper.log = RunLog{&platform, launch.logPath, {}};
  PrepareRun(keeper);
  RunEnd end;
  StartJob(keeper, end);
  // The job's command runs from here on.
  WatchRun(keeper, end);
  ReportRunEnd(keeper, end);
  ::_exit(0);  // the lock goes with the keeper
}

}  // namespace quirn
