// What batseal and unseal share: the input that must hold bytes, the output
// names both refuse, and the file moved in runs from the one to the other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/program_report.h"
#include "encryptor/cipher.h"
#include "encryptor/keydef.h"
#include "hostfs/file_hold.h"
#include "platform/platform.h"

namespace quirn {

// Opens the input and takes its size; a missing or empty file ends the run
// with "  File not found." and the reason, as `program` says it.
ProgramStep OpenSealInput(Platform& platform, std::string_view program, OwnedFile& input,
                          const std::string& path, std::int64_t& size);

// What batseal said of an output it could not create.
constexpr std::string_view kOutputFailureText = "  Unable to open output file.";

// kOutputFailureText and the reason for `error`.
ProgramStep OutputFailure(Platform& platform, std::string_view program, const std::string& path,
                          int error);

// The default key file, C:\KEYS.DFF, as this host has it, for a --help text
// in two lines: "C:\KEYS.DFF, which is", then "/KEYS.DFF here unless
// QUIRN_DRIVE_C is set".
std::string DefaultKeyFileOnThisHost(Platform& platform);

// RefuseOutputName, then RefuseKeyFileAsOutput, with kOutputFailureText.
ProgramStep RefuseOutput(Platform& platform, std::string_view program,
                         const std::string& outputPath, FileHandle input,
                         const std::string& keyDefPath);

// Ends the run for an output whose commit failed (`error`): a name refused
// by then (another user's link put there meanwhile, attributes that could
// not be kept) as an output that cannot be created, with code 1; any other
// failure as a failed close, with the run-time error report at `location`.
[[noreturn]] void StopAtOutputCommit(Platform& platform, std::string_view program,
                                     const std::string& path, int error, std::string_view location);

// The input's `size` bytes sealed (or unsealed) into the output in runs,
// under the keys from the schedule `start`; runBegins as RunStreams'. A short
// read ends the program with run-time error 100 at "WHERE (read)", a short
// write with 101 at "WHERE (write)".
void MoveFileInRuns(Platform& platform, const OwnedFile& input, const PendingReplace& output,
                    const KeySchedule& start, const KeyDefinition& keys, bool unseal,
                    std::int64_t size, std::function<void(std::int64_t)> runBegins,
                    std::string_view where);

}  // namespace quirn
