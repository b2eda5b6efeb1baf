// The schedule as text, without a terminal: `setquirn --list` prints every
// job of JOBS.CMD as an aligned table (or, with --json, as a JSON array),
// and `setquirn --check` judges every job as the runner does (an error for
// what the runner refuses) and as the job form checks an entry (warnings).
// Both read the file only.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quirn {

// The exit code: 0, or 1 when JOBS.CMD is missing or cannot be read.
int ListSchedule(Platform& platform, bool json);
// The exit code: 0 when nothing but warnings was found (the runner refuses
// no job), else 1.
int CheckSchedule(Platform& platform);

// CP437 bytes as UTF-8, each control byte (0-31, 127) as a visible \xNN
// and a backslash as \\, so that the two cannot be told apart.
std::string VisibleText(std::string_view bytes);

}  // namespace quirn
