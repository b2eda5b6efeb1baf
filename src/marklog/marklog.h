// MARKLOG: appends one dated "track mark" line with the command-line words to
// QRN.LOG in the home folder. No console output but the warning of cut
// words; the exit code is always 0.
#pragma once

#include <cstddef>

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

int RunMarklog(Platform& platform, int argc, char** argv);

}  // namespace quirn
