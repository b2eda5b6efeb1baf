#include "runner/job_launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runner/run_log.h"
#include "runner/runner.h"

namespace quirn {

namespace {

// The keeper's copy of the lock: a fixed number, so that every other handle
// the scan had can be closed in one call.
constexpr int kKeeperLock = 3;
// The command file and its folder, which the job is started from.
constexpr int kKeeperCommand = 4;
constexpr int kKeeperFolder = 5;

// "/proc/PID/fd/N" in `text`, without the allocator, for a job's process.
void ProcFdPath(char (&text)[48], pid_t pid, int fd) {
  char* at = text;
  auto put = [&](const char* s) {
    while (*s != '\0') *at++ = *s++;
  };
  auto number = [&](long n) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (count > 0) *at++ = digits[--count];
  };
  put("/proc/");
  number(pid);
  put("/fd/");
  number(fd);
  *at = '\0';
}

int g_childSignal[2] = {-1, -1};  // written when the job ends, so that poll wakes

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

// In the job's process, between fork and exec: only calls that are safe
// there. On a failure the errno goes to the keeper through `report`.
[[noreturn]] void BecomeJob(const JobLaunch& launch, char** argv, int output, int report) {
  auto fail = [&](int code) {
    const int error = errno;
    WriteAll(report, reinterpret_cast<const char*>(&error), sizeof error);
    ::_exit(code);
  };
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    std::signal(signal, SIG_DFL);
  }
  if (::fchdir(kKeeperFolder) != 0) fail(126);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(126);
  if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
      ::dup2(output, STDERR_FILENO) < 0) {
    fail(126);
  }
  // Nothing of the keeper's above its lock reaches the job, whatever opened it.
  if (::close_range(kKeeperLock + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = kKeeperLock + 1; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // The command runs from its handle. An interpreter (a script's "#!", or
  // QUIRN_BATCH) is given the keeper's handle by its /proc name, which
  // reaches that open file and no other, so that the job holds no handle of
  // it: the keeper keeps it open while the job lives.
  char byHandle[48];
  ProcFdPath(byHandle, ::getppid(), kKeeperCommand);
  if (launch.underBatch) {
    argv[launch.argv.size() - 1] = byHandle;
    ::execvp(argv[0], argv);
  } else if (launch.commandIsScript) {
    ::execve(byHandle, argv, environ);
  } else {
    ::execveat(kKeeperCommand, "", argv, environ, AT_EMPTY_PATH);
    // An executable text without "#!" runs under the shell, as execvp runs it.
    if (errno == ENOEXEC) {
      char shell[] = "/bin/sh";
      char* shellArgv[] = {shell, byHandle, nullptr};
      ::execve(shell, shellArgv, environ);
    }
  }
  fail(127);
  ::_exit(127);
}

// The keeper: starts the job, copies its output, keeps its time limit and
// logs. Never returns.
[[noreturn]] void Keep(Platform& platform, const JobLaunch& launch) {
  RunLog log{&platform, launch.logPath, {}};
  ::setenv("QUIRN", launch.home.c_str(), 1);
  ::setenv("QUIRN_JOB", std::to_string(launch.number).c_str(), 1);
  ::setenv("QUIRN_JOB_DESCRIPTION", launch.environmentName.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& word : launch.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  const int output = ::open(launch.outputPath.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  int pipeOut[2], report[2];
  if (output < 0 || ::pipe2(pipeOut, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0 ||
      ::pipe2(g_childSignal, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogNow(log, JobName(launch) + " not started: " + std::strerror(errno));
    ::_exit(1);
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
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t job = ::fork();
  if (job < 0) {
    LogNow(log, JobName(launch) + " not started: " + std::strerror(errno));
    ::_exit(1);
  }
  if (job == 0) BecomeJob(launch, argv.data(), pipeOut[1], report[1]);
  ::close(pipeOut[1]);
  ::close(report[1]);

  // The report pipe closes at the exec; an errno on it means no exec.
  int execError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int status = 0;
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    LogNow(log,
           JobName(launch) + " not started: " + launch.argv[0] + ": " + std::strerror(execError));
    ::_exit(1);
  }
  LogNow(log, JobName(launch) + " started, process " + std::to_string(job) + ", output " +
                  launch.outputName);

  OutputCopy copy{output, 0, false};
  const double limit = launch.maxMinutes > 0 ? launch.maxMinutes * 60.0 : -1;
  double killAt = -1;
  bool outputOpen = true;
  int status = 0;
  bool ended = false;
  char buffer[64 * 1024];
  while (!ended) {
    const double elapsed = SecondsSince(start);
    if (limit >= 0 && killAt < 0 && elapsed >= limit) {
      ::kill(-job, SIGTERM);
      killAt = elapsed + kKillGraceSeconds;
      LogNow(log, "timeout: " + JobName(launch) + " still running after " +
                      std::to_string(launch.maxMinutes) +
                      " min; SIGTERM sent to its process group");
    } else if (killAt >= 0 && elapsed >= killAt) {
      ::kill(-job, SIGKILL);
      killAt = elapsed + 3600;  // once; the group is gone or beyond help
    }
    double wake = 60;
    if (limit >= 0 && killAt < 0) wake = limit - elapsed;
    if (killAt >= 0) wake = killAt - elapsed;
    pollfd fds[2] = {{g_childSignal[0], POLLIN, 0}, {outputOpen ? pipeOut[0] : -1, POLLIN, 0}};
    const int timeout = wake <= 0 ? 0 : static_cast<int>(std::min(wake, 60.0) * 1000) + 1;
    ::poll(fds, 2, timeout);
    if ((fds[0].revents & POLLIN) != 0) {
      char drained[64];
      while (::read(g_childSignal[0], drained, sizeof drained) > 0) {
      }
    }
    if (outputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(pipeOut[0], buffer, sizeof buffer);
      if (n > 0) {
        CopyOutput(copy, buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        outputOpen = false;
      }
    }
    const pid_t done = ::waitpid(job, &status, WNOHANG);
    if (done == job) ended = true;
  }
  // What the job wrote before it ended; a process it left behind that keeps
  // the pipe open does not keep the keeper.
  if (outputOpen) {
    ::fcntl(pipeOut[0], F_SETFL, O_NONBLOCK);
    for (;;) {
      const ssize_t n = ::read(pipeOut[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      CopyOutput(copy, buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(pipeOut[0]);
  ::close(output);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.0f", SecondsSince(start));
  LogNow(log, JobName(launch) + " ended, " + HowItEnded(status) + ", after " + seconds +
                  " s, output " + launch.outputName);
  ::_exit(0);  // the lock goes with the keeper
}

}  // namespace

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

bool StartKeeper(Platform& platform, const JobLaunch& launch) {
  const pid_t middle = ::fork();
  if (middle < 0) {
    RunLog log{&platform, launch.logPath, {}};
    LogNow(log, JobName(launch) + " not started: " + std::strerror(errno));
    return false;
  }
  if (middle == 0) {
    // Out of the scan's session, so that nothing sent to the scan's group
    // or terminal reaches the keeper; without the scan's streams, so that a
    // reader of the scan's output sees its end when the scan ends; and with
    // no other handle of the scan's, the schedule's lock above all.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    }
    // The command and its folder out of the way of the lock's number first.
    const int command = ::fcntl(launch.commandHandle, F_DUPFD_CLOEXEC, kKeeperFolder + 1);
    const int folder = ::fcntl(launch.folderHandle, F_DUPFD_CLOEXEC, kKeeperFolder + 1);
    if (launch.lockHandle != kKeeperLock) ::dup2(launch.lockHandle, kKeeperLock);
    ::fcntl(kKeeperLock, F_SETFD, FD_CLOEXEC);
    if (command < 0 || folder < 0 || ::dup3(command, kKeeperCommand, O_CLOEXEC) < 0 ||
        ::dup3(folder, kKeeperFolder, O_CLOEXEC) < 0) {
      ::_exit(1);
    }
    ::close_range(kKeeperFolder + 1, ~0U, 0);
    ::signal(SIGHUP, SIG_IGN);
    const pid_t keeper = ::fork();
    if (keeper == 0) Keep(platform, launch);
    ::_exit(keeper < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    RunLog log{&platform, launch.logPath, {}};
    LogNow(log, JobName(launch) + " not started: no keeper process");
    return false;
  }
  return true;
}

void WaitForKeeper(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace quirn
