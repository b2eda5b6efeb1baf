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

// A UTF-8 text as a JSON string, quotes included, onto `out`: a quote and
// a backslash escaped, a control byte (0-31, 127) as \u00XX, and a byte that
// is no part of a whole UTF-8 character as U+FFFD, so that the JSON holds.
void AppendJsonString(std::string& out, std::string_view text);
// A record's CP437 bytes inside a JSON string, as setquirn --list --json
// writes them: each as UTF-8, a control byte as \u00XX; no quotes added.
void AppendRecordJson(std::string& out, std::string_view bytes);

}  // namespace quirn
