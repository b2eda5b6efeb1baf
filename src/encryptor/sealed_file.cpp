/*
 * Holds the steps that sealing and unsealing share: opening the input, refusing unsuitable
 * outputs, wording output failures, and moving the data from the input to the pending output. The
 * checks return a ProgramStep, which is kGoOn or an end with its exit code, so the caller decides
 * when to leave. Once data is moving or the output is being put in place, failures stop the
 * program through the platform instead. MoveFileInRuns expects the open input and the size that
 * OpenSealInput delivers.
 */
#include "encryptor/sealed_file.h"

#include <optional>

#include "encryptor/block_runs.h"

namespace quirn {

ProgramStep OpenSealInput(Platform& platform, std::string_view program, OwnedFile& input,
                          const std::string& path, std::int64_t& size) {
  constexpr std::string_view kNotFound = "  File not found.";
  int error = input.OpenExisting(path);
  if (IsFileRefusal(error)) return RefuseFileName(platform, kNotFound, program, path, error);
  // The size is asked for only if the open succeeded; otherwise there is no file behind the
  // handle, and the first error is the one to report.
  if (error == 0) error = platform.FileSize(input.Handle(), size);
  if (error != 0)
    return Failure(platform, kNotFound, {.program = program, .dosName = path, .error = error});
  // After kGoOn the caller can count on at least one byte.
  if (size <= 0) {
    return Failure(platform, kNotFound,
                   {.program = program, .dosName = path, .reason = "is empty"});
  }
  return kGoOn;
}

ProgramStep OutputFailure(Platform& platform, std::string_view program, const std::string& path,
                          int error) {
  if (IsFileRefusal(error)) {
    return RefuseFileName(platform, kOutputFailureText, program, path, error, FileUse::kCreate);
  }
  return Failure(platform, kOutputFailureText,
                 {.program = program, .dosName = path, .error = error, .use = FileUse::kCreate});
}

std::string DefaultKeyFileOnThisHost(Platform& platform) {
  std::string text = kDefaultKeyDefPath;
  const std::optional<std::string> set = platform.GetEnv("QUIRN_DRIVE_C");
  const std::string host = platform.HostPath(kDefaultKeyDefPath).value_or("/KEYS.DFF");
  // A variable that is set but empty counts as not set. With /srv/c in it, the text ends in
  // "/srv/c/KEYS.DFF here (QUIRN_DRIVE_C)".
  if (set && !set->empty()) return text + ", which is\n" + host + " here (QUIRN_DRIVE_C)";
  return text + ", which is\n" + host + " here unless QUIRN_DRIVE_C is set";
}

ProgramStep RefuseOutput(Platform& platform, std::string_view program,
                         const std::string& outputPath, FileHandle input,
                         const std::string& keyDefPath) {
  // The first refusal wins, so only one message is given. The key file is compared only once the
  // name itself is acceptable.
  if (ProgramStep refused =
          RefuseOutputName(platform, kOutputFailureText, program, outputPath, input);
      refused.ends) {
    return refused;
  }
  return RefuseKeyFileAsOutput(platform, kOutputFailureText, program, outputPath, keyDefPath);
}

void StopAtOutputCommit(Platform& platform, std::string_view program, const std::string& path,
                        int error, std::string_view location) {
  if (IsFileRefusal(error)) {
    // Exit must not return, or the same failure would be reported again below.
    platform.Exit(
        RefuseFileName(platform, kOutputFailureText, program, path, error, FileUse::kCreate)
            .exitCode);
  }
  StopWithReason(platform, error, location,
                 {.program = program, .dosName = path, .error = error, .use = FileUse::kCreate});
}

void MoveFileInRuns(Platform& platform, const OwnedFile& input, const PendingReplace& output,
                    const KeySchedule& start, const KeyDefinition& keys, bool unseal,
                    std::int64_t size, std::function<void(std::int64_t)> runBegins,
                    std::string_view where) {
  // The plan comes first because its repeat count helps to decide how many helpers are started.
  const SealPlan plan = PlanSealing(start, keys);
  BlockWorkers workers(HelpersFor(size, UsableCores(), plan.repeatCount));
  RunStreams streams;
  streams.read = [&](std::uint8_t* data, std::size_t n) {
    return platform.ReadFile(input.Handle(), data, n);
  };
  streams.write = [&](const std::uint8_t* data, std::size_t n) {
    return platform.WriteFile(output.Handle(), data, n);
  };
  streams.runBegins = std::move(runBegins);
  switch (MoveInRuns(workers, plan, unseal, size, streams)) {
    // RuntimeError must not return: neither failing case has a break, so a short read would
    // otherwise fall through and be reported as a short write.
    case RunsEnd::kShortRead: platform.RuntimeError(100, std::string(where) + " (read)");
    case RunsEnd::kShortWrite: platform.RuntimeError(101, std::string(where) + " (write)");
    case RunsEnd::kDone: break;
  }
}

}  // namespace quirn
