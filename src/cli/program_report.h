// How the command-line programs speak and stop: every console write checked
// (a failed one stops the program with the run-time error report,
// Platform::RuntimeError), and a failure as a message, an empty line and
// exit code 1.
#pragma once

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

}  // namespace quirn
