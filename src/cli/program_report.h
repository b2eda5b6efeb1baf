// How the command-line programs speak and stop: every console write checked
// (a failed one stops the program with the run-time error report,
// Platform::RuntimeError), a failure as a message, an empty line and exit
// code 1, and the one line on stderr that names a file and says what went
// wrong with it and what to do: "program: path: reason; what to do".
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quirn {

// What a step of a program decided: the run goes on, or it ends with
// `exitCode`.
struct ProgramStep {
  bool ends = false;
  int exitCode = 0;
};
constexpr ProgramStep kGoOn{};
constexpr ProgramStep EndRun(int exitCode) { return {true, exitCode}; }

// `location` names the failed write in the run-time error report.
void PutOut(Platform& platform, std::string_view text, std::string_view location = "console");
void PutErr(Platform& platform, std::string_view text, std::string_view location = "console");

// `message` and an empty line on stderr; the run ends with code 1.
ProgramStep Failure(Platform& platform, std::string_view message,
                    std::string_view location = "console");

// ---- A file that failed -----------------------------------------------------

// How the program meant to use the file; the advice depends on it.
enum class FileUse {
  kOpen,     // an existing file, opened for reading and writing as DOS did
  kRead,     // an existing file, opened for reading only
  kCreate,   // a file made, or replaced whole, in its folder
  kWriteIn,  // the name is a folder that files are to be made in
};

// One file that failed. The reason is `reason` when given, else the words
// for `error` (an errno) after a look at what is at the name: a folder, a
// FIFO or a device is called so, a missing drive or folder is named.
struct PathReport {
  std::string_view program = {};  // "batseal"
  std::string_view dosName = {};  // the name as the program was given it
  int error = 0;
  FileUse use = FileUse::kOpen;
  std::string_view what = {};    // before the reason: "cannot be loaded"
  std::string_view reason = {};  // instead of the words for `error`
  std::string_view hint = {};    // what to do, after the advice of its own
};

// "C:\KEYS.DFF (/KEYS.DFF)" for a name with a drive, the host path alone for
// any other (relative names made absolute), the DOS name alone when its
// drive is not set. Control bytes are shown as escapes (\x1b).
std::string ShownPath(Platform& platform, std::string_view dosName);

// "program: path: [what: ]reason[; advice]", without the line end.
std::string PathReportLine(Platform& platform, const PathReport& report);

// The line on stderr.
void ReportPathError(Platform& platform, const PathReport& report);

// `message` and its empty line as the DOS program wrote them, then the line,
// on stderr; the run ends with code 1.
ProgramStep Failure(Platform& platform, std::string_view message, const PathReport& report);

// The run-time error report, the line, and the exit, with the system's code
// of `error` (SystemErrorOf: a folder is EISDIR, another user's link EACCES).
[[noreturn]] void StopWithReason(Platform& platform, int error, std::string_view location,
                                 const PathReport& report);

}  // namespace quirn
