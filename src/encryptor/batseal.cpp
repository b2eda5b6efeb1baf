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
constexpr char kUsage[] = "   Usage : BATSEAL file [keydef.dff]";
constexpr char kHelp[] =
    "Enciphers a file, block by block, into a copy whose name ends in EBF.\n"
    "\n"
    "   Usage : BATSEAL file [keydef.dff]\n"
    "\n"
    "  file        the file to seal: night.bat gives NIGHT.EBF\n"
    "  keydef.dff  the key definition file that MKKEYDEF wrote (default C:\\KEYS.DFF)\n"
    "\n"
    "The cipher is a fixed bit shuffle: it hides a batch file from a casual reader\n"
    "and from nobody else. Files that must stay secret need a real cipher, such\n"
    "as gpg or age.\n";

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
    return Failure(platform, "  The input already ends in EBF; its output would replace it.");
  }
  run.outputPath = SealedName(run.inputPath);
  if (ProgramStep refused =
          RefuseOutput(platform, run.outputPath, run.input.Handle(), run.keyDefPath);
      refused.ends) {
    return refused;
  }
  if (run.output.Begin(run.outputPath) != 0) {
    return Failure(platform, "  Unable to open output file.");
  }
  return kGoOn;
}

// Keys that others can read seal nothing from them.
void WarnOfAnOpenKeyFile(Platform& platform, const std::string& path) {
  unsigned bits = 0;
  if (platform.PermissionBits(path, bits) != 0 || (bits & 0044) == 0) return;
  PutErr(platform, "Warning: the key file " + path +
                       " can be read by others than its owner (chmod 600 makes it private).\n\n");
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
    platform.RuntimeError(error, "CloseFile (output)");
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
  if (argc < 2) return Failure(platform, kUsage).exitCode;
  // Any other first word is the file to seal, as it always was.
  if (IsHelpWord(argv[1])) return AnswerHelp(platform, kHelp);
  if (IsVersionWord(argv[1])) return AnswerVersion(platform, "batseal");
  BatsealRun run(platform);
  run.terminal = platform.StdoutIsTerminal();
  run.keyDefPath = argc >= 3 ? argv[2] : kDefaultKeyDefPath;
  run.inputPath = argv[1];

  PutOut(platform, "\n");
  PutOut(platform, kBanner);
  PutOut(platform, "\n\n");

  // In this order, each only when the one before went well: no output is
  // made without its keys and its input.
  ProgramStep step = LoadKeyDefinition(platform, run.schedule, run.keyDefPath, run.keyDefArea,
                                       run.keys, "batseal");
  if (!step.ends) WarnOfAnOpenKeyFile(platform, run.keyDefPath);
  if (!step.ends) step = OpenSealInput(platform, run.input, run.inputPath, run.size);
  if (!step.ends) step = CreateOutput(platform, run);
  if (step.ends) return step.exitCode;
  ProcessBlocks(platform, run);
  CloseFiles(platform, run);

  PutOut(platform, " File " + run.outputPath + " created.\n\n");
  return 0;
}

}  // namespace quirn
