#include "encryptor/unseal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "encryptor/batseal.h"
#include "encryptor/key_file_fixture.h"

namespace quirn {
namespace {

using sealfix::AsBytes;
using sealfix::AsText;
using sealfix::Bytes;
using sealfix::KeyFileBytes;
using sealfix::KeyFileContent;
using sealfix::SampleBytes;
using sealfix::WritePrivateFile;

const char kUsage[] = "   Usage : UNSEAL file.ebf output [keydef.dff]\n\n";

// The key file most tests seal with: two good keys, blocks of 16.
std::string TwoKeyFile() {
  return KeyFileBytes({.blockText = "16", .firstKey = "key one 1", .secondKey = "key two 2"});
}

struct Scene {
  // With drive C mapped to the test's folder, the default key file C:\KEYS.DFF is the KEYS.DFF
  // that a test writes there.
  Scene() { p.environment["QUIRN_DRIVE_C"] = p.folder; }
  int Unseal(std::vector<std::string> args) {
    // The program name takes the place of argv[0], so the tests list the real arguments alone.
    args.insert(args.begin(), "unseal");
    return sealfix::RunEntry(p, RunUnseal, std::move(args));
  }
  int Seal(std::vector<std::string> args) {
    args.insert(args.begin(), "batseal");
    return sealfix::RunEntry(p, RunBatseal, std::move(args));
  }
  // KEYS.DFF of TwoKeyFile and JOB.BAT of 100 sample bytes, sealed into JOB.EBF.
  int SealSampleJob() {
    WritePrivateFile(p, "KEYS.DFF", TwoKeyFile());
    // With the 16 byte blocks of TwoKeyFile, 100 bytes make six whole blocks and a part of 4, so
    // both kinds of block are sealed.
    p.WriteHostFile("JOB.BAT", AsText(SampleBytes(100, 5)));
    return Seal({"JOB.BAT"});
  }
  std::size_t FileCount() const {
    // Counts every entry of the folder whatever its name, links included, but does not go down
    // into subfolders.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(p.folder),
                                                  std::filesystem::directory_iterator()));
  }
  ScriptedPlatform p;
};

TEST(Unseal, HelpAndUsage) {
  // Help that was asked for goes to out with code 0; the usage text after too few arguments goes
  // to err with code 1.
  for (const char* help : {"--help", "-h"}) {
    Scene s;
    EXPECT_EQ(s.Unseal({help}), 0);
    // A search backwards from position 0 can match at the start alone, so this tests what the
    // output begins with.
    EXPECT_EQ(s.p.out.rfind("Usage: unseal [--] file.ebf output [keydef.dff]\n", 0), 0u);
    // What the default key file is on this host.
    EXPECT_NE(s.p.out.find("C:\\KEYS.DFF, which is\n"), std::string::npos) << s.p.out;
    EXPECT_NE(s.p.out.find(s.p.folder + "/KEYS.DFF here (QUIRN_DRIVE_C)"), std::string::npos);
    EXPECT_EQ(s.p.err, "");
  }
  // No argument at all and an input without an output are both too few; the key file is the one
  // argument that may be left out.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"ONLY.EBF"}}) {
    Scene s;
    EXPECT_EQ(s.Unseal(args), 1);
    EXPECT_EQ(s.p.err, kUsage);
    EXPECT_EQ(s.p.out, "");
  }
}

// Seals and unseals with the same key file and expects the very same bytes, for keys of different
// lengths and for texts that do and do not fill their last block.
TEST(Unseal, GivesBackWhatBatsealSealed) {
  struct Case {
    const char* name;
    KeyFileContent content;
    std::size_t size;
  };
  // The sizes matter as much as the keys. 1234 bytes in blocks of 100 end in a part block of 34,
  // 64 * 5 ends exactly on a block, 64 * 3 + 1 leaves a single byte over, and 50 bytes in blocks
  // of 7 leave one byte after seven blocks.
  const Case cases[] = {
      {"both keys",
       {.blockText = "100",
        .repeatText = "3",
        .firstKey = "key one 1",
        .secondKey = "the second key"},
       1234},
      {"first too short",
       {.blockText = "64", .repeatText = "1", .firstKey = "short", .secondKey = "the second key"},
       64 * 5},
      {"second too short",
       {.blockText = "64", .firstKey = "key one 1", .secondKey = "7 chars"},
       64 * 3 + 1},
      {"both too short", {.blockText = "7", .repeatText = "9"}, 50},
      {"a key of the whole field",
       {.blockText = "$20", .firstKey = std::string(48, 'q'), .secondKey = "the second key"},
       100},
      {"blocks of 3", {.blockText = "3", .firstKey = "key one 1", .secondKey = "key two 2"}, 10},
      {"blocks of 2", {.blockText = "2", .firstKey = "key one 1", .secondKey = "key two 2"}, 9},
      {"largest blocks",
       {.blockText = "4096", .firstKey = "key one 1", .secondKey = "key two 2"},
       4096 * 2 + 2},
      {"one byte", {.firstKey = "key one 1", .secondKey = "key two 2"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // Neither command below names a key file, so both use this one as the default.
    WritePrivateFile(s.p, "KEYS.DFF", KeyFileBytes(c.content));
    const Bytes plain = SampleBytes(c.size, 11);
    s.p.WriteHostFile("JOB.BAT", AsText(plain));
    ASSERT_EQ(s.Seal({"JOB.BAT"}), 0) << s.p.err;
    ASSERT_EQ(s.Unseal({"JOB.EBF", "back.bat"}), 0) << s.p.err;
    EXPECT_EQ(AsBytes(s.p.ReadHostFile("back.bat")), plain);
    // Batseal has written to the same out before, so only the text from the last " File " on is
    // compared. Without such a message substr throws and the test fails.
    EXPECT_EQ(s.p.out.substr(s.p.out.rfind(" File ")), " File back.bat created.\n\n");
  }
}

// Written over, the sealed file would be lost with its only copy of the text.
TEST(Unseal, AnOutputThatIsTheSealedFileIsRefusedBeforeAnythingIsWritten) {
  for (const char* how : {"its own name", "a hard link", "a symbolic link"}) {
    SCOPED_TRACE(how);
    Scene s;
    ASSERT_EQ(s.SealSampleJob(), 0);
    const std::string sealed = s.p.ReadHostFile("JOB.EBF");
    std::string output = "job.ebf";
    if (std::string_view(how) == "a hard link") {
      output = "hard.bat";
      ASSERT_EQ(::link(s.p.PathOf("JOB.EBF").c_str(), s.p.PathOf(output).c_str()), 0);
    } else if (std::string_view(how) == "a symbolic link") {
      output = "soft.bat";
      ASSERT_EQ(::symlink("JOB.EBF", s.p.PathOf(output).c_str()), 0);
    }
    const std::size_t files = s.FileCount();
    s.p.out.clear();
    s.p.err.clear();
    EXPECT_EQ(s.Unseal({"JOB.EBF", output}), 1);
    // job.ebf is found as JOB.EBF, as DOS names are.
    const std::string shown = s.p.PathOf(output == "job.ebf" ? "JOB.EBF" : output);
    EXPECT_EQ(s.p.err, "  Unable to open output file.\n\nunseal: " + shown +
                           ": is the input file itself; nothing was written\n");
    EXPECT_EQ(s.p.out, "");
    EXPECT_EQ(s.p.ReadHostFile("JOB.EBF"), sealed);
    EXPECT_EQ(s.FileCount(), files);
  }
}

// unseal JOB.EBF keys.dff keys.dff, or the output forgotten with the default
// key file present: the clear text would take the place of the keys.
TEST(Unseal, AnOutputThatIsTheKeyFileIsRefusedBeforeAnythingIsWritten) {
  const std::string keys = TwoKeyFile();
  struct Case {
    const char* how;
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {"the key file named", {"JOB.EBF", "keys.dff", "keys.dff"}, "keys.dff"},
      {"the default key file", {"JOB.EBF", "KEYS.DFF"}, "KEYS.DFF"},
      {"a hard link of it", {"JOB.EBF", "hard.dff", "keys.dff"}, "hard.dff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Scene s;
    WritePrivateFile(s.p, "keys.dff", keys);
    ASSERT_EQ(::link(s.p.PathOf("keys.dff").c_str(), s.p.PathOf("hard.dff").c_str()), 0);
    ASSERT_EQ(s.SealSampleJob(), 0);
    const std::size_t files = s.FileCount();
    s.p.out.clear();
    s.p.err.clear();
    EXPECT_EQ(s.Unseal(c.args), 1);
    EXPECT_EQ(s.p.err, "  Unable to open output file.\n\nunseal: " + s.p.PathOf(c.output) +
                           ": is the key definition file; nothing was written\n");
    EXPECT_EQ(s.p.out, "");
    EXPECT_EQ(s.p.ReadHostFile("KEYS.DFF"), keys);
    EXPECT_EQ(s.p.ReadHostFile("keys.dff"), keys);
    EXPECT_EQ(s.FileCount(), files);
  }
}

TEST(Unseal, FailuresWriteNoOutput) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> setup;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string keys = TwoKeyFile();
  const Case cases[] = {
      {"default key file missing",
       [](Scene&) {},
       {"IN.EBF", "out"},
       1,
       "Could not open keydef file ! (C:\\KEYS.DFF)\n\n"
       "unseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): No such file or directory; C: is {dir} here "
       "(QUIRN_DRIVE_C); mkkeydef makes a key file\n"},
      {"named key file missing",
       [&](Scene& s) { WritePrivateFile(s.p, "KEYS.DFF", keys); },
       {"IN.EBF", "out", "k.dff"},
       1,
       "Could not open keydef file ! (k.dff)\n\n"
       "unseal: {dir}/k.dff: No such file or directory; mkkeydef makes a key file\n"},
      {"unusable block size",
       [](Scene& s) { WritePrivateFile(s.p, "KEYS.DFF", KeyFileBytes({.blockText = "0"})); },
       {"IN.EBF", "out"},
       1,
       "Block size 0 in keydef file is not within 1 to 4096 ! (C:\\KEYS.DFF)\n\n"
       "unseal: C:\\KEYS.DFF ({dir}/KEYS.DFF): its block size 0 is not within 1 to "
       "4096; mkkeydef makes a key file of a block size that can be used\n"},
      {"input missing",
       [&](Scene& s) { WritePrivateFile(s.p, "KEYS.DFF", keys); },
       {"NONE.EBF", "out"},
       1,
       "  File not found.\n\nunseal: {dir}/NONE.EBF: No such file or directory\n"},
      {"input empty",
       [&](Scene& s) {
         WritePrivateFile(s.p, "KEYS.DFF", keys);
         s.p.WriteHostFile("NONE.EBF", "");
       },
       {"NONE.EBF", "out"},
       1,
       "  File not found.\n\nunseal: {dir}/NONE.EBF: is empty\n"},
      {"output not creatable",
       [&](Scene& s) {
         WritePrivateFile(s.p, "KEYS.DFF", keys);
         s.p.createError = EACCES;
       },
       {"IN.EBF", "out"},
       1,
       "  Unable to open output file.\n\nunseal: {dir}/out: Permission denied\n"},
      {"short write",
       [&](Scene& s) {
         WritePrivateFile(s.p, "KEYS.DFF", keys);
         s.p.writeBudget = 20;
       },
       {"IN.EBF", "out"},
       101,
       "Runtime error 101 at RunUnseal (write).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.p.WriteHostFile("IN.EBF", std::string(100, 's'));
    c.setup(s);
    const std::size_t files = s.FileCount();
    EXPECT_EQ(s.Unseal(c.args), c.code);
    std::string err = c.err;
    for (std::size_t at; (at = err.find("{dir}")) != std::string::npos;)
      err.replace(at, 5, s.p.folder);
    EXPECT_EQ(s.p.err, err);
    EXPECT_EQ(s.FileCount(), files) << "no output, not even a partial one";
    EXPECT_EQ(s.p.ReadHostFile("IN.EBF"), std::string(100, 's'));
  }
}

// The clear text of a sealed file is nobody else's to read.
TEST(Unseal, AJunkKeyFileIsRefusedBeforeAnythingIsWritten) {
  for (const sealfix::JunkKeyFile& junk : sealfix::JunkKeyFiles()) {
    SCOPED_TRACE(junk.what);
    Scene s;
    ASSERT_EQ(s.SealSampleJob(), 0) << s.p.err;
    s.p.out.clear();
    std::string path = "junk.dff";
    if (junk.device != nullptr) {
      path = junk.device;
    } else {
      WritePrivateFile(s.p, path, junk.bytes);
    }
    const std::size_t before = s.FileCount();
    EXPECT_EQ(s.Unseal({"JOB.EBF", "back.bat", path}), 1);
    EXPECT_EQ(s.p.out, "");
    EXPECT_EQ(s.p.err, sealfix::JunkRefusal("unseal", path, s.p.folder, junk));
    EXPECT_EQ(s.FileCount(), before) << "nothing is written";
    EXPECT_FALSE(s.p.HostFileExists("back.bat"));
  }
}

TEST(Unseal, ANewOutputIsForItsOwnerAloneAndAReplacedOneKeepsItsBits) {
  Scene s;
  ASSERT_EQ(s.SealSampleJob(), 0);
  namespace fs = std::filesystem;
  ASSERT_EQ(s.Unseal({"JOB.EBF", "new.bat"}), 0) << s.p.err;
  // Masked to the permission bits, the mode must be exactly 0600, so that neither group nor others
  // can read the clear text.
  EXPECT_EQ(fs::status(s.p.PathOf("new.bat")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  s.p.WriteHostFile("old.bat", "older");
  // Sets 0644 outright, so the starting bits do not depend on the umask. The run must leave them
  // at 0644 and not narrow them to the 0600 of a new file.
  fs::permissions(s.p.PathOf("old.bat"), fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(s.Unseal({"JOB.EBF", "old.bat"}), 0) << s.p.err;
  // The older text is gone entirely: both outputs come from the same sealed file and must be
  // equal.
  EXPECT_EQ(s.p.ReadHostFile("old.bat"), s.p.ReadHostFile("new.bat"));
  EXPECT_EQ(fs::status(s.p.PathOf("old.bat")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST(Unseal, AFailedWriteLeavesThePreviousOutputWhole) {
  Scene s;
  ASSERT_EQ(s.SealSampleJob(), 0);
  s.p.WriteHostFile("back.bat", "the previous output");
  // Set after sealing, so the limit falls on the unseal run and not on the making of JOB.EBF.
  s.p.writeBudget = 40;
  EXPECT_EQ(s.Unseal({"JOB.EBF", "back.bat"}), 101);
  EXPECT_EQ(s.p.ReadHostFile("back.bat"), "the previous output");
  // The four are KEYS.DFF, JOB.BAT, JOB.EBF and back.bat; a partial output left beside them would
  // make five.
  EXPECT_EQ(s.FileCount(), 4u);
}

}  // namespace
}  // namespace quirn
