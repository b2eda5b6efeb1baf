// The keeper's lines in QRN.LOG, written by a small writer process of its
// own, so that a log someone else holds locked never stops the keeper from
// watching its job: the keeper stamps each line when it happens and hands it
// over through a pipe it never waits on; the writer takes the log's lock and
// appends. The writer holds the job's lock too, so that the run counts as
// going until its last line is in the log.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quirn {

struct KeeperLog {
  Platform* platform = nullptr;
  std::string path;     // QRN.LOG, a DOS name
  int pipe = -1;        // to the writer; -1: the keeper writes itself
  std::string pending;  // stamped lines not yet handed over
};

// Starts the writer, outside the job's tree (not a child of the keeper).
// Without one, the lines go in from the keeper itself.
void StartLogWriter(KeeperLog& log);
// A line, stamped now, handed over as soon as the pipe takes it.
void QueueLogLine(KeeperLog& log, std::string_view text);
// Hands over what the pipe takes now, without waiting.
void HandOverLogLines(KeeperLog& log);
// Whether lines wait for room in the pipe (the poll loop then watches it).
inline bool LogLinesWait(const KeeperLog& log) { return log.pipe >= 0 && !log.pending.empty(); }
// At the keeper's end: every line handed over, waiting if need be, and the
// pipe closed, so that the writer appends the rest and ends.
void FinishKeeperLog(KeeperLog& log);

}  // namespace quirn
