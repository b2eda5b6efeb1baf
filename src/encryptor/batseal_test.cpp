/*
 * Drives RunBatseal in-process on a scripted platform and checks what a caller could observe: exit
 * code, the text on both outputs, and the files left in the folder. A Scene supplies the folder,
 * the key file and the run; the expected sealed bytes come from ExpectedSeal, which is told the
 * schedule each step should use. Failure tests list the folder or count its entries around a run,
 * so that a leftover partial output would show. SealedName and ProgressFigure are also tested
 * directly, without a platform. Setup must come before Seal, because one call to it is a whole
 * run.
 */
#include "encryptor/batseal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "encryptor/block_runs.h"
#include "encryptor/key_file_fixture.h"

namespace quirn {
namespace {

using sealfix::AsBytes;
using sealfix::AsText;
using sealfix::BlockSteps;
using sealfix::Bytes;
using sealfix::ExpectedSeal;
using sealfix::KeyFileBytes;
using sealfix::KeyFileContent;
using sealfix::SampleBytes;
using sealfix::WritePrivateFile;

// RunBatseal prints this before it loads the keys, so a run that fails later still has exactly
// this text in out. The version is spelled out here and must follow QUIRN_VERSION.
const std::string kBanner = "\nBatch File Encryptor - QUIRN suite, version 2.7\n\n";
const std::string kFirst = "key one 1";  // counts 5 4 5 ..., so no two steps cancel out
// Both sample keys have at least 8 characters, so neither is ignored and a default key file brings
// no warning.
const std::string kSecond = "Second Key #2";

// The schedule that is in force before any key is accepted; the tables below expect it wherever
// the first key is too short.
std::string Phrase() { return std::string(KeyPhrase()); }

// A run's world: a folder of its own that stands for drive C: too.
struct Scene {
  // The default key path is C:\KEYS.DFF, so with this mapping a run that names no key file finds
  // KEYS.DFF in the test's own folder.
  Scene() { p.environment["QUIRN_DRIVE_C"] = p.folder; }

  // Written as a private file because a key file open to group or others would add a warning to
  // err and upset the tests that compare err exactly.
  void KeyFile(const KeyFileContent& content) {
    WritePrivateFile(p, "KEYS.DFF", KeyFileBytes(content));
  }
  // The block size text stays empty here, which seals in blocks of 512 bytes.
  void KeyFile() { KeyFile({.firstKey = kFirst, .secondKey = kSecond}); }
  // Puts the program name in front, since RunBatseal expects it as argv[0]. Tests that compare the
  // text of several runs on one platform clear out and err between them.
  int Seal(std::vector<std::string> args) {
    args.insert(args.begin(), "batseal");
    return sealfix::RunEntry(p, RunBatseal, std::move(args));
  }
  // Folders are listed as well as files, with paths relative to the scene's folder. Directory
  // iteration has no promised order, hence the sort; it goes by byte value, so upper-case names
  // come before lower-case ones.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(p.folder)) {
      names.push_back(std::filesystem::relative(e.path(), p.folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ScriptedPlatform p;
};

// Fresh per test; the tables that need one per case make their own Scene.
class Batseal : public ::testing::Test, public Scene {};

// TEST loses EST and becomes TEBF. A name of its own with fewer than three characters is dropped
// whole: sub/ab keeps only sub/ and gives SUB/EBF. The byte E9 stays as it is, because only a to z
// are raised.
TEST(SealedName, CutsThreeCharactersAndUpperCasesTheWholePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"c:\\jobs\\night.bat", "C:\\JOBS\\NIGHT.EBF"},
      {"TEST", "TEBF"},
      {"GO", "EBF"},
      {"RUN", "EBF"},
      {"", "EBF"},
      {"dir/a.b", "DIR/EBF"},
      // The cut never reaches into the folder: the file's own name is cut.
      {"sub/ab", "SUB/EBF"},
      {"c:\\x\\go", "C:\\X\\EBF"},
      {"a.b/c", "A.B/EBF"},
      {"/", "/EBF"},
      {"\xE9t\xE9.bat", "\xE9T\xE9.EBF"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(SealedName(input), output) << input;
}

// With 5 of 8 bytes remaining, 100 - 62.5 gives 37.50. One byte left of 1000000000 rounds up to
// 100.00, which is six characters and so overflows the width of 5 instead of being cut.
TEST(ProgressFigure, FixedPointInFiveWithTwoDecimals) {
  struct Case {
    std::int64_t remaining, size;
    const char* text;
  };
  const Case cases[] = {
      {8, 8, " 0.00%   "}, {5, 8, "37.50%   "},      {2, 3, "33.33%   "},
      {1, 3, "66.67%   "}, {512, 2048, "75.00%   "}, {1, 1000000000, "100.00%   "},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressFigure(c.remaining, c.size), c.text);
}

// The check for operands comes before the banner is printed, so out must be empty, and the usage
// goes to err with exit code 1.
TEST_F(Batseal, NoWordShowsTheUsageWithoutTheBanner) {
  EXPECT_EQ(Seal({}), 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "   Usage : BATSEAL file [keydef.dff]\n\n");
}

// Off a terminal ShowProgress returns at once and no carriage return is written, which leaves one
// label and the final figure. The 3000 bytes make five blocks of 512 and a tail of 440.
TEST_F(Batseal, ANormalRunWritesItsLinesInOrderAndNoControlBytesOffATerminal) {
  KeyFile();
  p.WriteHostFile("night.bat", AsText(SampleBytes(3000, 1)));
  ASSERT_EQ(Seal({"night.bat"}), 0) << p.err;
  EXPECT_EQ(p.out, kBanner + "\n Created: 100.00%  \n\n File NIGHT.EBF created.\n\n");
  EXPECT_EQ(p.err, "");
}

// The figure is shown before a run is counted as done, so a file that fits in one run shows 0.00%.
// That figure and the final 100.00% are both nine characters long, so the last one covers the one
// before it.
TEST_F(Batseal, OnATerminalThePercentageIsRewrittenAfterTheLabel) {
  KeyFile({.blockText = "4", .firstKey = kFirst, .secondKey = kSecond});
  p.WriteHostFile("TEST", "twelve bytes");
  p.stdoutTerminal = true;
  ASSERT_EQ(Seal({"TEST"}), 0) << p.err;
  // One run holds the whole file: its figure, then the final one.
  EXPECT_EQ(p.out, kBanner +
                       "\n Created: "
                       "\r Created:  0.00%   "
                       "\r Created: 100.00%  \n\n"
                       " File TEBF created.\n\n");
}

TEST(BatsealProgress, ATerminalSeesTheFigureAtMostTenTimesASecondAndTheLastAtTheEnd) {
  struct Case {
    const char* name;
    // ShowProgress reads the clock once per run, so a fixed step per reading acts as the duration
    // of a run.
    long millisecondsPerReading;  // how long each run seems to take
    std::string figures;
  };
  // The interval counts from the last figure shown, not from the last run. At 50 ms a run, the
  // second comes 50 ms after the first figure and is skipped, the third comes 100 ms after it and
  // shows 50.00%, and the fourth is skipped again. A gap of exactly 100 ms is enough to show.
  const Case cases[] = {
      {"a run every 100 ms", 100,
       "\r Created:  0.00%   \r Created: 25.00%   \r Created: 50.00%   \r Created: 75.00%   "},
      {"a run every 50 ms", 50, "\r Created:  0.00%   \r Created: 50.00%   "},
      {"all at once", 0, "\r Created:  0.00%   "},
  };
  // The run length depends on the block size, so this must be asked for the same 4096 that the key
  // file below names. Four full runs then give steps of 25 percent.
  const std::size_t runBytes = RunBytes(4096);
  const std::string input(4 * runBytes, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.KeyFile({.blockText = "4096", .firstKey = kFirst, .secondKey = kSecond});
    s.p.WriteHostFile("BIG.BAT", input);
    s.p.stdoutTerminal = true;
    s.p.millisecondsPerReading = c.millisecondsPerReading;
    ASSERT_EQ(s.Seal({"BIG.BAT"}), 0) << s.p.err;
    EXPECT_EQ(s.p.out, kBanner + "\n Created: " + c.figures + "\r Created: 100.00%  \n\n" +
                           " File BIG.EBF created.\n\n");
  }
}

// Which schedule each step of a block runs under, when a key is too short.
struct KeyFlow {
  const char* name;
  KeyFileContent content;
  // Passes expected over each block, one more than the number in the key file: repeat 9 gives 10,
  // and an empty repeat text gives 1.
  int repeatCount;
  // The first block is kept apart because an ignored key leaves the schedule loaded before it in
  // force, and at the very start that is the key phrase.
  BlockSteps firstBlock;
  // These steps differ from the first block's only when the first key is short and the second is
  // not: by then the second key has been loaded and it serves both steps.
  BlockSteps laterBlocks;
  // The exact text expected in err, in order, with {dir} still to be filled in; empty when both
  // keys count.
  std::string warnings;
};

// {dir} is the folder that C: stands for.
const std::string kFirstWarning =
    "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): the first key is shorter than 8 characters and is "
    "ignored\n";
const std::string kSecondWarning =
    "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): the second key is shorter than 8 characters and is "
    "ignored\n";
// Takes the place of kSecondWarning when the first key was ignored too, so two short keys give
// kFirstWarning and then this.
const std::string kBothWarning =
    "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): the second key is shorter than 8 characters and is "
    "ignored; only the built-in key phrase seals this file\n";

// Each search starts again from the front of the text, so the folder's path must not contain the
// mark itself.
std::string InFolder(std::string text, const std::string& folder) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
    text.replace(at, 5, folder);
  }
  return text;
}

// In the case "first of 7" the first block runs its first step under the phrase and its second
// under kSecond, and from then on kSecond stays loaded for both. With a short second key the first
// key serves both steps from the start. Key length is judged without trailing blanks and tabs, so
// ten characters ending in two of them still count as eight. The text $40 is hexadecimal for 64.
TEST_F(Batseal, KeysAndTheScheduleInForceWhenOneIsTooShort) {
  const KeyFlow flows[] = {
      {"both keys",
       {.blockText = "64", .firstKey = kFirst, .secondKey = kSecond},
       1,
       {kFirst, kSecond},
       {kFirst, kSecond},
       ""},
      {"repeat 9",
       {.blockText = "$40", .repeatText = "9", .firstKey = kFirst, .secondKey = kSecond},
       10,
       {kFirst, kSecond},
       {kFirst, kSecond},
       ""},
      {"first of 7",
       {.blockText = "64", .repeatText = "2", .firstKey = "7 chars", .secondKey = kSecond},
       3,
       {Phrase(), kSecond},
       {kSecond, kSecond},
       kFirstWarning},
      {"second of 7",
       {.blockText = "64", .firstKey = kFirst, .secondKey = "sevenAB"},
       1,
       {kFirst, kFirst},
       {kFirst, kFirst},
       kSecondWarning},
      {"both short",
       {.blockText = "64", .repeatText = "1", .firstKey = "short", .secondKey = "keys"},
       2,
       {Phrase(), Phrase()},
       {Phrase(), Phrase()},
       kFirstWarning + kBothWarning},
      {"both empty",
       {.blockText = "64"},
       1,
       {Phrase(), Phrase()},
       {Phrase(), Phrase()},
       kFirstWarning + kBothWarning},
      {"ten with two trailing blanks is eight",
       {.blockText = "64", .firstKey = "ABCDEFGH  ", .secondKey = "abcdefgh\t\t"},
       1,
       {"ABCDEFGH", "abcdefgh"},
       {"ABCDEFGH", "abcdefgh"},
       ""},
  };
  // Three whole blocks and a tail of 5 bytes, so one comparison covers the first block, the later
  // ones and a short last block.
  const Bytes plain = SampleBytes(3 * 64 + 5, 7);
  for (const KeyFlow& f : flows) {
    SCOPED_TRACE(f.name);
    // The flows share one platform, so the text of the flow before must go; JOB.EBF is simply
    // replaced by each run.
    p.out.clear();
    p.err.clear();
    KeyFile(f.content);
    p.WriteHostFile("JOB.BAT", AsText(plain));
    ASSERT_EQ(Seal({"JOB.BAT"}), 0) << p.err;
    EXPECT_EQ(AsBytes(p.ReadHostFile("JOB.EBF")),
              ExpectedSeal(plain, 64, f.repeatCount, f.firstBlock, f.laterBlocks));
    EXPECT_EQ(p.err, InFolder(f.warnings, p.folder));
  }
}

// A short tail is treated as a block of its own size. At block size 16, 33 bytes leave a tail of 1
// and 34 a tail of 2, both copied, while 35 leave a tail of 3, which is shuffled, so no copied
// tail is expected.
TEST_F(Batseal, BlocksOfOneOrTwoBytesAreCopied) {
  struct Case {
    std::string blockText;
    std::size_t blockSize;
    std::size_t size;
    std::size_t copiedTail;  // bytes at the end that must equal the input
  };
  const Case cases[] = {
      {"", 512, 1, 1},    {"", 512, 2, 2},   {"1", 1, 300, 300},
      {"2", 2, 301, 301}, {"16", 16, 33, 1}, {"16", 16, 34, 2},
      {"16", 16, 35, 0},  {"16", 16, 64, 0}, {"3", 3, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("block " + c.blockText + ", size " + std::to_string(c.size));
    KeyFile({.blockText = c.blockText, .firstKey = kFirst, .secondKey = kSecond});
    const Bytes plain = SampleBytes(c.size, static_cast<unsigned>(c.size));
    p.WriteHostFile("IN.BAT", AsText(plain));
    ASSERT_EQ(Seal({"IN.BAT"}), 0) << p.err;
    const Bytes sealed = AsBytes(p.ReadHostFile("IN.EBF"));
    ASSERT_EQ(sealed.size(), plain.size());
    EXPECT_EQ(sealed, ExpectedSeal(plain, c.blockSize, 1, {kFirst, kSecond}, {kFirst, kSecond}));
    // With a copiedTail of 0 this compares two empty ranges and holds trivially; the comparison
    // with ExpectedSeal above covers those cases.
    EXPECT_TRUE(std::equal(sealed.end() - static_cast<long>(c.copiedTail), sealed.end(),
                           plain.end() - static_cast<long>(c.copiedTail)));
    // When the whole file is expected to be a copy, no block can be required to change. Otherwise
    // the loop visits whole blocks only and leaves a short tail out.
    if (c.copiedTail < c.size) {
      // Every whole block of 3 bytes or more changes.
      for (std::size_t at = 0; at + c.blockSize <= c.size; at += c.blockSize) {
        EXPECT_FALSE(std::equal(sealed.begin() + static_cast<long>(at),
                                sealed.begin() + static_cast<long>(at + c.blockSize),
                                plain.begin() + static_cast<long>(at)))
            << "block at " << at;
      }
    }
  }
}

// Sealing keeps the length, so 11 bytes in must give 11 bytes out; any remainder of the older 5000
// bytes would show in the size.
TEST_F(Batseal, OutputNamesAndAnExistingOutputReplaced) {
  KeyFile();
  std::filesystem::create_directory(p.PathOf("jobs"));
  p.WriteHostFile("jobs/night.bat", "@echo off\r\n");
  p.WriteHostFile("jobs/NIGHT.EBF", std::string(5000, 'x'));
  // The output path comes out as C:\JOBS\NIGHT.EBF, yet it must land in the existing folder jobs.
  // The listing at the end would show a separate JOBS folder if one were made.
  ASSERT_EQ(Seal({"c:\\jobs\\night.bat"}), 0) << p.err;
  EXPECT_EQ(p.ReadHostFile("jobs/NIGHT.EBF").size(), 11u);
  EXPECT_NE(p.out.find(" File C:\\JOBS\\NIGHT.EBF created.\n\n"), std::string::npos) << p.out;

  // Both names lose all their characters and give plain EBF, so the second run replaces the output
  // of the first. The sizes 6 and 7 tell the two apart.
  for (const char* name : {"GO", "RUN"}) {
    p.WriteHostFile(name, std::string("run ") + name);
    ASSERT_EQ(Seal({name, "C:\\KEYS.DFF"}), 0) << name << p.err;
    EXPECT_EQ(p.ReadHostFile("EBF").size(), 4 + std::strlen(name));
  }
  // An exact listing, so a temporary file left behind by any of the three runs would fail it too.
  EXPECT_EQ(Files(), (std::vector<std::string>{"EBF", "GO", "KEYS.DFF", "RUN", "jobs",
                                               "jobs/NIGHT.EBF", "jobs/night.bat"}));
}

// The cases follow the order of the run: keys, then input, then output. Each expects the older
// program's line first, and after a blank line the report that starts with the program's name and
// the host path.
TEST_F(Batseal, FailuresStopBeforeTheOutputIsCreated) {
  struct Case {
    const char* name;
    // Runs after IN.BAT has been written, so a case can change that file's permissions.
    std::function<void(Scene&)> setup;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"default key file missing",
       [](Scene&) {},
       {"IN.BAT"},
       "Could not open keydef file ! (C:\\KEYS.DFF)\n\n"
       "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): No such file or directory; C: is {dir} here "
       "(QUIRN_DRIVE_C); mkkeydef makes a key file\n"},
      {"named key file missing",
       [](Scene& t) { t.KeyFile(); },
       {"IN.BAT", "other.dff"},
       "Could not open keydef file ! (other.dff)\n\n"
       "batseal: {dir}/other.dff: No such file or directory; mkkeydef makes a key file\n"},
      {"key file is a folder",
       [](Scene& t) { std::filesystem::create_directory(t.p.PathOf("keys")); },
       {"IN.BAT", "keys"},
       "Could not open keydef file ! (keys)\n\n"
       "batseal: {dir}/keys: is a folder, not a file; nothing was written\n"},
      {"key file read-only",
       [](Scene& t) {
         t.KeyFile();
         // Group may read this key file, yet no warning about that is expected: the check for it
         // runs only once the keys have loaded.
         std::filesystem::permissions(
             t.p.PathOf("KEYS.DFF"),
             std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
       },
       {"IN.BAT"},
       "Could not open keydef file ! (C:\\KEYS.DFF)\n\n"
       "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): is read-only; batseal opens it for reading and "
       "writing: chmod u+w {dir}/KEYS.DFF makes it writable\n"},
      {"input missing",
       [](Scene& t) { t.KeyFile(); },
       {"NONE.BAT"},
       "  File not found.\n\nbatseal: {dir}/NONE.BAT: No such file or directory\n"},
      {"input read-only",
       [](Scene& t) {
         t.KeyFile();
         std::filesystem::permissions(t.p.PathOf("IN.BAT"), std::filesystem::perms::owner_read);
       },
       {"IN.BAT"},
       "  File not found.\n\n"
       "batseal: {dir}/IN.BAT: is read-only; batseal opens it for reading and writing: chmod u+w "
       "{dir}/IN.BAT makes it writable\n"},
      {"input a folder",
       [](Scene& t) {
         t.KeyFile();
         std::filesystem::create_directory(t.p.PathOf("afolder.bat"));
       },
       {"afolder.bat"},
       "  File not found.\n\n"
       "batseal: {dir}/afolder.bat: is a folder, not a file; nothing was written\n"},
      {"input empty",
       [](Scene& t) {
         t.KeyFile();
         // An empty input must be stopped here, because ProgressFigure divides by the size of the
         // file.
         t.p.WriteHostFile("EMPTY.BAT", "");
       },
       {"EMPTY.BAT"},
       "  File not found.\n\nbatseal: {dir}/EMPTY.BAT: is empty\n"},
      {"output not creatable",
       [](Scene& t) {
         t.KeyFile();
         // Fails only the creation of the output, so the keys and the input have already been
         // accepted when the run stops.
         t.p.createError = EACCES;
       },
       {"IN.BAT"},
       "  Unable to open output file.\n\nbatseal: {dir}/IN.EBF: Permission denied\n"},
      {"output exists read-only",
       [](Scene& t) {
         t.KeyFile();
         t.p.WriteHostFile("IN.EBF", "kept");
         // On POSIX a rename asks for write permission on the folder, not on the file it replaces,
         // so this refusal has to come from a check made before the rename.
         std::filesystem::permissions(t.p.PathOf("IN.EBF"), std::filesystem::perms::owner_read);
       },
       {"IN.BAT"},
       "  Unable to open output file.\n\n"
       "batseal: {dir}/IN.EBF: is read-only; chmod u+w {dir}/IN.EBF makes it writable\n"},
      {"block size 0",
       [](Scene& t) { t.KeyFile({.blockText = "0"}); },
       {"IN.BAT"},
       "Block size 0 in keydef file is not within 1 to 4096 ! (C:\\KEYS.DFF)\n\n"
       "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): its block size 0 is not within 1 to "
       "4096; mkkeydef makes a key file of a block size that can be used\n"},
      {"block size -1",
       [](Scene& t) { t.KeyFile({.blockText = "-1"}); },
       {"IN.BAT"},
       "Block size -1 in keydef file is not within 1 to 4096 ! (C:\\KEYS.DFF)\n\n"
       "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): its block size -1 is not within 1 to "
       "4096; mkkeydef makes a key file of a block size that can be used\n"},
      {"block size 4097",
       [](Scene& t) { t.KeyFile({.blockText = "4097"}); },
       {"IN.BAT"},
       "Block size 4097 in keydef file is not within 1 to 4096 ! (C:\\KEYS.DFF)\n\n"
       "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): its block size 4097 is not within 1 to "
       "4096; mkkeydef makes a key file of a block size that can be used\n"},
      {"block size -$FF",
       [](Scene& t) { t.KeyFile({.blockText = "-$FF"}); },
       {"IN.BAT"},
       "Block size -255 in keydef file is not within 1 to 4096 ! (C:\\KEYS.DFF)\n\n"
       "batseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): its block size -255 is not within 1 to "
       "4096; mkkeydef makes a key file of a block size that can be used\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.p.WriteHostFile("IN.BAT", "@echo off\r\n");
    c.setup(scene);
    // Taken after setup, so that the files a case adds itself do not count as something the run
    // created.
    const std::vector<std::string> before = scene.Files();
    EXPECT_EQ(scene.Seal(c.args), 1);
    EXPECT_EQ(scene.p.out, kBanner);
    std::string message = c.message;
    for (std::size_t at; (at = message.find("{dir}")) != std::string::npos;) {
      message.replace(at, 5, scene.p.folder);
    }
    // The block size cases leave both keys empty, and still only the block size is reported; no
    // warning about short keys may appear beside it.
    EXPECT_EQ(scene.p.err, message);
    EXPECT_EQ(scene.Files(), before) << "nothing is created";
    EXPECT_EQ(scene.p.ReadHostFile("IN.BAT"), "@echo off\r\n");
  }
}

// The ending is compared without regard to case, and a name that is nothing but those three
// letters counts as well. The two files left are the key file and the untouched input.
TEST(BatsealInput, AlreadyEndingInEbfIsRefusedAndLeftAlone) {
  for (const char* name : {"night.ebf", "NIGHT.EbF", "EBF", "ebf"}) {
    SCOPED_TRACE(name);
    Scene scene;
    scene.KeyFile();
    scene.p.WriteHostFile(name, "sealed bytes");
    EXPECT_EQ(scene.Seal({name}), 1);
    EXPECT_EQ(scene.p.err,
              "  The input already ends in EBF; its output would replace it.\n\nbatseal: " +
                  scene.p.PathOf(name) +
                  ": ends in EBF, so its sealed copy would take its own name; seal a "
                  "copy under another name\n");
    EXPECT_EQ(scene.p.ReadHostFile(name), "sealed bytes");
    EXPECT_EQ(scene.Files().size(), 2u);
  }
}

// A key file must be 155 bytes whose length bytes come out of their ranges
// under this build's key phrase: anything else would seal with keys that no
// key file reproduces.
TEST(BatsealKeyFile, JunkIsRefusedBeforeAnythingIsWritten) {
  for (const sealfix::JunkKeyFile& junk : sealfix::JunkKeyFiles()) {
    SCOPED_TRACE(junk.what);
    Scene s;
    s.p.WriteHostFile("IN.BAT", "@echo off\r\n");
    std::string path = "keys.dff";
    // A device is named by its own path and has no bytes to write, so the scene's folder holds
    // only IN.BAT in that case.
    if (junk.device != nullptr) {
      path = junk.device;
    } else {
      WritePrivateFile(s.p, path, junk.bytes);
    }
    const std::vector<std::string> before = s.Files();
    EXPECT_EQ(s.Seal({"IN.BAT", path}), 1);
    EXPECT_EQ(s.p.out, kBanner);
    EXPECT_EQ(s.p.err, sealfix::JunkRefusal("batseal", path, s.p.folder, junk));
    EXPECT_EQ(s.Files(), before) << "nothing is written";
  }
}

// A platform whose chosen operation fails part-way.
struct FailingPlatform : ScriptedPlatform {
  // With 1, the first read lowers the count to 0 and the second comes short and lowers it to -1,
  // which turns the fault off again.
  int readsUntilShort = -1;  // this many reads succeed, the next brings one byte less
  int consoleError = 0;
  long ReadFile(FileHandle handle, void* buffer, std::size_t count) override {
    // The full read takes place and only the reported count shrinks. The test for n > 0 leaves end
    // of file and errors as they are, though such a read still uses up its turn.
    long n = ScriptedPlatform::ReadFile(handle, buffer, count);
    return readsUntilShort >= 0 && readsUntilShort-- == 0 && n > 0 ? n - 1 : n;
  }
  // Fails from the first write on while consoleError is set, so the run stops at the banner.
  int WriteOut(std::string_view text) override {
    return consoleError != 0 ? consoleError : ScriptedPlatform::WriteOut(text);
  }
};

TEST(BatsealRuntimeErrors, StopTheProgramWithTheirNumber) {
  struct Case {
    const char* name;
    std::function<void(FailingPlatform&)> fail;
    int code;
    std::string report;
  };
  const Case cases[] = {
      // The key file's read, then the input's first run comes one byte short.
      {"short block read", [](FailingPlatform& f) { f.readsUntilShort = 1; }, 100,
       "Runtime error 100 at ProcessBlocks (read).\n"},
      {"short block write", [](FailingPlatform& f) { f.writeBudget = 64 + 10; }, 101,
       "Runtime error 101 at ProcessBlocks (write).\n"},
      {"console write", [](FailingPlatform& f) { f.consoleError = EPIPE; }, EPIPE,
       "Runtime error " + std::to_string(EPIPE) + " at console.\n"},
  };
  // At block size 64 this is four whole blocks and a tail of 44.
  const Bytes plain = SampleBytes(300, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scene holds a plain ScriptedPlatform, so the drive mapping and the key file are set up by
    // hand here.
    FailingPlatform f;
    f.environment["QUIRN_DRIVE_C"] = f.folder;
    WritePrivateFile(f, "KEYS.DFF",
                     KeyFileBytes({.blockText = "64", .firstKey = kFirst, .secondKey = kSecond}));
    f.WriteHostFile("IN.BAT", AsText(plain));
    f.WriteHostFile("IN.EBF", "the previous output");
    // The fault is armed last, so that preparing the files cannot use it up.
    c.fail(f);
    EXPECT_EQ(sealfix::RunEntry(f, RunBatseal, {"batseal", "IN.BAT"}), c.code);
    EXPECT_EQ(f.err, c.report);
    // The new output is gone and the previous one whole.
    EXPECT_EQ(f.ReadHostFile("IN.EBF"), "the previous output");
    // The three are KEYS.DFF, IN.BAT and the old IN.EBF; a fourth would be the unfinished new
    // output.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.folder),
                            std::filesystem::directory_iterator()),
              3);
  }
}

// The output is written as a whole new file: what stood under its name
// before stays whole until the new one is complete.
TEST_F(Batseal, AReplacedOutputKeepsItsPermissionBitsAndANewOneTheDefault) {
  KeyFile();
  p.WriteHostFile("job.bat", "echo one\r\n");
  p.WriteHostFile("JOB.EBF", "older");
  // Mode 0640 gives group read without giving it to others, so it can be told from the usual 0644
  // of a newly created file.
  ASSERT_EQ(::chmod(p.PathOf("JOB.EBF").c_str(), 0640), 0);
  ASSERT_EQ(Seal({"job.bat"}), 0) << p.err;
  EXPECT_EQ(p.ReadHostFile("JOB.EBF").size(), 10u);
  EXPECT_EQ(
      std::filesystem::status(p.PathOf("JOB.EBF")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
          std::filesystem::perms::group_read);
  // POSIX umask returns the old mask only by setting a new one, so it is set to 0 and put back at
  // once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  p.WriteHostFile("new.bat", "echo two\r\n");
  ASSERT_EQ(Seal({"new.bat"}), 0) << p.err;
  // Under a mask of 022, for example, this is 0644.
  EXPECT_EQ(
      std::filesystem::status(p.PathOf("NEW.EBF")).permissions() & std::filesystem::perms::all,
      static_cast<std::filesystem::perms>(0666 & ~mask));
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"JOB.EBF", "KEYS.DFF", "NEW.EBF", "job.bat", "new.bat"}));
}

// Cutting three characters from the whole path would leave sub and give SUBEBF beside the folder,
// not EBF inside it.
TEST_F(Batseal, AShortNameInAFolderIsSealedInThatFolder) {
  KeyFile();
  std::filesystem::create_directory(p.PathOf("sub"));
  p.WriteHostFile("sub/ab", "echo\r\n");
  ASSERT_EQ(Seal({"sub/ab"}), 0) << p.err;
  EXPECT_EQ(p.ReadHostFile("sub/EBF").size(), 6u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"KEYS.DFF", "sub", "sub/EBF", "sub/ab"}));
  EXPECT_NE(p.out.find(" File SUB/EBF created.\n\n"), std::string::npos) << p.out;
}

// ln job.bat JOB.EBF: sealing job.bat would write over itself.
TEST_F(Batseal, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
  // Neither link has the input's name, so the refusal must compare the files themselves;
  // RefuseOutput is handed the open input for that.
  for (bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "a symbolic link" : "a hard link");
    Scene s;
    s.KeyFile();
    s.p.WriteHostFile("job.bat", "echo precious\r\n");
    const std::string target = s.p.PathOf("JOB.EBF");
    // The symbolic link holds a relative name, which resolves in the folder of the link and not in
    // the working directory.
    ASSERT_EQ(symbolic ? ::symlink("job.bat", target.c_str())
                       : ::link(s.p.PathOf("job.bat").c_str(), target.c_str()),
              0);
    EXPECT_EQ(s.Seal({"job.bat"}), 1);
    EXPECT_EQ(s.p.out, kBanner);
    EXPECT_EQ(s.p.err, "  Unable to open output file.\n\nbatseal: " + s.p.PathOf("JOB.EBF") +
                           ": is the input file itself; nothing was written\n");
    EXPECT_EQ(s.p.ReadHostFile("job.bat"), "echo precious\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.p.folder),
                            std::filesystem::directory_iterator()),
              3);
  }
}

// batseal keys.bat KEYS.EBF: the sealed copy would take the place of the keys
// that seal it, and no file sealed with them could be read again.
TEST_F(Batseal, AnOutputThatIsTheKeyFileIsRefusedBeforeAnythingIsWritten) {
  // The output name is KEYS.EBF in each case, while the key file is given by that name or by a
  // link to the same file. Comparing the two paths as text would catch only the first.
  for (const char* how : {"its own name", "a hard link", "a symbolic link"}) {
    SCOPED_TRACE(how);
    Scene s;
    const std::string keys = KeyFileBytes({.firstKey = kFirst, .secondKey = kSecond});
    s.p.WriteHostFile("keys.bat", "echo precious\r\n");
    std::string keyPath = "KEYS.EBF";
    WritePrivateFile(s.p, "KEYS.EBF", keys);
    // The view makes this a comparison of characters; two plain pointers would compare addresses.
    if (std::string_view(how) == "a hard link") {
      keyPath = "hard.dff";
      ASSERT_EQ(::link(s.p.PathOf("KEYS.EBF").c_str(), s.p.PathOf(keyPath).c_str()), 0);
    } else if (std::string_view(how) == "a symbolic link") {
      keyPath = "soft.dff";
      ASSERT_EQ(::symlink("KEYS.EBF", s.p.PathOf(keyPath).c_str()), 0);
    }
    const std::vector<std::string> files = s.Files();
    EXPECT_EQ(s.Seal({"keys.bat", keyPath}), 1);
    EXPECT_EQ(s.p.out, kBanner);
    // The report names the output path, not the link through which the keys were given.
    EXPECT_EQ(s.p.err, "  Unable to open output file.\n\nbatseal: " + s.p.PathOf("KEYS.EBF") +
                           ": is the key definition file; nothing was written\n");
    EXPECT_EQ(s.p.ReadHostFile("KEYS.EBF"), keys);
    EXPECT_EQ(s.Files(), files);
  }
}

TEST_F(Batseal, ASymbolicLinkOfAnotherUserAtTheOutputNameIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  KeyFile();
  p.WriteHostFile("job.bat", "echo\r\n");
  p.WriteHostFile("victim", "precious");
  ASSERT_EQ(::symlink("victim", p.PathOf("JOB.EBF").c_str()), 0);
  // lchown changes the owner of the link itself, where chown would follow it and change victim
  // instead.
  ASSERT_EQ(::lchown(p.PathOf("JOB.EBF").c_str(), 12345, 12345), 0);
  EXPECT_EQ(Seal({"job.bat"}), 1);
  EXPECT_EQ(p.err, "  Unable to open output file.\n\nbatseal: " + p.PathOf("JOB.EBF") +
                       ": is a symbolic link of another user; it is not followed, and nothing "
                       "was written\n");
  EXPECT_EQ(p.ReadHostFile("victim"), "precious");
  // Replacing the link by a rename would leave victim intact as well, so the link is checked too.
  EXPECT_TRUE(std::filesystem::is_symlink(p.PathOf("JOB.EBF")));
}

// Only the read bits for group and others matter (mask 0044), and the warning does not change the
// exit code.
TEST_F(Batseal, WarnsOfAKeyFileThatOthersCanRead) {
  const std::string warning = "batseal: C:\\KEYS.DFF (" + p.PathOf("KEYS.DFF") +
                              "): can be read by others than its owner; chmod 600 " +
                              p.PathOf("KEYS.DFF") + " makes it private\n";
  p.WriteHostFile("job.bat", "echo\r\n");
  for (unsigned mode : {0600u, 0400u, 0640u, 0604u, 0644u}) {
    SCOPED_TRACE(mode);
    KeyFile();
    // Owner write is added because a read-only key file is refused before the warning is
    // considered; 0400 therefore runs as 0600.
    ASSERT_EQ(::chmod(p.PathOf("KEYS.DFF").c_str(), mode | 0200), 0);
    p.err.clear();
    ASSERT_EQ(Seal({"job.bat"}), 0);
    EXPECT_EQ(p.err, (mode & 0044) != 0 ? warning : "");
  }
}

// A warning waits until the failure's own text is out, which a script reads
// first; the run's end writes it when nothing failed.
TEST_F(Batseal, AWarningComesAfterTheTextOfAFailure) {
  // The key file is checked before the input is opened, yet its line must come last. RunBatseal
  // returns early here and does not reach its own call to WriteHeldLines, so the held line has to
  // come out on the failure path.
  KeyFile();
  ASSERT_EQ(::chmod(p.PathOf("KEYS.DFF").c_str(), 0644), 0);
  EXPECT_EQ(Seal({"gone.bat"}), 1);
  EXPECT_EQ(p.err, "  File not found.\n\nbatseal: " + p.PathOf("gone.bat") +
                       ": No such file or directory\nbatseal: C:\\KEYS.DFF (" +
                       p.PathOf("KEYS.DFF") +
                       "): can be read by others than its owner; chmod 600 " +
                       p.PathOf("KEYS.DFF") + " makes it private\n");
}

}  // namespace
}  // namespace quirn
