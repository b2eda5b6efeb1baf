#include "runner/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "qrnlog/qrn_log.h"

namespace quirn {

namespace {

// Lines of a scan that decides many jobs go in runs of about this much.
constexpr std::size_t kPendingLimit = 64 * 1024;

// marklog never makes the log; the runner does, so that a first scan's
// lines are not lost. An existing log is left as it is.
void MakeLogIfMissing(Platform& platform, const std::string& path) {
  const std::optional<std::string> host = platform.HostPath(path);
  if (!host) return;
  const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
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
  if (log.pending.size() >= kPendingLimit) FlushRunLog(log);
}

bool FlushRunLog(RunLog& log) {
  if (log.pending.empty()) return true;
  MakeLogIfMissing(*log.platform, log.path);
  const bool written = AppendLogLine(*log.platform, log.path, log.pending, "runquirn");
  log.pending.clear();
  return written;
}

bool LogNow(RunLog& log, std::string_view text) {
  AddRunLine(log, LocalWallClock(std::time(nullptr)), text);
  return FlushRunLog(log);
}

}  // namespace quirn
