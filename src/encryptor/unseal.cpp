#include "encryptor/unseal.h"

#include <string>
#include <string_view>

#include "encryptor/cipher.h"
#include "encryptor/keydef.h"

namespace quirn {

namespace {

constexpr char kUsage[] = "   Usage : UNSEAL file.ebf output [keydef.dff]\n";
constexpr char kHelp[] =
    "Reads a file sealed by BATSEAL back into its original bytes.\n"
    "\n"
    "   Usage : UNSEAL file.ebf output [keydef.dff]\n"
    "\n"
    "  file.ebf    the sealed file\n"
    "  output      the file to write; an existing one is replaced\n"
    "  keydef.dff  the key definition file it was sealed with (default C:\\KEYS.DFF)\n";

struct UnsealRun {
  KeySchedule schedule;  // follows BATSEAL's schedule from block to block
  KeyDefinition keys;
  std::uint8_t keyDefArea[kKeyDefSize] = {};
  std::uint8_t blockBuffer[kBlockBufferSize] = {};
  std::string inputPath;
  std::string outputPath;
  FileHandle input = kNoFile;
  ReplaceJob output;
  std::int64_t size = 0;
};

[[noreturn]] void Stop(Platform& platform, UnsealRun& run, int number,
                       std::string_view location) {
  if (run.input != kNoFile) platform.CloseFile(run.input);
  platform.AbortReplace(run.output);
  platform.RuntimeError(number, location);
}

// BATSEAL set the first key, enciphered, set the second key, enciphered; a
// refused key left the schedule before it in force, also from the block
// before. Replaying the same SetKey calls gives the same two schedules.
void UnsealBlock(UnsealRun& run, std::uint16_t n) {
  if (n <= 2) return;
  KeySchedule firstStep = run.schedule;
  SetKey(firstStep, run.keys.firstKey);
  run.schedule = firstStep;
  SetKey(run.schedule, run.keys.secondKey);
  for (int i = 0; i < run.keys.repeatCount; ++i) DecipherBlock(run.schedule, run.blockBuffer, n);
  for (int i = 0; i < run.keys.repeatCount; ++i) DecipherBlock(firstStep, run.blockBuffer, n);
}

}  // namespace

int RunUnseal(Platform& platform, int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    PutOut(platform, kHelp);
    return 0;
  }
  if (argc < 3) {
    PutErr(platform, kUsage);
    PutErr(platform, "\n");
    return 1;
  }
  UnsealRun run;
  run.inputPath = argv[1];
  run.outputPath = argv[2];
  const std::string keyDefPath = argc >= 4 ? argv[3] : kDefaultKeyDefPath;

  if (int code = LoadKeyDefinition(platform, run.schedule, keyDefPath, run.keyDefArea, run.keys);
      code != 0) {
    return code;
  }
  if (platform.OpenExisting(run.inputPath, run.input) != 0) {
    return FailWith(platform, "  File not found.");
  }
  if (platform.FileSize(run.input, run.size) != 0 || run.size <= 0) {
    platform.CloseFile(run.input);
    return FailWith(platform, "  File not found.");
  }
  // Written aside and renamed into place, so that a failure leaves no partial
  // plain text and an output naming the input itself still reads it whole.
  if (platform.BeginReplace(run.outputPath, run.output) != 0) {
    platform.CloseFile(run.input);
    return FailWith(platform, "  Unable to open output file.");
  }

  std::int64_t remaining = run.size;
  while (remaining > 0) {
    const std::uint16_t n = static_cast<std::uint16_t>(
        remaining < run.keys.blockSize ? remaining : run.keys.blockSize);
    if (platform.ReadFile(run.input, run.blockBuffer, n) != n) {
      Stop(platform, run, 100, "RunUnseal (read)");
    }
    UnsealBlock(run, n);
    if (platform.WriteFile(run.output.handle, run.blockBuffer, n) != n) {
      Stop(platform, run, 101, "RunUnseal (write)");
    }
    remaining -= n;
  }

  if (int error = platform.CloseFile(run.input); error != 0) {
    run.input = kNoFile;
    Stop(platform, run, error, "CloseFile (input)");
  }
  run.input = kNoFile;
  if (int error = platform.CommitReplace(run.output); error != 0) {
    platform.RuntimeError(error, "CommitReplace (output)");
  }
  PutOut(platform, " File " + run.outputPath + " created.\n\n");
  return 0;
}

}  // namespace quirn
