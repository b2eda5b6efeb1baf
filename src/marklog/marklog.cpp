#include "marklog/marklog.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "cli/home_dir.h"
#include "hostfs/file_hold.h"

namespace quirn {

namespace {

constexpr std::uint8_t kEndOfFileMark = 26;  // Ctrl-Z
constexpr std::int64_t kMarkWindow = 128;

// The log as this run found it: where the new text goes, and what lies from
// there to the end, for putting it back when the line cannot be written whole.
struct LogTail {
  std::int64_t size = 0;                // the size as found
  std::int64_t cutAt = 0;               // the first Ctrl-Z of the last 128 bytes, else the end
  std::uint8_t kept[kMarkWindow] = {};  // the bytes from cutAt to the end
  std::size_t keptCount = 0;
};

// Opens the log for reading and writing and takes its lock, which is held to
// the close, so that concurrent runs take turns over the whole tail-to-line
// sequence. Only the last 128 bytes are read, whatever the log's size; a
// Ctrl-Z among them marks where new text goes. A log that is missing,
// read-only or otherwise not usable counts as missing, silently; only a
// symbolic link of another user, which may lead anywhere, is told on
// stderr (the exit code stays 0). A device is written as it stands.
bool OpenLog(Platform& platform, const std::string& path, OwnedFile& log, LogTail& tail) {
  if (int error = log.OpenForAppending(path); error != 0) {
    if (error == kErrorForeignLink || error == kErrorForeignLinkOnTheWay) {
      platform.WriteErr("marklog: " + platform.HostPath(path).value_or(path) + ": " +
                        FileErrorText(error) + "\n");
    }
    return false;
  }
  const FileHandle handle = log.Handle();
  // Without a lock (a file system that has none) the run goes on.
  platform.LockFile(handle);

  std::uint8_t bytes[kMarkWindow];
  std::int64_t size = 0;
  long got = -1;
  if (platform.FileSize(handle, size) == 0) {
    const std::int64_t start = size > kMarkWindow ? size - kMarkWindow : 0;
    if (platform.SeekFile(handle, start) == 0) {
      got = platform.ReadFile(handle, bytes, static_cast<std::size_t>(size - start));
    }
    if (got >= 0) {
      tail.size = start + got;
      tail.cutAt = tail.size;
      for (long i = 0; i < got; ++i) {
        if (bytes[i] == kEndOfFileMark) {
          tail.cutAt = start + i;
          break;
        }
      }
      tail.keptCount = static_cast<std::size_t>(tail.size - tail.cutAt);
      std::memcpy(tail.kept, bytes + (tail.cutAt - start), tail.keptCount);
    }
  }
  if (got < 0) log.Close();
  return got >= 0;
}

// The line goes out in one write over the mark, and the log is cut after it
// only once it is there whole. Until then the log is as it was: a write that
// fails changes nothing, and one that is short is undone.
bool WriteLineAtCut(Platform& platform, FileHandle handle, const LogTail& tail,
                    std::string_view line) {
  if (platform.SeekFile(handle, tail.cutAt) != 0) return false;
  const long wrote = platform.WriteFile(handle, line.data(), line.size());
  if (wrote == static_cast<long>(line.size())) {
    if (tail.keptCount > 0) {
      platform.TruncateFile(handle, tail.cutAt + static_cast<std::int64_t>(line.size()));
    }
    return true;
  }
  if (wrote <= 0) return false;
  const bool keptBack =
      tail.keptCount == 0 ||
      (platform.SeekFile(handle, tail.cutAt) == 0 &&
       platform.WriteFile(handle, tail.kept, tail.keptCount) == static_cast<long>(tail.keptCount));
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

bool AppendLogLine(Platform& platform, const std::string& path, std::string_view line) {
  OwnedFile log(platform);
  LogTail tail;
  if (!OpenLog(platform, path, log, tail)) return false;
  const bool written = WriteLineAtCut(platform, log.Handle(), tail, line);
  return log.Close() == 0 && written;
}

int RunMarklog(Platform& platform, int argc, char** argv) {
  std::string path = MakeHomeDir(platform.GetEnv("QUIRN")) + "QRN.LOG";
  OwnedFile log(platform);
  LogTail tail;
  if (!OpenLog(platform, path, log, tail)) return 0;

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
    WriteLineAtCut(platform, log.Handle(), tail, line);
  } else if (tail.keptCount > 0) {
    // Every opening removes the mark, also when nothing is then written.
    platform.TruncateFile(log.Handle(), tail.cutAt);
  }
  log.Close();
  return 0;
}

}  // namespace quirn
