#include "encryptor/unseal.h"

#include <string>
#include <string_view>
#include <vector>

#include "encryptor/block_runs.h"
#include "encryptor/cipher.h"
#include "encryptor/keydef.h"
#include "platform/command_line.h"
#include "platform/file_hold.h"

namespace quirn {

namespace {

constexpr char kUsage[] = "   Usage : UNSEAL file.ebf output [keydef.dff]";
constexpr char kHelp[] =
    "Reads a file sealed by BATSEAL back into its original bytes.\n"
    "\n"
    "   Usage : UNSEAL file.ebf output [keydef.dff]\n"
    "\n"
    "  file.ebf    the sealed file\n"
    "  output      the file to write; an existing one is replaced\n"
    "  keydef.dff  the key definition file it was sealed with (default C:\\KEYS.DFF)\n";

struct UnsealRun {
  explicit UnsealRun(Platform& platform) : input(platform), output(platform) {}
  KeySchedule schedule;  // the key phrase's, in force before the first block
  KeyDefinition keys;
  std::uint8_t keyDefArea[kKeyDefSize] = {};
  std::string inputPath;
  std::string outputPath;
  OwnedFile input;
  PendingReplace output;
  std::int64_t size = 0;
};

// The file in runs of whole blocks, each block deciphered in place by the
// workers under the schedules BATSEAL followed, written in order.
void UnsealBlocksOfFile(Platform& platform, UnsealRun& run) {
  const SealPlan plan = PlanSealing(run.schedule, run.keys);
  BlockWorkers workers(HelpersFor(run.size, UsableCores(), plan.repeatCount));
  RunStreams streams;
  streams.read = [&](std::uint8_t* data, std::size_t n) {
    return platform.ReadFile(run.input.Handle(), data, n);
  };
  streams.write = [&](const std::uint8_t* data, std::size_t n) {
    return platform.WriteFile(run.output.Handle(), data, n);
  };
  streams.runBegins = [](std::int64_t) {};
  switch (MoveInRuns(workers, plan, true, run.size, streams)) {
    case RunsEnd::kShortRead:
      platform.RuntimeError(100, "RunUnseal (read)");
    case RunsEnd::kShortWrite:
      platform.RuntimeError(101, "RunUnseal (write)");
    case RunsEnd::kDone:
      break;
  }
}

}  // namespace

int RunUnseal(Platform& platform, int argc, char** argv) {
  switch (FindCommonRequest(argc, argv)) {
    case CommonRequest::kHelp: return AnswerHelp(platform, kHelp);
    case CommonRequest::kVersion: return AnswerVersion(platform, "unseal");
    case CommonRequest::kNone: break;
  }
  for (int i = 1; i < argc; ++i) {
    if (IsOptionWord(argv[i])) return RefuseOption(platform, argv[i], kUsage);
  }
  if (argc < 3) return Failure(platform, kUsage).exitCode;
  UnsealRun run(platform);
  run.inputPath = argv[1];
  run.outputPath = argv[2];
  const std::string keyDefPath = argc >= 4 ? argv[3] : kDefaultKeyDefPath;

  if (ProgramStep step =
          LoadKeyDefinition(platform, run.schedule, keyDefPath, run.keyDefArea, run.keys);
      step.ends) {
    return step.exitCode;
  }
  if (run.input.OpenExisting(run.inputPath) != 0 ||
      platform.FileSize(run.input.Handle(), run.size) != 0 || run.size <= 0) {
    return Failure(platform, "  File not found.").exitCode;
  }
  if (ProgramStep refused = RefuseOutputName(platform, run.outputPath, run.input.Handle());
      refused.ends) {
    return refused.exitCode;
  }
  if (ProgramStep refused = RefuseKeyFileAsOutput(platform, run.outputPath, keyDefPath);
      refused.ends) {
    return refused.exitCode;
  }
  // Written aside and renamed into place, so that a failure leaves no partial
  // plain text and the previous output whole.
  if (run.output.Begin(run.outputPath) != 0) {
    return Failure(platform, "  Unable to open output file.").exitCode;
  }
  // The clear text of a sealed file: a new one is for its owner alone; one
  // that is replaced keeps the permission bits it had.
  if (!run.output.Job().targetExisted) run.output.Job().targetMode = 0600;

  UnsealBlocksOfFile(platform, run);

  if (int error = run.input.Close(); error != 0) platform.RuntimeError(error, "CloseFile (input)");
  if (int error = run.output.Commit(); error != 0) {
    platform.RuntimeError(error, "CommitReplace (output)");
  }
  PutOut(platform, " File " + run.outputPath + " created.\n\n");
  return 0;
}

}  // namespace quirn
