// The lookups of a run that keeps what it read (NameCache): the same answers
// as without it, for every way a name can match or miss; each folder read
// once; the cache bounded.
#include "hostfs/name_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

// The names given to the helpers are taken relative to the folder of `p`. The test framework makes
// a new fixture for each test, so no test sees another's files.
struct NameCaches : ::testing::Test {
  ScriptedPlatform p;
  void MakeFile(const std::string& name) { p.WriteHostFile(name, "x"); }
  void MakeFolder(const std::string& name) { fs::create_directories(p.PathOf(name)); }
};

// The platform without a cache is the yardstick: each name is asked once before the cache is lent
// and twice while it is, and the answers must agree.
TEST_F(NameCaches, AnswerAsTheLookupWithoutThemDoes) {
  MakeFolder("Sub/Deep");
  MakeFolder("lower");
  MakeFolder("Locked");
  // Some names differ in case alone, so that the tie rule shows: "Run.Bat" has no exact match, its
  // key "run.bat" fits both RUN.BAT and run.bat, and RUN.BAT wins because 'R' (0x52) sorts before
  // 'r' (0x72).
  for (const char* name : {"RUN.BAT", "run.bat", "Mixed.Bat", "MIXED.bat", "Sub/Deep/Job.Bat",
                           "Sub/ONE.BAT", "plain.txt", "lower/A.BAT", "Locked/IN.BAT"}) {
    MakeFile(name);
  }
  ::chmod(p.PathOf("plain.txt").c_str(), 0444);
  ::mkfifo(p.PathOf("PIPE").c_str(), 0644);
  // Root may list a folder whatever its mode, so the unlistable case exists only for other users.
  const bool root = ::geteuid() == 0;
  if (!root) ::chmod(p.PathOf("Locked").c_str(), 0311);  // searchable, not listable
  const std::vector<std::string> names = {"RUN.BAT",
                                          "run.bat",
                                          "Run.Bat",
                                          "mixed.bat",
                                          "MIXED.BAT",
                                          "sub\\deep\\JOB.BAT",
                                          "SUB\\one.bat",
                                          "SUB\\NONE.BAT",
                                          "NONE\\RUN.BAT",
                                          "plain.TXT",
                                          "sub",
                                          "PIPE",
                                          "pipe",
                                          "Lower\\a.bat",
                                          "RUN.BAT\\X",
                                          "Locked\\IN.BAT",
                                          "Locked\\in.bat",
                                          "",
                                          ".\\RUN.BAT",
                                          "Sub\\..\\RUN.BAT",
                                          p.folder + "/SUB/deep/job.bat"};
  struct Answer {
    std::optional<std::string> path;
    int error;
    std::uint8_t attributes;
  };
  // The attributes start at 0, so a lookup that fails without setting them still compares equal.
  const auto Ask = [&](const std::string& name) {
    Answer a{p.HostPath(name), 0, 0};
    a.error = p.FileAttributes(name, a.attributes);
    return a;
  };
  std::vector<Answer> plain;
  // This must run before the cache is lent, or the cache would be compared with itself.
  for (const std::string& name : names) plain.push_back(Ask(name));
  // Declared outside the block so that its contents can still be checked after the loan has ended.
  NameCache cache;
  {
    KeptNameLookups keep(p, cache);
    for (int pass = 0; pass < 2; ++pass) {  // read, then from what was read
      for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i] + " pass " + std::to_string(pass));
        const Answer a = Ask(names[i]);
        EXPECT_EQ(a.path, plain[i].path);
        // Only success or failure has to agree; the error numbers may differ.
        EXPECT_EQ(a.error != 0, plain[i].error != 0) << a.error << " " << plain[i].error;
        EXPECT_EQ(a.attributes, plain[i].attributes);
      }
    }
  }
  // Without this the comparisons would also pass if no lookup ever used the cache.
  EXPECT_FALSE(cache.folders.empty());
  if (!root) ::chmod(p.PathOf("Locked").c_str(), 0755);
}

// A file made after a folder was read is not seen while the cache is lent:
// the folder was read once. Once it is given back, lookups read again.
TEST_F(NameCaches, ReadEachFolderOnceWhileLent) {
  MakeFile("FIRST.BAT");
  NameCache cache;
  {
    KeptNameLookups keep(p, cache);
    std::uint8_t attributes = 0;
    // This lookup reads the folder, so the listing kept is from before Later.Bat exists.
    EXPECT_EQ(p.FileAttributes("first.bat", attributes), 0);
    MakeFile("Later.Bat");
    EXPECT_NE(p.FileAttributes("LATER.BAT", attributes), 0);
  }
  std::uint8_t attributes = 0;
  EXPECT_EQ(p.FileAttributes("LATER.BAT", attributes), 0);
}

TEST_F(NameCaches, StayWithinTheirBounds) {
  // Declared before `keep`, since locals are destroyed in reverse order: the loan ends while the
  // cache still exists.
  NameCache cache;
  KeptNameLookups keep(p, cache);
  for (std::size_t i = 0; i < kNameCacheFolders + 10; ++i) {
    const std::string folder = "F" + std::to_string(i);
    MakeFolder(folder);
    std::uint8_t attributes = 0;
    p.FileAttributes(folder + "\\NONE.BAT", attributes);
    // Checked after each lookup, because a full map is emptied and a single check at the end could
    // miss an overrun.
    EXPECT_LE(cache.folders.size(), kNameCacheFolders);
  }
  for (std::size_t i = 0; i < kNameCacheFiles + 10; ++i) {
    std::uint8_t attributes = 0;
    p.FileAttributes("F1\\..\\F" + std::to_string(i), attributes);
    EXPECT_LE(cache.attributes.size(), kNameCacheFiles);
  }
}

}  // namespace
}  // namespace quirn
