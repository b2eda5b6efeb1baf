// MARKLOG: appends one dated "track mark" line with the command-line words to
// QRN.LOG in the home folder. No console output but the warning of cut
// words; the exit code is always 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/console.h"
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

// Appends `line`, its CR LF included, to the existing log at `path` (a DOS
// name) as a track mark goes in: under the log's lock, in place of a Ctrl-Z
// mark among its last 128 bytes, whole or not at all. False when the log
// cannot be opened or the line did not go in. A log that is a link of
// another user is told on stderr as `program`'s.
bool AppendLogLine(Platform& platform, const std::string& path, std::string_view line,
                   std::string_view program = "marklog");

int RunMarklog(Platform& platform, int argc, char** argv);

}  // namespace quirn
