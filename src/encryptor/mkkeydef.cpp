/*
 * Makes an enciphered key definition file from command line options and two keys read from the
 * user. One MkkeydefRun passes through parsing, a check of the target name, the reading of the
 * keys and the writing, and the first step that ends the run decides the exit code. The target is
 * checked before any key is asked for, and the commit guards it again, because the name can be
 * taken while the keys are typed. Once the arguments are accepted, the key buffers are overwritten
 * however the later steps turn out.
 */
#include "encryptor/mkkeydef.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "console/console.h"
#include "encryptor/cipher.h"
#include "encryptor/keydef.h"
#include "hostfs/file_hold.h"

namespace quirn {

namespace {

constexpr char kProgram[] = "mkkeydef";
// Without a file, in the style of batseal's.
constexpr char kShortUsage[] = "   Usage : MKKEYDEF [--block-size N] [--repeat D] [--force] file";
constexpr char kUsage[] = "Usage: mkkeydef [--block-size N] [--repeat D] [--force] [--] file";

constexpr std::string_view kSynopses[] = {"[--block-size N] [--repeat D] [--force] [--] file"};
constexpr HelpItem kHelpItems[] = {
    {"file", "the key file to write, such as keys.dff or C:\\KEYS.DFF"},
    {"-b, --block-size N", "bytes per block, 1 to 4096 (default 512)"},
    {"-r, --repeat D",
     "repeat digit, 0 to 9: each block is enciphered D + 1\ntimes with each key "
     "(default 0)"},
    {"--force",
     "replaces an existing file (whatever was sealed with it\ncan then no longer be "
     "read)"},
    {"--", "ends the options, for a name that begins with -"},
};
constexpr std::string_view kHelpNotes =
    "The two keys, 8 to 48 characters each, are typed without echo when stdin is\n"
    "a terminal, else read as two lines from stdin; never from the command line.\n"
    "The file is readable only by builds with the same key phrase.\n";

// The lines hold the keys as read, `keys` the trimmed copies, and the image both keys until it is
// enciphered. Wipe clears these three, so a new field that holds key text must be added there as
// well. The schedule is only ever set from the key phrase.
struct MkkeydefRun {
  std::string path;
  bool force = false;  // an existing file may be replaced
  std::uint16_t blockSize = kDefaultBlockSize;
  std::uint8_t repeatDigit = 0;
  std::string lines[2];
  Text keys[2];
  std::uint8_t image[kKeyDefSize] = {};
  KeySchedule schedule;
};

// Stricter than ParseNumberText, which reads the same field from a file: signs, blanks and '$' are
// refused here, and so is the empty text.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A command line that cannot be read as one: code 2, as for an unknown option.
ProgramStep UsageError(Platform& platform, std::string_view problem) {
  return EndRun(RefuseCommandLine(platform, kProgram, problem, kUsage));
}

// The two option values as numbers, each refused with its message when out of range.
ProgramStep TakeBlockSizeAndRepeat(Platform& platform, MkkeydefRun& run,
                                   const std::string& blockText, const std::string& repeatText) {
  int blockSize = 0;
  // Four digits at most keep the sum far from overflow. Anything else leaves blockSize at 0, which
  // the range test below refuses: "0512" gives 512, but "00512" and "12k" are turned down.
  if (AllDigits(blockText) && blockText.size() <= 4) {
    for (char c : blockText) blockSize = blockSize * 10 + (c - '0');
  }
  if (blockSize < 1 || blockSize > static_cast<int>(kBlockBufferSize)) {
    return Failure(platform, "  The block size must be a number from 1 to 4096.");
  }
  run.blockSize = static_cast<std::uint16_t>(blockSize);
  // The size test comes first, so that repeatText[0] below surely exists. "07" is refused for its
  // second character.
  if (repeatText.size() != 1 || !AllDigits(repeatText)) {
    return Failure(platform, "  The repeat must be one digit, 0 to 9.");
  }
  run.repeatDigit = static_cast<std::uint8_t>(repeatText[0] - '0');
  return kGoOn;
}

// Option values stay text until all words are read, so a repeated option counts by its last value
// and only that one is checked: "-b 0 -b 100" gives 100. The defaults start as text too and pass
// through the same checks.
ProgramStep ParseArguments(Platform& platform, MkkeydefRun& run, int argc, char** argv) {
  std::string blockText = std::to_string(kDefaultBlockSize);
  std::string repeatText = "0";
  // Help and version are answered before any other word is judged, so a faulty option beside them
  // does not matter.
  switch (FindCommonRequest(argc, argv)) {
    case CommonRequest::kHelp:
      return EndRun(AnswerHelp(platform, FormatHelp({.program = kProgram,
                                                     .synopses = kSynopses,
                                                     .summary = "Writes a key definition file "
                                                                "for batseal and unseal.\n",
                                                     .items = kHelpItems,
                                                     .notes = kHelpNotes})));
    case CommonRequest::kVersion: return EndRun(AnswerVersion(platform, kProgram));
    case CommonRequest::kNone: break;
  }
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string* value = nullptr;
    std::string_view inlineValue;
    bool hasInline = false;
    if (!optionsEnd && IsOptionsEnd(arg)) {
      // From here on each word is taken as a file name, even one that looks like an option.
      optionsEnd = true;
      continue;
    } else if (!optionsEnd && arg == "--force") {
      run.force = true;
      continue;
    } else if (!optionsEnd && (arg == "-b" || arg == "--block-size")) {
      value = &blockText;
    } else if (!optionsEnd && (arg == "-r" || arg == "--repeat")) {
      value = &repeatText;
    } else if (!optionsEnd && arg.starts_with("--block-size=")) {
      value = &blockText;
      // 13 is the length of "--block-size=", as 9 is that of "--repeat=" below.
      inlineValue = arg.substr(13);
      // A flag of its own tells "--block-size=" with nothing behind it from "--block-size" alone.
      // The first is an empty value, refused later as no number; the second takes the next word.
      hasInline = true;
    } else if (!optionsEnd && arg.starts_with("--repeat=")) {
      value = &repeatText;
      inlineValue = arg.substr(9);
      hasInline = true;
    } else if (!optionsEnd && IsOptionWord(arg)) {
      return EndRun(RefuseOption(platform, kProgram, arg, kUsage));
    } else {
      if (!run.path.empty()) return UsageError(platform, "only one key file can be written");
      run.path = arg;
      continue;
    }
    if (hasInline) {
      *value = inlineValue;
    } else {
      // The next word is the value whatever it looks like: "-b --force" gives "--force" as the
      // block size, which is then refused, and force stays unset.
      if (i + 1 >= argc) return UsageError(platform, std::string(arg) + " needs a value");
      *value = argv[++i];
    }
  }
  // Told before the option values are checked, so a line without a file gets the usage even if its
  // numbers are wrong.
  if (run.path.empty()) return Failure(platform, kShortUsage);
  return TakeBlockSizeAndRepeat(platform, run, blockText, repeatText);
}

ProgramStep KeyFileFailure(Platform& platform, const MkkeydefRun& run, const char* what,
                           int error) {
  // `what` is the verb in the middle of the sentence, "create" or "write".
  return Failure(
      platform, std::string("  Unable to ") + what + " key file.",
      {.program = kProgram, .dosName = run.path, .error = error, .use = FileUse::kCreate});
}

ProgramStep RefuseExisting(Platform& platform, const std::string& path) {
  return Failure(platform, "  The key file " + path +
                               " exists already: whatever was sealed with it needs it; give "
                               "--force to replace it.");
}

// Before any key is asked for: a key file is replaced only when asked to be.
ProgramStep CheckTarget(Platform& platform, const MkkeydefRun& run) {
  // There is no input file to compare the name with, hence kNoFile.
  if (ProgramStep refused =
          RefuseOutputName(platform, "  Unable to create key file.", kProgram, run.path, kNoFile);
      refused.ends) {
    return refused;
  }
  // A drive that is not set fails before any key is typed, not after.
  if (!platform.HostPath(run.path)) return KeyFileFailure(platform, run, "create", ENOENT);
  std::uint8_t attributes = 0;
  // Any error in getting the attributes is taken as no file in the way; if the name has some other
  // trouble, that is left for Begin in WriteKeyFile to report.
  if (platform.FileAttributes(run.path, attributes) == 0) {
    // A folder is no key file to replace, --force or not: told at once.
    if ((attributes & kAttrDirectory) != 0) {
      return KeyFileFailure(platform, run, "create", EISDIR);
    }
    if (!run.force) return RefuseExisting(platform, run.path);
  }
  return kGoOn;
}

// Only lengths are ever shown, never a key.
ProgramStep ReadKeys(Platform& platform, MkkeydefRun& run) {
  static constexpr const char* kPrompts[2] = {"First key: ", "Second key: "};
  static constexpr const char* kNames[2] = {"first", "second"};
  for (int k = 0; k < 2; ++k) {
    // The first key that cannot be read or has a wrong length ends the loop, so the second is not
    // asked for after a bad first one.
    if (!platform.ReadSecretLine(kPrompts[k], run.lines[k])) {
      return Failure(platform, std::string("  The ") + kNames[k] +
                                   " key could not be read: two keys are needed.");
    }
    // Trimmed as BATSEAL trims what it reads.
    const std::string& line = run.lines[k];
    std::size_t length = line.size();
    // A longer line does not fit in a Text, so it is neither copied nor trimmed, and the length
    // reported for it counts trailing blanks too.
    if (length <= Text::kCapacity) {
      run.keys[k].Assign(line);
      TrimRight(run.keys[k]);
      length = run.keys[k].Size();
    }
    // Below 8 characters LoadKeyDefinition would report the key as ignored, and above 48 PutField
    // would cut it. Holding both limits here means the file carries each key just as it was
    // accepted.
    if (length < kMinKeyLength || length > kKeyCapacity) {
      return Failure(platform, std::string("  The ") + kNames[k] +
                                   " key must have 8 to 48 characters without trailing "
                                   "blanks; it has " +
                                   std::to_string(length) + ".");
    }
  }
  return kGoOn;
}

ProgramStep WriteKeyFile(Platform& platform, MkkeydefRun& run) {
  EncodeKeyDefinition(run.blockSize, run.repeatDigit, run.keys[0].View(), run.keys[1].View(),
                      run.image);
  SetKeyPhrase(run.schedule);
  // Enciphers in place and as a single block of all 155 bytes, which is how LoadKeyDefinition
  // deciphers it. From here on run.image no longer holds the plain keys.
  EncipherBlock(run.schedule, run.image, static_cast<std::uint16_t>(kKeyDefSize));

  PendingReplace file(platform);
  // The job settings below belong between Begin and Commit, since Commit is the step that acts on
  // them.
  if (int error = file.Begin(run.path); error != 0) {
    return KeyFileFailure(platform, run, "create", error);
  }
  // The key phrase is no secret, so the keys are as safe as the file: it is
  // for its owner alone, also when it replaces one that others could read.
  file.Job().targetMode = 0600;
  // A file made meanwhile under the name is not replaced either.
  file.Job().keepExisting = !run.force;
  const long written = platform.WriteFile(file.Handle(), run.image, kKeyDefSize);
  // A short count carries no error number, so it is reported as a full disk: 100 of 155 bytes
  // written gives ENOSPC.
  if (written != static_cast<long>(kKeyDefSize)) {
    return KeyFileFailure(platform, run, "write",
                          written < 0 ? static_cast<int>(-written) : ENOSPC);
  }
  if (int error = file.Commit(); error != 0) {
    // The name was free in CheckTarget and has been taken since, so the user gets the same message
    // as there. With --force the error is an ordinary write failure.
    if (error == EEXIST && !run.force) return RefuseExisting(platform, run.path);
    return KeyFileFailure(platform, run, "write", error);
  }
  return kGoOn;
}

void Wipe(MkkeydefRun& run) {
  for (std::string& line : run.lines) {
    if (!line.empty()) std::memset(line.data(), 0, line.size());
  }
  for (Text& key : run.keys) {
    // Clears the whole array and not just `length` characters, so that anything beyond a trimmed
    // end goes too.
    std::memset(key.text, 0, sizeof key.text);
    key.length = 0;
  }
  std::memset(run.image, 0, sizeof run.image);
}

}  // namespace

int RunMkkeydef(Platform& platform, int argc, char** argv) {
  MkkeydefRun run;
  // Returns without Wipe because no key has been read yet.
  if (ProgramStep step = ParseArguments(platform, run, argc, argv); step.ends) {
    return step.exitCode;
  }
  ProgramStep step = CheckTarget(platform, run);
  if (!step.ends) step = ReadKeys(platform, run);
  if (!step.ends) step = WriteKeyFile(platform, run);
  // Stands before the test of the step, so that a refused or failed run clears its keys as well.
  // The path and block size are left alone, since the messages below use them.
  Wipe(run);
  if (step.ends) return step.exitCode;

  // Such a size is allowed, so this is only a notice: the file has been written and the exit code
  // stays 0.
  if (run.blockSize <= 2) {
    ReportPathError(platform, {.program = kProgram,
                               .dosName = run.path,
                               .reason = "batseal copies blocks of 1 or 2 bytes unchanged, so "
                                         "with this block size nothing is enciphered"});
  }
  PutOut(platform, " Key file " + run.path + " created.\n\n");
  return 0;
}

}  // namespace quirn
