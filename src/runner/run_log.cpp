#include "runner/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "qrnlog/qrn_log.h"

namespace quirn {

namespace {

// Lines of a scan that decides many jobs go in runs of about this much.
constexpr std::size_t kPendingLimit = 64 * 1024;
// Lines a busy log could not take are kept up to this much, then dropped.
constexpr std::size_t kPendingCap = 16 * 1024 * 1024;
// Lines dropped are shown on stderr up to this many, for cron's mail.
constexpr int kShownDropped = 20;

// marklog never makes the log; the runner does, so that a first scan's
// lines are not lost. It is made 0600, whatever the umask: the job names
// are the user's, and anyone who could open the log could hold its lock.
// An existing log is left as it is.
void MakeLogIfMissing(Platform& platform, const std::string& path) {
  const std::optional<std::string> host = platform.HostPath(path);
  if (!host) return;
  const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);  // a umask such as 0277 would leave it unwritable
  ::close(fd);
}

// The lines that did not go in, on stderr after the reason.
void TellDropped(RunLog& log) {
  int lines = 0;
  for (char c : log.pending) lines += c == '\n';
  std::string text =
      LogBusyText(*log.platform, "runquirn", log.path,
                  lines == 1 ? "its line is" : "its " + std::to_string(lines) + " lines are");
  int shown = 0;
  for (std::size_t at = 0; at < log.pending.size() && shown < kShownDropped; ++shown) {
    std::size_t end = log.pending.find("\r\n", at);
    if (end == std::string::npos) end = log.pending.size();
    text += "  " + log.pending.substr(at, end - at) + "\n";
    at = end + 2;
  }
  if (lines > shown) text += "  and " + std::to_string(lines - shown) + " more\n";
  log.platform->WriteErr(text);
}

LogAppend Append(RunLog& log, int waitMilliseconds) {
  MakeLogIfMissing(*log.platform, log.path);
  return AppendToLog(*log.platform, log.path, log.pending, waitMilliseconds, "runquirn");
}

}  // namespace

std::string RunLogLine(const WallClock& when, std::string_view text) {
  const ClockReading reading{when.year, when.month, when.day, when.hour, when.minute, when.second};
  StampText stamp;
  StampTextOf(reading, stamp);
  std::string line(stamp.View());
  line += " - runquirn : ";
  line += text;
  line += "\r\n";
  return line;
}

void AddRunLine(RunLog& log, const WallClock& when, std::string_view text) {
  log.pending += RunLogLine(when, text);
  // After a busy log, the next try waits for as much again.
  if (log.pending.size() >= log.keptBytes + kPendingLimit) FlushRunLog(log);
}

bool FlushRunLog(RunLog& log) {
  if (log.pending.empty()) return true;
  const LogAppend result = Append(log, log.mayWait ? kLogWaitMilliseconds : 0);
  if (result == LogAppend::kBusy && !log.mayWait && log.pending.size() < kPendingCap) {
    log.keptBytes = log.pending.size();
    return false;  // kept for the flush after the schedule's lock
  }
  if (result == LogAppend::kBusy) TellDropped(log);
  log.pending.clear();
  log.keptBytes = 0;
  return result == LogAppend::kWritten;
}

bool TryFlushRunLog(RunLog& log) {
  if (log.pending.empty()) return true;
  const LogAppend result = Append(log, 0);
  if (result == LogAppend::kBusy) return false;
  log.pending.clear();
  log.keptBytes = 0;
  return true;
}

bool LogNow(RunLog& log, std::string_view text) {
  AddRunLine(log, LocalWallClock(std::time(nullptr)), text);
  return FlushRunLog(log);
}

}  // namespace quirn
