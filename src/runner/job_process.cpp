#include "runner/job_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quirn {

namespace {

void WriteErrno(int report) {
  const int error = errno;
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t count = sizeof error;
  while (count > 0) {
    const ssize_t n = ::write(report, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// "/proc/PID/fd/N" in `text`, without the allocator.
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

}  // namespace

[[noreturn]] void BecomeJob(const JobLaunch& launch, char** argv, int output, int report) {
  auto fail = [&](int code) {
    WriteErrno(report);
    ::_exit(code);
  };
  // Only 0, 1, 2 and the job's own lock reach the job. The lock, not
  // close-on-exec here, is held by the job itself, so that a keeper that
  // dies does not free the job's slot while the job runs on.
  ::fcntl(kJobLockHandle, F_SETFD, 0);
  ::close_range(kJobLockHandle + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    std::signal(signal, SIG_DFL);
  }
  if (::fchdir(kJobFolderHandle) != 0) fail(126);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(126);
  if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
      ::dup2(output, STDERR_FILENO) < 0) {
    fail(126);
  }
  // The command runs from its handle. An interpreter (a script's "#!", or
  // QUIRN_BATCH) is given the keeper's handle by its /proc name, which
  // reaches that open file and no other, so that the job holds no handle of
  // it: the keeper keeps it open while the job lives.
  char byHandle[48];
  ProcFdPath(byHandle, ::getppid(), kJobCommandHandle);
  if (launch.underBatch) {
    argv[launch.argv.size() - 1] = byHandle;
    ::execvp(argv[0], argv);
  } else if (launch.commandIsScript) {
    ::execve(byHandle, argv, environ);
  } else {
    ::execveat(kJobCommandHandle, "", argv, environ, AT_EMPTY_PATH);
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

}  // namespace quirn
