#include "cli/program_report.h"

namespace quirn {

void PutOut(Platform& platform, std::string_view text, std::string_view location) {
  if (int error = platform.WriteOut(text); error != 0) platform.RuntimeError(error, location);
}

void PutErr(Platform& platform, std::string_view text, std::string_view location) {
  if (int error = platform.WriteErr(text); error != 0) platform.RuntimeError(error, location);
}

ProgramStep Failure(Platform& platform, std::string_view message, std::string_view location) {
  PutErr(platform, message, location);
  PutErr(platform, "\n\n", location);
  return EndRun(1);
}

}  // namespace quirn
