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

constexpr char kProgram[] = "unseal";
// Without its two words, in the style of batseal's.
constexpr char kShortUsage[] = "   Usage : UNSEAL file.ebf output [keydef.dff]";
constexpr char kUsage[] = "Usage: unseal [--] file.ebf output [keydef.dff]";

std::string HelpText(Platform& platform) {
  static constexpr std::string_view kSynopses[] = {"[--] file.ebf output [keydef.dff]"};
  const std::string keyFile = "the key definition file it was sealed with;\nby default " +
                              DefaultKeyFileOnThisHost(platform);
  const HelpItem items[] = {
      {"file.ebf", "the sealed file"},
      {"output", "the file to write; an existing one is replaced"},
      {"keydef.dff", keyFile},
      {"--", "ends the options, for names that begin with -"},
  };
  return FormatHelp({.program = kProgram,
                     .synopses = kSynopses,
                     .summary = "Reads a file sealed by batseal back into its original bytes.\n",
                     .items = items,
                     .notes = {}});
}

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
  const CommandWords words = ReadCommandWords(argc, argv);
  switch (words.request) {
    case CommonRequest::kHelp: return AnswerHelp(platform, HelpText(platform));
    case CommonRequest::kVersion: return AnswerVersion(platform, kProgram);
    case CommonRequest::kNone: break;
  }
  if (!words.unknownOption.empty()) {
    return RefuseOption(platform, kProgram, words.unknownOption, kUsage);
  }
  if (words.operands.size() < 2) return Failure(platform, kShortUsage).exitCode;
  UnsealRun run(platform);
  run.inputPath = words.operands[0];
  run.outputPath = words.operands[1];
  const std::string keyDefPath =
      words.operands.size() >= 3 ? std::string(words.operands[2]) : kDefaultKeyDefPath;

  if (ProgramStep step =
          LoadKeyDefinition(platform, kProgram, run.schedule, keyDefPath, run.keyDefArea, run.keys);
      step.ends) {
    return step.exitCode;
  }
  if (ProgramStep step = OpenSealInput(platform, kProgram, run.input, run.inputPath, run.size);
      step.ends) {
    return step.exitCode;
  }
  if (ProgramStep refused =
          RefuseOutput(platform, kProgram, run.outputPath, run.input.Handle(), keyDefPath);
      refused.ends) {
    return refused.exitCode;
  }
  // Written aside and renamed into place, so that a failure leaves no partial
  // plain text and the previous output whole.
  if (int error = run.output.Begin(run.outputPath); error != 0) {
    return OutputFailure(platform, kProgram, run.outputPath, error).exitCode;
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
    StopAtOutputCommit(platform, kProgram, run.outputPath, error, "CommitReplace (output)");
  }
  PutOut(platform, " File " + run.outputPath + " created.\n\n");
  platform.WriteHeldLines();
  return 0;
}

}  // namespace quirn
