#include "marklog/marklog.h"

#include <cstdint>
#include <string>

#include "platform/file_hold.h"
#include "platform/home_dir.h"

namespace quirn {

namespace {

constexpr std::uint8_t kEndOfFileMark = 26;  // Ctrl-Z
constexpr std::int64_t kMarkWindow = 128;

// Opens the log for reading and writing, positioned at its end. A Ctrl-Z in
// the last 128 bytes cuts the file at the first such mark there, so that new
// text replaces the mark; only those bytes are read, whatever the log's size.
// A log that is missing, read-only or otherwise not usable counts as missing.
bool OpenForAppend(Platform& platform, const std::string& path, OwnedFile& log) {
  if (log.OpenExisting(path) != 0) return false;
  const FileHandle handle = log.Handle();

  std::int64_t size = 0;
  bool ok = platform.FileSize(handle, size) == 0;
  if (ok) {
    std::int64_t start = size > kMarkWindow ? size - kMarkWindow : 0;
    std::uint8_t tail[kMarkWindow];
    long got = -1;
    if (platform.SeekFile(handle, start) == 0) {
      got = platform.ReadFile(handle, tail, static_cast<std::size_t>(size - start));
    }
    ok = got >= 0;
    for (long i = 0; ok && i < got; ++i) {
      if (tail[i] == kEndOfFileMark) {
        size = start + i;
        ok = platform.TruncateFile(handle, size) == 0;
        break;
      }
    }
  }
  if (ok) ok = platform.SeekFile(handle, size) == 0;
  if (!ok) log.Close();
  return ok;
}

// The decimal text of n without leading zeros.
Text NumberText(int n) { return MakeText(std::to_string(n)); }

}  // namespace

void BuildStampText(Console& console, StampText& stamp) {
  ShortString<36> monthNames;
  monthNames.Assign("JanFebMarAprMayJunJulAugSepOctNovDec");

  ShortString<8> time;
  TimeText(console, time);
  MakeBlanks(stamp, 18);
  PutText(stamp, 11, 8, time, 1);

  // The date comes from a second reading of the clock, after the time.
  ClockReading today = console.platform.Now();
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
  if (!OpenForAppend(platform, path, log)) return 0;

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
    platform.WriteFile(log.Handle(), line.data(), line.size());
  }
  log.Close();
  return 0;
}

}  // namespace quirn
