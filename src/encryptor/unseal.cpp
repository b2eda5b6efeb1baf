#include "encryptor/unseal.h"

#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "encryptor/cipher.h"
#include "encryptor/keydef.h"
#include "encryptor/sealed_file.h"
#include "hostfs/file_hold.h"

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
          LoadKeyDefinition(platform, run.schedule, keyDefPath, run.keyDefArea, run.keys, "unseal");
      step.ends) {
    return step.exitCode;
  }
  if (ProgramStep step = OpenSealInput(platform, run.input, run.inputPath, run.size); step.ends) {
    return step.exitCode;
  }
  if (ProgramStep refused = RefuseOutput(platform, run.outputPath, run.input.Handle(), keyDefPath);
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

  // Each block deciphered under the schedules BATSEAL followed.
  MoveFileInRuns(
      platform, run.input, run.output, run.schedule, run.keys, true, run.size, [](std::int64_t) {},
      "RunUnseal");

  if (int error = run.input.Close(); error != 0) platform.RuntimeError(error, "CloseFile (input)");
  if (int error = run.output.Commit(); error != 0) {
    platform.RuntimeError(error, "CommitReplace (output)");
  }
  PutOut(platform, " File " + run.outputPath + " created.\n\n");
  return 0;
}

}  // namespace quirn
