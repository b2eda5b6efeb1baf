#include "encryptor/sealed_file.h"

#include "encryptor/block_runs.h"

namespace quirn {

ProgramStep OpenSealInput(Platform& platform, OwnedFile& input, const std::string& path,
                          std::int64_t& size) {
  if (int error = input.OpenExisting(path); IsFileRefusal(error)) {
    return RefuseFileName(platform, "input", path, error);
  }
  if (!input.IsOpen() || platform.FileSize(input.Handle(), size) != 0 || size <= 0) {
    return Failure(platform, "  File not found.");
  }
  return kGoOn;
}

ProgramStep RefuseOutput(Platform& platform, const std::string& outputPath, FileHandle input,
                         const std::string& keyDefPath) {
  if (ProgramStep refused = RefuseOutputName(platform, outputPath, input); refused.ends) {
    return refused;
  }
  return RefuseKeyFileAsOutput(platform, outputPath, keyDefPath);
}

void MoveFileInRuns(Platform& platform, const OwnedFile& input, const PendingReplace& output,
                    const KeySchedule& start, const KeyDefinition& keys, bool unseal,
                    std::int64_t size, std::function<void(std::int64_t)> runBegins,
                    std::string_view where) {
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
    case RunsEnd::kShortRead: platform.RuntimeError(100, std::string(where) + " (read)");
    case RunsEnd::kShortWrite: platform.RuntimeError(101, std::string(where) + " (write)");
    case RunsEnd::kDone: break;
  }
}

}  // namespace quirn
