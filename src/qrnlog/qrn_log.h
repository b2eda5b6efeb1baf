// QRN.LOG's lines, as every program that writes the log puts them in: the
// stamp, the log's lock, the Ctrl-Z mark, whole lines or none, and the
// repair of a line a killed run left unfinished. marklog and the runner
// both write through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "hostfs/file_hold.h"
#include "platform/platform.h"
#include "platform/short_string.h"

namespace quirn {

// The date and time as "21-Jan-94 13:05:09", or with a one-digit day as
// "5-Jan-94" followed by two blanks and the time: always 18 characters.
using StampText = ShortString<18>;

// The longest line, CR LF included: what one write puts into the log whole.
// Words beyond kWordsLimit bytes (each counted with its blank) are cut, with
// a warning on stderr.
constexpr std::size_t kLineLimit = 4096;
constexpr std::size_t kWordsLimit =
    kLineLimit - 18 - 16 - 2;  // the stamp, " - track mark : ", CR LF

void BuildStampText(Console& console, StampText& stamp);
// The same for a clock reading already taken.
void StampTextOf(const ClockReading& reading, StampText& stamp);

// The last-128-bytes window for the Ctrl-Z mark.
constexpr std::int64_t kMarkWindow = 128;
// A run killed between its two writes leaves the rest of its line behind the
// byte where the line begins; that begins at most this far from the end.
constexpr std::int64_t kTailWindow = kLineLimit + kMarkWindow;

// The log as this run found it: where the new text goes, and what lies from
// there to the end, for putting it back when the line cannot be written whole.
struct LogTail {
  std::int64_t size = 0;                // the size as found
  std::int64_t cutAt = 0;               // where the new text goes
  std::uint8_t kept[kTailWindow] = {};  // the bytes from cutAt to the end
  std::size_t keptCount = 0;
};

// QRN.LOG open under its lock, and its tail as found.
struct QrnLog {
  explicit QrnLog(Platform& p) : platform(&p), file(p) {}
  Platform* platform;
  OwnedFile file;
  LogTail tail;
};

// How long a writer waits for the log's lock while another holds it, before
// it goes on without its line: long enough for any number of writers taking
// turns (each holds it for a few milliseconds), short enough that a log held
// by another user, or by a stopped program, delays a batch file or a scan by
// no more than this.
constexpr int kLogWaitMilliseconds = 3000;
// The longest single step of that wait.
constexpr int kLogPollMilliseconds = 50;

// How an append went: in whole; no log to write (missing, not usable, or a
// write that failed: nothing of the line is in it); or the lock held by
// another beyond the wait, the log untouched.
enum class LogAppend { kWritten, kNoLog, kBusy, kNotWritten };

// Opens the existing log at `path` (a DOS name) for reading and writing,
// takes its lock, held to the close, waiting for another holder at most
// `waitMilliseconds` (0: only tries), and reads its tail: kWritten when it
// is open and locked, else kNoLog or kBusy, the log then closed. A log that
// is a link of another user is told on stderr as `program`'s.
LogAppend OpenQrnLog(Platform& platform, const std::string& path, QrnLog& log, int waitMilliseconds,
                     std::string_view program = "marklog");
// Writes `line`, its CR LF included, in place of the mark, whole or not at
// all; true when it is there whole. Signals wait meanwhile.
bool WriteQrnLogLine(QrnLog& log, std::string_view line);
// Cuts the log at the mark, for an opening that writes nothing.
void RemoveQrnLogMark(QrnLog& log);

// Appends `line`, its CR LF included, to the existing log at `path` (a DOS
// name) as a track mark goes in: under the log's lock, taken within
// `waitMilliseconds` (0: only if free now; the log is then left as it is
// and kBusy said, for a caller that keeps the line and tries again later),
// in place of a Ctrl-Z mark among its last 128 bytes, whole or not at all.
// A log that is a link of another user is told on stderr as `program`'s.
LogAppend AppendToLog(Platform& platform, const std::string& path, std::string_view line,
                      int waitMilliseconds, std::string_view program = "marklog");
// The same with the full wait; true when the line went in.
bool AppendLogLine(Platform& platform, const std::string& path, std::string_view line,
                   std::string_view program = "marklog");

// The line on stderr for a log that stayed locked: "program: path: locked
// by another process for 3 seconds, so `what` not written; ...".
std::string LogBusyText(Platform& platform, std::string_view program, const std::string& path,
                        std::string_view what);

}  // namespace quirn
