#include "encryptor/batseal.h"

#include <cstdio>

#include "cli/command_line.h"
#include "encryptor/cipher.h"
#include "encryptor/keydef.h"
#include "encryptor/sealed_file.h"
#include "hostfs/file_hold.h"
#include "platform/version.h"

namespace quirn {

namespace {

constexpr char kBanner[] = "Batch File Encryptor - QUIRN suite, version " QUIRN_VERSION;
constexpr char kCreatedLabel[] = " Created: ";
constexpr char kProgram[] = "batseal";
// Without a word, as the DOS program said it.
constexpr char kDosUsage[] = "   Usage : BATSEAL file [keydef.dff]";
constexpr char kUsage[] = "Usage: batseal [--] file [keydef.dff]";

std::string HelpText(Platform& platform) {
  static constexpr std::string_view kSynopses[] = {"[--] file [keydef.dff]"};
  const std::string keyFile = "the key definition file that mkkeydef writes;\nby default " +
                              DefaultKeyFileOnThisHost(platform);
  const HelpItem items[] = {
      {"file", "the file to seal: night.bat gives NIGHT.EBF"},
      {"keydef.dff", keyFile},
      {"--", "ends the options: batseal -- -x.bat seals -x.bat"},
  };
  return FormatHelp({.program = kProgram,
                     .synopses = kSynopses,
                     .summary = "Enciphers a file, block by block, into a copy whose name ends in "
                                "EBF.\n",
                     .items = items,
                     .notes = "The cipher is a fixed bit shuffle: it hides a batch file from a "
                              "casual reader\nand from nobody else. Files that must stay secret "
                              "need a real cipher, such\nas gpg or age.\n"});
}

// Everything one run holds, from the command line to the last block.
struct BatsealRun {
  explicit BatsealRun(Platform& platform) : input(platform), output(platform) {}
  KeySchedule schedule;
  KeyDefinition keys;
  std::uint8_t keyDefArea[kKeyDefSize] = {};
  std::string keyDefPath;
  std::string inputPath;
  std::string outputPath;
  OwnedFile input;
  PendingReplace output;  // the new output, renamed over the old only when whole
  std::int64_t size = 0;
  bool terminal = false;
  bool progressShown = false;
  std::int64_t progressAt = 0;  // when the figure was last shown
};

bool EndsInEbf(std::string_view path) {
  if (path.size() < 3) return false;
  std::string_view tail = path.substr(path.size() - 3);
  return (tail[0] | 0x20) == 'e' && (tail[1] | 0x20) == 'b' && (tail[2] | 0x20) == 'f';
}

ProgramStep CreateOutput(Platform& platform, BatsealRun& run) {
  if (EndsInEbf(run.inputPath)) {
    // Its output name would be its own name: creating it would empty the input.
    return Failure(platform, "  The input already ends in EBF; its output would replace it.",
                   {.program = kProgram,
                    .dosName = run.inputPath,
                    .reason = "ends in EBF, so its sealed copy would take its own name",
                    .hint = "seal a copy under another name"});
  }
  run.outputPath = SealedName(run.inputPath);
  if (ProgramStep refused =
          RefuseOutput(platform, kProgram, run.outputPath, run.input.Handle(), run.keyDefPath);
      refused.ends) {
    return refused;
  }
  if (int error = run.output.Begin(run.outputPath); error != 0) {
    return OutputFailure(platform, kProgram, run.outputPath, error);
  }
  return kGoOn;
}

// Keys that others can read seal nothing from them. Held, as every warning
// is, until the run's own text is out.
void WarnOfAnOpenKeyFile(Platform& platform, const std::string& path) {
  unsigned bits = 0;
  if (platform.PermissionBits(path, bits) != 0 || (bits & 0044) == 0) return;
  const std::string advice =
      "chmod 600 " + platform.HostPath(path).value_or(path) + " makes it private";
  platform.HoldLine(PathReportLine(platform, {.program = kProgram,
                                              .dosName = path,
                                              .reason = "can be read by others than its owner",
                                              .hint = advice}));
}

// A terminal sees the figure at most ten times a second, and the last at
// the end; a pipe or a file gets only the final figure.
constexpr std::int64_t kProgressInterval = 100;

void ShowProgress(Platform& platform, BatsealRun& run, std::int64_t remaining) {
  if (!run.terminal) return;
  const std::int64_t now = platform.SteadyMilliseconds();
  if (run.progressShown && now - run.progressAt < kProgressInterval) return;
  run.progressShown = true;
  run.progressAt = now;
  PutOut(platform, "\r");
  PutOut(platform, kCreatedLabel);
  PutOut(platform, ProgressFigure(remaining, run.size));
}

// The file in runs of whole blocks, sealed in place by the workers and
// written in order. A run that comes short still writes the whole blocks it
// brought, as reading block by block would have.
void ProcessBlocks(Platform& platform, BatsealRun& run) {
  PutOut(platform, "\n");
  PutOut(platform, kCreatedLabel);
  MoveFileInRuns(
      platform, run.input, run.output, run.schedule, run.keys, false, run.size,
      [&](std::int64_t remaining) { ShowProgress(platform, run, remaining); }, "ProcessBlocks");
  if (run.terminal) {
    PutOut(platform, "\r");
    PutOut(platform, kCreatedLabel);
  }
  PutOut(platform, "100.00%  \n\n");
}

void CloseFiles(Platform& platform, BatsealRun& run) {
  if (int error = run.input.Close(); error != 0) platform.RuntimeError(error, "CloseFile (input)");
  if (int error = run.output.Commit(); error != 0) {
    StopAtOutputCommit(platform, kProgram, run.outputPath, error, "CloseFile (output)");
  }
}

}  // namespace

std::string SealedName(std::string_view inputPath) {
  // The cut stays within the file's own name: "sub/ab" gives "SUB/EBF".
  const std::size_t folderEnd = inputPath.find_last_of("/\\") + 1;  // 0 without a folder
  const std::size_t nameLength = inputPath.size() - folderEnd;
  std::string name(inputPath.substr(0, nameLength < 3 ? folderEnd : inputPath.size() - 3));
  name += "EBF";
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::string ProgressFigure(std::int64_t remaining, std::int64_t size) {
  const double done = 100.0 - (static_cast<double>(remaining) / static_cast<double>(size)) * 100.0;
  char text[32];
  std::snprintf(text, sizeof text, "%5.2f%%   ", done);
  return text;
}

int RunBatseal(Platform& platform, int argc, char** argv) {
  const CommandWords words = ReadCommandWords(argc, argv);
  switch (words.request) {
    case CommonRequest::kHelp: return AnswerHelp(platform, HelpText(platform));
    case CommonRequest::kVersion: return AnswerVersion(platform, kProgram);
    case CommonRequest::kNone: break;
  }
  // A mistyped option is no file to seal: taken for one, it would fail on
  // the key file, or seal a file of that name.
  if (!words.unknownOption.empty()) {
    return RefuseOption(platform, kProgram, words.unknownOption, kUsage);
  }
  if (words.operands.empty()) return Failure(platform, kDosUsage).exitCode;
  BatsealRun run(platform);
  run.terminal = platform.StdoutIsTerminal();
  // Further words are ignored, as they always were.
  run.keyDefPath = words.operands.size() >= 2 ? words.operands[1] : kDefaultKeyDefPath;
  run.inputPath = words.operands[0];

  PutOut(platform, "\n");
  PutOut(platform, kBanner);
  PutOut(platform, "\n\n");

  // In this order, each only when the one before went well: no output is
  // made without its keys and its input.
  ProgramStep step =
      LoadKeyDefinition(platform, kProgram, run.schedule, run.keyDefPath, run.keyDefArea, run.keys);
  if (!step.ends) WarnOfAnOpenKeyFile(platform, run.keyDefPath);
  if (!step.ends) step = OpenSealInput(platform, kProgram, run.input, run.inputPath, run.size);
  if (!step.ends) step = CreateOutput(platform, run);
  if (step.ends) return step.exitCode;
  ProcessBlocks(platform, run);
  CloseFiles(platform, run);

  PutOut(platform, " File " + run.outputPath + " created.\n\n");
  platform.WriteHeldLines();
  return 0;
}

}  // namespace quirn
