#include "marklog/marklog.h"

#include <cstdint>
#include <string>

#include "platform/file_hold.h"
#include "platform/home_dir.h"

namespace quirn {

namespace {

constexpr std::uint8_t kEndOfFileMark = 26;  // Ctrl-Z
constexpr std::int64_t kMarkWindow = 128;

// The log as this run found it, for putting it back when the line cannot be
// written whole.
struct LogTail {
  std::int64_t size = 0;     // the size before anything was cut
  std::int64_t cutAt = -1;   // where a Ctrl-Z mark was cut off, or -1
  std::uint8_t bytes[kMarkWindow] = {};
  std::int64_t start = 0;    // the offset of bytes[0]
};

// Opens the log for appending and takes its lock, which is held to the close,
// so that concurrent runs take turns over the whole tail-to-line sequence. A
// Ctrl-Z in the last 128 bytes cuts the file at the first such mark there, so
// that new text replaces the mark; only those bytes are read, whatever the
// log's size. A log that is missing, read-only or otherwise not usable counts
// as missing.
bool OpenForAppend(Platform& platform, const std::string& path, OwnedFile& log, LogTail& tail) {
  if (log.OpenForAppend(path) != 0) return false;
  const FileHandle handle = log.Handle();
  // Without a lock (a file system that has none) the run goes on, appending.
  platform.LockFile(handle);

  bool ok = platform.FileSize(handle, tail.size) == 0;
  if (ok) {
    tail.start = tail.size > kMarkWindow ? tail.size - kMarkWindow : 0;
    long got = -1;
    if (platform.SeekFile(handle, tail.start) == 0) {
      got = platform.ReadFile(handle, tail.bytes, static_cast<std::size_t>(tail.size - tail.start));
    }
    ok = got >= 0;
    for (long i = 0; ok && i < got; ++i) {
      if (tail.bytes[i] == kEndOfFileMark) {
        tail.cutAt = tail.start + i;
        ok = platform.TruncateFile(handle, tail.cutAt) == 0;
        break;
      }
    }
  }
  if (!ok) log.Close();
  return ok;
}

// The line did not go out whole: the log gets back its size and, when it was
// cut, the mark and what followed it.
void RestoreLog(Platform& platform, const OwnedFile& log, const LogTail& tail) {
  const FileHandle handle = log.Handle();
  if (tail.cutAt < 0) {
    platform.TruncateFile(handle, tail.size);
    return;
  }
  if (platform.TruncateFile(handle, tail.cutAt) != 0) return;
  const std::size_t cut = static_cast<std::size_t>(tail.size - tail.cutAt);
  if (platform.WriteFile(handle, tail.bytes + (tail.cutAt - tail.start), cut) !=
      static_cast<long>(cut)) {
    platform.TruncateFile(handle, tail.cutAt);  // at least no half of it
  }
}

// The decimal text of n without leading zeros.
Text NumberText(int n) { return MakeText(std::to_string(n)); }

}  // namespace

void BuildStampText(Console& console, StampText& stamp) {
  ShortString<36> monthNames;
  monthNames.Assign("JanFebMarAprMayJunJulAugSepOctNovDec");

  // The date and the time come from one reading of the clock: two readings
  // around midnight would date the old day's time with the new day.
  const ClockReading today = console.platform.Now();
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

int RunMarklog(Platform& platform, int argc, char** argv) {
  std::string path = MakeHomeDir(platform.GetEnv("QUIRN")) + "QRN.LOG";
  OwnedFile log(platform);
  LogTail tail;
  if (!OpenForAppend(platform, path, log, tail)) return 0;

  Console console(platform);
  StampText stamp;
  BuildStampText(console, stamp);

  if (argc > 1) {
    std::string line(stamp.View());
    line += " - track mark : ";
    for (int i = 1; i < argc; ++i) {
      line += argv[i];
      line += ' ';
    }
    line += "\r\n";
    // A log that cannot take the line is not reported: the exit code stays 0.
    // The line goes out in one write, and never stays in part.
    if (platform.WriteFile(log.Handle(), line.data(), line.size()) !=
        static_cast<long>(line.size())) {
      RestoreLog(platform, log, tail);
    }
  }
  log.Close();
  return 0;
}

}  // namespace quirn
