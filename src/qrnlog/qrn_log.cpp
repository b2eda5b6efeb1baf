#include "qrnlog/qrn_log.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/program_report.h"
#include "hostfs/file_hold.h"

namespace quirn {

namespace {

constexpr std::uint8_t kEndOfFileMark = 26;  // Ctrl-Z
// A line never crosses more than one 4 KiB boundary of the file, and one that
// crosses none goes down in one step of the kernel's copy, whole even under
// SIGKILL (pages and folios are never smaller, and always aligned).
constexpr std::int64_t kFileBlock = 4096;
// The 33 bytes after a line's first one, in the two forms of the stamp: '#'
// is any digit, '@' any letter.
constexpr std::string_view kLineStartForms[] = {"#-@@@-## ##:##:## - track mark : ",
                                                "-@@@-##  ##:##:## - track mark : "};

bool LooksLikeALineAfterItsFirstByte(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return false;
  for (std::string_view form : kLineStartForms) {
    bool fits = true;
    for (std::size_t i = 0; i < n && i < form.size() && fits; ++i) {
      const char c = static_cast<char>(bytes[i]);
      if (form[i] == '#') {
        fits = c >= '0' && c <= '9';
      } else if (form[i] == '@') {
        fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      } else {
        fits = c == form[i];
      }
    }
    if (fits) return true;
  }
  return false;
}

// Where the new text goes among the tail's `n` bytes: at the first Ctrl-Z of
// the last 128, or where a run killed between its two writes left the rest of
// a line behind a byte it never wrote (a hole, or the mark it was replacing),
// whichever comes first; else at the end.
std::size_t CutPoint(const std::uint8_t* bytes, std::size_t n) {
  std::size_t cut = n;
  for (std::size_t i = n > kMarkWindow ? n - kMarkWindow : 0; i < n; ++i) {
    if (bytes[i] == kEndOfFileMark) {
      cut = i;
      break;
    }
  }
  for (std::size_t i = 0; i < cut; ++i) {
    if ((bytes[i] == 0 || bytes[i] == kEndOfFileMark) &&
        LooksLikeALineAfterItsFirstByte(bytes + i + 1, n - i - 1)) {
      return i;
    }
  }
  return cut;
}

// Takes the log's lock, waiting for another holder at most `waitMilliseconds`
// in short steps (the host has no flock with a deadline). EWOULDBLOCK when
// it stayed held that long.
int LockLogWithin(Platform& platform, FileHandle handle, int waitMilliseconds) {
  int step = 1;
  for (int waited = 0;;) {
    const int error = platform.TryLockFile(handle);
    if (error != EWOULDBLOCK || waited >= waitMilliseconds) return error;
    step = std::min({step, kLogPollMilliseconds, waitMilliseconds - waited});
    platform.Pause(step);
    waited += step;
    step *= 2;
  }
}

// Opens the log for reading and writing and takes its lock, which is held to
// the close, so that concurrent runs take turns over the whole tail-to-line
// sequence. Only the log's last few KiB are read, whatever its size. A log
// that is missing, read-only or otherwise not usable counts as missing,
// silently; only a symbolic link of another user, which may lead anywhere,
// is told on stderr, under the name of the program that writes the line (the
// exit code stays 0). A device is written as it stands.
LogAppend OpenLog(Platform& platform, const std::string& path, OwnedFile& log, LogTail& tail,
                  int waitMilliseconds, std::string_view program) {
  if (int error = log.OpenForAppending(path); error != 0) {
    if (error == kErrorForeignLink || error == kErrorForeignLinkOnTheWay) {
      platform.WriteErr(std::string(program) + ": " + platform.HostPath(path).value_or(path) +
                        ": " + FileErrorText(error) + "\n");
    }
    return LogAppend::kNoLog;
  }
  const FileHandle handle = log.Handle();
  // Without a lock (a file system that has none) the run goes on; one that
  // another holds too long is given up.
  if (LockLogWithin(platform, handle, waitMilliseconds) == EWOULDBLOCK) {
    log.Close();
    return LogAppend::kBusy;
  }

  std::uint8_t bytes[kTailWindow];
  std::int64_t size = 0;
  long got = -1;
  if (platform.FileSize(handle, size) == 0) {
    const std::int64_t start = size > kTailWindow ? size - kTailWindow : 0;
    if (platform.SeekFile(handle, start) == 0) {
      got = platform.ReadFile(handle, bytes, static_cast<std::size_t>(size - start));
    }
    if (got >= 0) {
      const std::size_t cut = CutPoint(bytes, static_cast<std::size_t>(got));
      tail.size = start + got;
      tail.cutAt = start + static_cast<std::int64_t>(cut);
      tail.keptCount = static_cast<std::size_t>(got) - cut;
      std::memcpy(tail.kept, bytes + cut, tail.keptCount);
    }
  }
  if (got < 0) {
    log.Close();
    return LogAppend::kNoLog;
  }
  return LogAppend::kWritten;
}

// Signals that would end the run wait while the log is changed, so that
// SIGTERM, SIGINT or SIGHUP never stop it half-way (SIGXFSZ too: a write past
// the file size limit then fails, and is undone). Faults of the program itself
// are not held.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t all;
    ::sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
      ::sigdelset(&all, fault);
    }
    ::sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
};

long WriteAt(Platform& platform, FileHandle handle, std::int64_t at, const void* bytes,
             std::size_t n) {
  if (platform.SeekFile(handle, at) != 0) return -1;
  return platform.WriteFile(handle, bytes, n);
}

// The line goes out over the cut, and the log is cut after it only once it is
// there whole. Until then the log is as it was: a write that fails changes
// nothing, and one that is short is undone. A line that crosses a 4 KiB
// boundary of the file could be torn by SIGKILL within its one write: its
// rest goes first, then its first byte, so that a run killed between the two
// leaves an unfinished line that the next run recognises and replaces. What
// followed a mark and outlasts a short line stays behind a new mark until the
// cut.
// True when the line is there whole.
bool WriteLineAtCut(Platform& platform, FileHandle handle, const LogTail& tail,
                    std::string_view line) {
  const std::int64_t length = static_cast<std::int64_t>(line.size());
  const bool markAfter = tail.keptCount > line.size();
  std::string text(line);
  if (markAfter) text += static_cast<char>(kEndOfFileMark);
  const std::int64_t last = tail.cutAt + static_cast<std::int64_t>(text.size()) - 1;
  const bool oneBlock = tail.cutAt / kFileBlock == last / kFileBlock;
  long wrote = 0;
  bool whole = false;
  if (oneBlock) {
    wrote = WriteAt(platform, handle, tail.cutAt, text.data(), text.size());
    whole = wrote == static_cast<long>(text.size());
  } else {
    wrote = WriteAt(platform, handle, tail.cutAt + 1, text.data() + 1, text.size() - 1);
    whole = wrote == static_cast<long>(text.size() - 1) &&
            WriteAt(platform, handle, tail.cutAt, text.data(), 1) == 1;
  }
  if (whole) {
    if (tail.keptCount > 0) platform.TruncateFile(handle, tail.cutAt + length);
    return true;
  }
  if (wrote <= 0) return false;
  const bool keptBack =
      tail.keptCount == 0 || WriteAt(platform, handle, tail.cutAt, tail.kept, tail.keptCount) ==
                                 static_cast<long>(tail.keptCount);
  if (!keptBack || platform.TruncateFile(handle, tail.size) != 0) {
    platform.TruncateFile(handle, tail.cutAt);  // the mark lost, but never half a line
  }
  return false;
}

// The decimal text of n without leading zeros.
Text NumberText(int n) { return MakeText(std::to_string(n)); }

}  // namespace

void BuildStampText(Console& console, StampText& stamp) {
  // The date and the time come from one reading of the clock: two readings
  // around midnight would date the old day's time with the new day.
  StampTextOf(console.platform.Now(), stamp);
}

void StampTextOf(const ClockReading& today, StampText& stamp) {
  ShortString<36> monthNames;
  monthNames.Assign("JanFebMarAprMayJunJulAugSepOctNovDec");
  ShortString<8> time;
  TimeText(today, time);
  MakeBlanks(stamp, 18);
  PutText(stamp, 11, 8, time, 1);

  PutText(stamp, 1, 2, NumberText(today.day), 1);
  PutText(stamp, 4, 3, monthNames, static_cast<std::uint8_t>(3 * today.month - 2));
  PutText(stamp, 8, 2, NumberText(today.year), 3);

  // A one-digit day leaves a run of two blanks: shrink every run within the
  // date part to one blank, so the month and year move left and the freed
  // place widens the gap before the time.
  std::uint8_t date[10];
  std::size_t kept = 0;
  for (std::size_t p = 1; p <= 10; ++p) {
    std::uint8_t c = stamp.At(p);
    if (c == ' ' && kept > 0 && date[kept - 1] == ' ') continue;
    date[kept++] = c;
  }
  for (std::size_t p = 1; p <= 10; ++p) stamp.At(p) = p <= kept ? date[p - 1] : ' ';

  for (std::size_t p = 1; p <= 7; ++p) {
    if (stamp.At(p) == ' ') stamp.At(p) = '-';
  }
}

LogAppend OpenQrnLog(Platform& platform, const std::string& path, QrnLog& log, int waitMilliseconds,
                     std::string_view program) {
  return OpenLog(platform, path, log.file, log.tail, waitMilliseconds, program);
}

bool WriteQrnLogLine(QrnLog& log, std::string_view line) {
  HeldSignals held;
  return WriteLineAtCut(*log.platform, log.file.Handle(), log.tail, line);
}

void RemoveQrnLogMark(QrnLog& log) {
  if (log.tail.keptCount == 0) return;
  HeldSignals held;
  log.platform->TruncateFile(log.file.Handle(), log.tail.cutAt);
}

LogAppend AppendToLog(Platform& platform, const std::string& path, std::string_view line,
                      int waitMilliseconds, std::string_view program) {
  QrnLog log(platform);
  if (LogAppend opened = OpenQrnLog(platform, path, log, waitMilliseconds, program);
      opened != LogAppend::kWritten) {
    return opened;
  }
  const bool written = WriteQrnLogLine(log, line);
  return log.file.Close() == 0 && written ? LogAppend::kWritten : LogAppend::kNotWritten;
}

bool AppendLogLine(Platform& platform, const std::string& path, std::string_view line,
                   std::string_view program) {
  return AppendToLog(platform, path, line, kLogWaitMilliseconds, program) == LogAppend::kWritten;
}

std::string LogBusyText(Platform& platform, std::string_view program, const std::string& path,
                        std::string_view what) {
  const std::string shown = ShownPath(platform, path);
  return std::string(program) + ": " + shown + ": locked by another process for " +
         std::to_string(kLogWaitMilliseconds / 1000) + " seconds, so " + std::string(what) +
         " not written; fuser -v " + shown + " names the process\n";
}

}  // namespace quirn
