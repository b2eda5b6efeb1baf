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
  // False while the scan holds the schedule's lock: then it never waits for
  // the log, and lines the log cannot take at once stay in `pending` for a
  // flush after the lock is released.
  bool mayWait = true;
  std::size_t keptBytes = 0;  // what a busy log left pending at the last try
};

// One line, CR LF included.
std::string RunLogLine(const WallClock& when, std::string_view text);
// Gathers a line; a long run of them goes to the log before it grows large.
void AddRunLine(RunLog& log, const WallClock& when, std::string_view text);
// The lines gathered, into the log, which is made when it is missing. It
// waits for the log's lock at most kLogWaitMilliseconds (qrnlog/qrn_log.h),
// and only when `mayWait`; a log held longer is told on stderr. False when
// the lines could not go in; they are dropped, unless `mayWait` is false and
// the log was only busy: then they are kept for a later flush.
bool FlushRunLog(RunLog& log);
// For a process that must not stop for the log (a keeper reading its job's
// output): the lines gathered, into the log only if its lock is free at
// once. True when nothing is left pending; lines the busy log could not take
// are kept for the next try, or for a FlushRunLog at the end.
bool TryFlushRunLog(RunLog& log);
// One line now, at the clock's time.
bool LogNow(RunLog& log, std::string_view text);

}  // namespace quirn
