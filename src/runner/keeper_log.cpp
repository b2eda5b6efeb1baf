#include "runner/keeper_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "runner/run_log.h"

namespace quirn {

namespace {

// In the writer: whole lines as they come, each run of them in one append.
[[noreturn]] void WriteLines(Platform& platform, const std::string& path, int in) {
  RunLog log{&platform, path, {}};
  std::string gathered;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    gathered.append(buffer, static_cast<std::size_t>(n));
    const std::size_t whole = gathered.rfind("\r\n");
    if (whole == std::string::npos) continue;
    log.pending.assign(gathered, 0, whole + 2);
    gathered.erase(0, whole + 2);
    FlushRunLog(log);
  }
  ::_exit(0);
}

void AppendNow(KeeperLog& log) {
  RunLog direct{log.platform, log.path, std::move(log.pending)};
  FlushRunLog(direct);
  log.pending.clear();
}

}  // namespace

void StartLogWriter(KeeperLog& log) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Forked twice, so that the writer is no child of the keeper and never
  // counts among the job's processes.
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(fds[1]);
    const pid_t writer = ::fork();
    if (writer == 0) {
      // Only the pipe and the job's lock, which the writer holds to its end.
      if (fds[0] > 4) ::close_range(4, static_cast<unsigned>(fds[0]) - 1, 0);
      ::close_range(static_cast<unsigned>(fds[0]) + 1, ~0U, 0);
      for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) std::signal(signal, SIG_IGN);
      WriteLines(*log.platform, log.path, fds[0]);
    }
    ::_exit(writer < 0 ? 1 : 0);
  }
  ::close(fds[0]);
  int status = 0;
  if (middle > 0) {
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (middle < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(fds[1]);
    return;
  }
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  log.pipe = fds[1];
}

void QueueLogLine(KeeperLog& log, std::string_view text) {
  log.pending += RunLogLine(LocalWallClock(std::time(nullptr)), text);
  HandOverLogLines(log);
}

void HandOverLogLines(KeeperLog& log) {
  if (log.pipe < 0) {
    AppendNow(log);
    return;
  }
  while (!log.pending.empty()) {
    // Whole lines only, so that a line never waits half written.
    std::size_t take = log.pending.find("\r\n") + 2;
    const ssize_t n = ::write(log.pipe, log.pending.data(), take);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0) {
      // The writer is gone: the rest goes in from here.
      ::close(log.pipe);
      log.pipe = -1;
      AppendNow(log);
      return;
    }
    log.pending.erase(0, static_cast<std::size_t>(n));
  }
}

void FinishKeeperLog(KeeperLog& log) {
  while (LogLinesWait(log)) {
    pollfd out{log.pipe, POLLOUT, 0};
    ::poll(&out, 1, 1000);
    HandOverLogLines(log);
  }
  if (log.pipe >= 0) ::close(log.pipe);
  log.pipe = -1;
  if (!log.pending.empty()) AppendNow(log);
}

}  // namespace quirn
