// FileExists against real files in the test platform's own folder.
#include "filetest/filetest.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

// Gives each test its own platform and folder, and checks after each that asking about files wrote
// nothing to out or err.
struct FileExistsTest : ::testing::Test {
  ScriptedPlatform platform;

  bool Exists(std::string_view name) { return FileExists(platform, name); }

  void MakeFile(const std::string& name, unsigned mode = 0644) {
    platform.WriteHostFile(name, "x");
    // The mode is set after writing because the umask could take bits from a mode given at
    // creation. A failed ASSERT here returns from MakeFile alone; the test itself goes on and is
    // marked as failed.
    ASSERT_EQ(::chmod(platform.PathOf(name).c_str(), mode), 0);
  }

  void TearDown() override {
    EXPECT_EQ(platform.out, "") << "nothing is printed";
    EXPECT_EQ(platform.err, "") << "nothing is printed";
  }
};

TEST_F(FileExistsTest, APlainFileExistsAndAReadOnlyOneDoesNot) {
  // The process may be root, who can write a file without write bits: the
  // bits alone make it read-only.
  const std::pair<unsigned, bool> modes[] = {
      {0644, true},  {0600, true},  {0200, true},  {0755, true},
      {0444, false}, {0400, false}, {0555, false}, {0000, false},
  };
  // The write bit decides: 0200 counts though it cannot be read, while 0555 does not. The full
  // host path must give the same answer as the bare name.
  for (auto [mode, expected] : modes) {
    MakeFile("NIGHT.BAT", mode);
    EXPECT_EQ(Exists("NIGHT.BAT"), expected) << std::oct << mode;
    EXPECT_EQ(Exists(platform.PathOf("NIGHT.BAT")), expected)
        << "full path, mode " << std::oct << mode;
  }
}

// A file only run or read counts for ReadableFileExists, never for
// FileExists; a file this user cannot read counts for neither.
TEST_F(FileExistsTest, AFileThatCanOnlyBeReadIsThereToRead) {
  const bool root = ::geteuid() == 0;  // root reads every file, whatever its bits
  struct Case {
    unsigned mode;
    bool readable;
    bool exists;
  };
  // 0200 shows the difference between the two functions. FileExists looks at the attributes alone
  // and says yes; ReadableFileExists also opens the file, which fails for all but root.
  const Case cases[] = {
      {0644, true, true},  {0755, true, true}, {0444, true, false}, {0555, true, false},
      {0400, true, false}, {0200, root, true}, {0000, root, false},
  };
  for (const Case& c : cases) {
    MakeFile("TOOL.BAT", c.mode);
    EXPECT_EQ(ReadableFileExists(platform, "TOOL.BAT"), c.readable) << std::oct << c.mode;
    EXPECT_EQ(ReadableFileExists(platform, "TOOL.BAT   --now"), c.readable)
        << "the name ends at its first blank, mode " << std::oct << c.mode;
    EXPECT_EQ(Exists("TOOL.BAT"), c.exists) << std::oct << c.mode;
  }
  std::filesystem::create_directory(platform.PathOf("TOOLS"));
  // Opening a pipe for reading can wait for a writer, so it has to be turned away by its
  // attributes before the open.
  ASSERT_EQ(::mkfifo(platform.PathOf("PIPE").c_str(), 0644), 0);
  // The empty and the all-blank name have nothing left before the first blank, and no drive Q is
  // mapped.
  for (std::string_view name : {"TOOLS", "PIPE", "MISSING.BAT", "", "   ", "Q:\\TOOL.BAT"}) {
    EXPECT_FALSE(ReadableFileExists(platform, name)) << '"' << name << '"';
  }
}

// The files of root that every user runs, seen by another user: readable
// ones count as there though that user cannot write them.
TEST_F(FileExistsTest, AnotherUsersFileCountsWhenThisUserCanReadIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  constexpr uid_t kUser = 65534;
  struct Case {
    const char* name;
    unsigned mode;
    uid_t owner;
    bool readable;
    bool exists;
  };
  // Here access counts, not the bits alone: ROOT644 has a write bit, but not for this user, so
  // FileExists says no. ROOT711 lets others run it but not read it, so both say no.
  const Case cases[] = {
      {"ROOT755.BAT", 0755, 0, true, false},   {"ROOT644.BAT", 0644, 0, true, false},
      {"ROOT600.BAT", 0600, 0, false, false},  {"ROOT711.BAT", 0711, 0, false, false},
      {"OWN644.BAT", 0644, kUser, true, true}, {"OWN444.BAT", 0444, kUser, true, false},
  };
  // The other user must be able to pass through the folder to reach the files in it.
  ASSERT_EQ(::chmod(platform.folder.c_str(), 0755), 0);
  for (const Case& c : cases) {
    MakeFile(c.name, c.mode);
    ASSERT_EQ(::chown(platform.PathOf(c.name).c_str(), c.owner, c.owner), 0);
  }
  // Giving up root cannot be undone within a process, so a child does it and the test process
  // stays root.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go before the user, since after setuid the process no longer has the right to change
    // them. _exit leaves at once, without the destructors and exit handlers of the copied test
    // process.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(100);
    int wrong = 0;  // one bit a case whose answer is wrong
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (ReadableFileExists(platform, cases[i].name) != cases[i].readable ||
          Exists(cases[i].name) != cases[i].exists) {
        // Six cases use bits 0 to 5, so the largest result is 63. That fits an exit status, which
        // holds 8 bits, and cannot be mistaken for the 100 above. A wrong third case alone gives
        // 4.
        wrong |= 1 << i;
      }
    }
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 100) << "no other user to run as";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(WEXITSTATUS(status) & (1 << i), 0) << cases[i].name << " answered wrongly";
  }
}

TEST_F(FileExistsTest, FoldersMissingFilesAndOtherKindsDoNotExist) {
  std::filesystem::create_directory(platform.PathOf("JOBS"));
  ASSERT_EQ(::mkfifo(platform.PathOf("PIPE").c_str(), 0644), 0);
  EXPECT_FALSE(Exists("JOBS"));
  EXPECT_FALSE(Exists("JOBS\\"));
  EXPECT_FALSE(Exists("PIPE")) << "a pipe is no plain file";
  EXPECT_FALSE(Exists("MISSING.BAT"));
  EXPECT_FALSE(Exists("NOFOLDER\\MISSING.BAT"));
  EXPECT_FALSE(Exists("C:\\"));
}

TEST_F(FileExistsTest, AMissingDriveIsQuietlyFalse) {
  // The file lies in the test's folder, so an answer that dropped the unknown drive and looked for
  // X would come out true.
  MakeFile("X");
  EXPECT_FALSE(Exists("Q:\\X"));
  EXPECT_FALSE(Exists("Q:X"));
  platform.environment["QUIRN_DRIVE_Q"] = "";
  EXPECT_FALSE(Exists("Q:\\X")) << "an empty mapping is no mapping";
}

TEST_F(FileExistsTest, TheNameEndsAtItsFirstBlank) {
  MakeFile("A.BAT");
  struct Case {
    std::string name;
    bool expected;
  };
  // A leading blank leaves an empty name, hence false. The last case gives its length of 10
  // because a plain literal would stop at the zero byte and never test it.
  const Case cases[] = {
      {"A.BAT", true},
      {"A.BAT     ", true},
      {"A.BAT  junk", true},
      {"", false},
      {"     ", false},
      {" A.BAT", false},
      {std::string("A.BAT\0junk", 10), true},
  };
  for (const Case& c : cases) EXPECT_EQ(Exists(c.name), c.expected) << '"' << c.name << '"';
}

TEST_F(FileExistsTest, ABlankInsideTestsThePartBeforeIt) {
  std::filesystem::create_directory(platform.PathOf("DOS"));
  MakeFile("DOS/A B.BAT");
  EXPECT_FALSE(Exists("DOS\\A B.BAT")) << "tested as DOS\\A, which is missing";
  // Once the shorter name exists the answer turns true, which shows that the file with the blank
  // in its name was not the one tested.
  MakeFile("DOS/A");
  EXPECT_TRUE(Exists("DOS\\A B.BAT"));
}

TEST_F(FileExistsTest, NamesAreMatchedWithoutRegardToCase) {
  MakeFile("Night.Bat");
  EXPECT_TRUE(Exists("NIGHT.BAT"));
  EXPECT_TRUE(Exists("night.bat"));
  EXPECT_TRUE(Exists("Night.Bat"));
  // A name that is merely the beginning of an existing one does not match.
  EXPECT_FALSE(Exists("NIGHT.BA"));
}

TEST_F(FileExistsTest, DrivesMapThroughTheEnvironment) {
  std::filesystem::create_directory(platform.PathOf("Jobs"));
  MakeFile("Jobs/Night.Bat");
  platform.environment["QUIRN_DRIVE_D"] = platform.folder;
  EXPECT_TRUE(Exists("D:\\JOBS\\NIGHT.BAT"));
  EXPECT_TRUE(Exists("d:/jobs/night.bat"));
  EXPECT_FALSE(Exists("E:\\JOBS\\NIGHT.BAT"));
  // Drive C has no mapping in this test, and a full host path after it still reaches the file.
  EXPECT_TRUE(Exists("C:" + platform.PathOf("Jobs/Night.Bat")));
}

TEST_F(FileExistsTest, ALongNameIsUsedWhole) {
  std::filesystem::create_directory(platform.PathOf("SUB"));
  const std::string longName = "SUB\\" + std::string(66, 'L') + "-TAIL.BAT";
  // Guards the test's own premise: the name has 4 + 66 + 9 = 79 characters, so a cut to 68 would
  // change it.
  ASSERT_GT(longName.size(), 68u);
  // The file the name would reach if it were cut to 68 characters.
  MakeFile("SUB/" + std::string(64, 'L'));
  ASSERT_EQ(longName.substr(0, 68), "SUB\\" + std::string(64, 'L'));
  // Only the file with the cut name exists at this point, so true would mean that the name had
  // been shortened.
  EXPECT_FALSE(Exists(longName));
  MakeFile("SUB/" + std::string(66, 'L') + "-TAIL.BAT");
  EXPECT_TRUE(Exists(longName));
}

// Goes through the ShortString overload with a padded, a plain and an empty field.
TEST_F(FileExistsTest, TakesAShortStringFromAField) {
  MakeFile("RUN.BAT");
  ShortString<39> field;
  field.Assign("RUN.BAT                                ");
  EXPECT_TRUE(FileExists(platform, field));
  field.Assign("run.bat");
  EXPECT_TRUE(FileExists(platform, field));
  field.Assign("");
  EXPECT_FALSE(FileExists(platform, field));
}

}  // namespace
}  // namespace quirn
