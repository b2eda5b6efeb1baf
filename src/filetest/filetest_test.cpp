// FileExists against real files in the test platform's own folder.
#include "filetest/filetest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

struct FileExistsTest : ::testing::Test {
  ScriptedPlatform platform;

  bool Exists(std::string_view name) { return FileExists(platform, name); }

  void MakeFile(const std::string& name, unsigned mode = 0644) {
    platform.WriteHostFile(name, "x");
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
  for (auto [mode, expected] : modes) {
    MakeFile("NIGHT.BAT", mode);
    EXPECT_EQ(Exists("NIGHT.BAT"), expected) << std::oct << mode;
    EXPECT_EQ(Exists(platform.PathOf("NIGHT.BAT")), expected)
        << "full path, mode " << std::oct << mode;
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
  MakeFile("DOS/A");
  EXPECT_TRUE(Exists("DOS\\A B.BAT"));
}

TEST_F(FileExistsTest, NamesAreMatchedWithoutRegardToCase) {
  MakeFile("Night.Bat");
  EXPECT_TRUE(Exists("NIGHT.BAT"));
  EXPECT_TRUE(Exists("night.bat"));
  EXPECT_TRUE(Exists("Night.Bat"));
  EXPECT_FALSE(Exists("NIGHT.BA"));
}

TEST_F(FileExistsTest, DrivesMapThroughTheEnvironment) {
  std::filesystem::create_directory(platform.PathOf("Jobs"));
  MakeFile("Jobs/Night.Bat");
  platform.environment["QUIRN_DRIVE_D"] = platform.folder;
  EXPECT_TRUE(Exists("D:\\JOBS\\NIGHT.BAT"));
  EXPECT_TRUE(Exists("d:/jobs/night.bat"));
  EXPECT_FALSE(Exists("E:\\JOBS\\NIGHT.BAT"));
  EXPECT_TRUE(Exists("C:" + platform.PathOf("Jobs/Night.Bat")));
}

TEST_F(FileExistsTest, ALongNameIsUsedWhole) {
  std::filesystem::create_directory(platform.PathOf("SUB"));
  const std::string longName = "SUB\\" + std::string(66, 'L') + "-TAIL.BAT";
  ASSERT_GT(longName.size(), 68u);
  // The file the name would reach if it were cut to 68 characters.
  MakeFile("SUB/" + std::string(64, 'L'));
  ASSERT_EQ(longName.substr(0, 68), "SUB\\" + std::string(64, 'L'));
  EXPECT_FALSE(Exists(longName));
  MakeFile("SUB/" + std::string(66, 'L') + "-TAIL.BAT");
  EXPECT_TRUE(Exists(longName));
}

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
