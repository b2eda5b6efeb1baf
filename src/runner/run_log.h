// The runner's lines in QRN.LOG: the track mark's date and time, then
// " - runquirn : " and what happened, put in through qrnlog/ as marklog
// puts its lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "schedule/next_run.h"

namespace quirn {

struct RunLog {
  Platform* platform = nullptr;
  std::string path;     // a DOS name: the home folder's QRN.LOG
  std::string pending;  // whole lines not yet in the log
};

// One line, CR LF included.
std::string RunLogLine(const WallClock& when, std::string_view text);
// Gathers a line; a long run of them goes to the log before it grows large.
void AddRunLine(RunLog& log, const WallClock& when, std::string_view text);
// The lines gathered, into the log, which is made when it is missing.
// False when they could not go in; they are dropped either way.
bool FlushRunLog(RunLog& log);
// One line now, at the clock's time.
bool LogNow(RunLog& log, std::string_view text);

}  // namespace quirn
