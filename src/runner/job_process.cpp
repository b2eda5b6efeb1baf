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

}  // namespace

[[noreturn]] void BecomeJob(const JobLaunch& launch, char* const* argv, int output, int report) {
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
  if (::chdir(launch.folder.c_str()) != 0) fail(126);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(126);
  if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
      ::dup2(output, STDERR_FILENO) < 0) {
    fail(126);
  }
  ::execvp(argv[0], argv);
  fail(127);
  ::_exit(127);
}

}  // namespace quirn
