// The processes of a job's tree: every process below the keeper, which is
// their subreaper, so that one left behind after setsid or a double fork is
// found too.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace quirn {

// What a process's /proc/N/stat tells of it here.
struct ProcessEntry {
  pid_t parent = 0;
  bool zombie = false;  // ended, not yet reaped
};
// Reads the text of /proc/N/stat; nullopt when it is not such a text. The
// command's name, in parentheses, may hold any byte, ')' and blanks too.
std::optional<ProcessEntry> ParseProcStat(std::string_view text);

// The live processes below `root`, at any depth (zombies left out).
std::vector<pid_t> ProcessesBelow(pid_t root);

// Whether `pid` is below `root` now, by its parents in /proc.
bool IsBelow(pid_t pid, pid_t root);

// Sends `signal` to each of `processes` that is still below `root`; gives
// how many got it. Each is held by a pidfd first and only then looked at,
// so that a pid that ended and was given to another process meanwhile
// gets nothing.
int SignalEach(const std::vector<pid_t>& processes, pid_t root, int signal);

}  // namespace quirn
