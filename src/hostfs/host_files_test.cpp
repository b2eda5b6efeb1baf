// DOS names on this host: separators, drives, case-insensitive lookup, file
// attributes and the replacement of a file whole. On real files in the test
// platform's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostfs/name_cache.h"
#include "testing/scripted_platform.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

// Checks what the platform does with DOS names against real files. A test lays out folders and
// files with MakeFolder and MakeFile, calls p by DOS name, and compares the outcome with the path
// PathOf gives or with the bytes, mode bits and folder listing left on disk. Replace runs begin,
// write and commit in the order a replacement needs, and Names then shows whether a temporary file
// stayed behind. The fixture is built anew for every test, so drive mappings and switches set on p
// do not carry over to the next.
struct HostFiles : ::testing::Test {
  ScriptedPlatform p;

  // create_directories returns false for a folder that is there already, so a second call for the
  // same name fails the assertion. Tests that loop must check for the folder or remove it first.
  void MakeFolder(const std::string& name) { ASSERT_TRUE(fs::create_directories(p.PathOf(name))); }
  void MakeFile(const std::string& name, std::string_view bytes = "old", unsigned mode = 0644) {
    p.WriteHostFile(name, bytes);
    // The mode is set once the bytes are written: the umask then takes nothing from it, and even a
    // 0444 file can be filled first.
    ASSERT_EQ(::chmod(p.PathOf(name).c_str(), mode), 0);
  }
  unsigned ModeOf(const std::string& name) {
    struct stat st;
    EXPECT_EQ(::stat(p.PathOf(name).c_str(), &st), 0) << name;
    // Drops the file type bits: a regular file's st_mode of 0100640 becomes 0640. As stat follows
    // links, a link gives the mode of its target.
    return st.st_mode & 07777;
  }
  // The names in the folder, sorted.
  std::vector<std::string> Names(const std::string& sub = "") {
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." but no other dot file, so a hidden temporary file would
    // show up too. Its order is unspecified, hence the sort before lists are compared.
    for (const auto& entry : fs::directory_iterator(p.PathOf(sub))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  int Replace(std::string_view dosName, std::string_view bytes) {
    ReplaceJob job;
    int error = p.BeginReplace(dosName, job);
    // A refusal is handed back before anything is written, so a test can tell it from a failed
    // commit only by what is on disk.
    if (error != 0) return error;
    EXPECT_EQ(p.WriteFile(job.handle, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    return p.CommitReplace(job);
  }
};

TEST_F(HostFiles, BothSeparatorsSeparateFolders) {
  MakeFolder("Sub");
  MakeFile("Sub/File.txt");
  // The mixed pair turns into "Sub//File.txt", whose empty part is skipped. The leading ".\" stays
  // in the path as "/./", so the results are compared as files and not as text.
  for (const char* name : {"Sub\\File.txt", "Sub/File.txt", "Sub\\/File.txt", ".\\Sub\\File.txt"}) {
    std::optional<std::string> path = p.HostPath(name);
    ASSERT_TRUE(path) << name;
    EXPECT_TRUE(fs::equivalent(*path, p.PathOf("Sub/File.txt"))) << name << " -> " << *path;
  }
  EXPECT_EQ(p.HostPath("Sub\\File.txt"), p.PathOf("Sub/File.txt"));
}

TEST_F(HostFiles, DrivesMapThroughTheEnvironment) {
  p.environment["QUIRN_DRIVE_D"] = p.folder;
  EXPECT_EQ(p.HostPath("D:\\A.TXT"), p.folder + "/A.TXT");
  EXPECT_EQ(p.HostPath("d:/A.TXT"), p.folder + "/A.TXT") << "the letter in either case";
  // A drive has no current folder of its own: without a separator after the colon the name still
  // starts at the drive's folder.
  EXPECT_EQ(p.HostPath("D:A.TXT"), p.folder + "/A.TXT");

  EXPECT_EQ(p.HostPath("C:\\"), "/") << "C: is the root folder when unset";
  // The part after "C:" begins with a slash of its own. It is joined to the root "/" without
  // doubling it, because the empty part before that slash is skipped.
  EXPECT_EQ(p.HostPath("C:" + p.folder + "\\A.TXT"), p.folder + "/A.TXT");
  p.environment["QUIRN_DRIVE_C"] = p.folder;
  EXPECT_EQ(p.HostPath("C:\\A.TXT"), p.folder + "/A.TXT") << "C: can be mapped too";

  // The fallback to "/" is for C: alone; any other letter without a mapping has no path at all.
  EXPECT_EQ(p.HostPath("E:\\A.TXT"), std::nullopt);
  EXPECT_EQ(p.HostPath("z:A.TXT"), std::nullopt);
  p.environment["QUIRN_DRIVE_E"] = "";
  EXPECT_EQ(p.HostPath("E:\\A.TXT"), std::nullopt) << "an empty mapping is none";
}

TEST_F(HostFiles, RelativeNamesStartInTheCurrentFolder) {
  EXPECT_EQ(p.HostPath("JOBS.CMD"), p.folder + "/JOBS.CMD");
  // A name that begins with a separator starts at the host's root, not in the current folder.
  EXPECT_EQ(p.HostPath("\\"), "/");
}

TEST_F(HostFiles, NamesAreMatchedWithoutRegardToCaseFolderByFolder) {
  MakeFolder("Home/Jobs");
  MakeFile("Home/Jobs/Night.Bat");
  EXPECT_EQ(p.HostPath("HOME\\JOBS\\NIGHT.BAT"), p.PathOf("Home/Jobs/Night.Bat"));
  EXPECT_EQ(p.HostPath("home/jobs/night.bat"), p.PathOf("Home/Jobs/Night.Bat"));
  // What cannot be matched keeps its spelling from there on.
  EXPECT_EQ(p.HostPath("HOME\\JOBS\\NEW.BAT"), p.PathOf("Home/Jobs/NEW.BAT"));
  // Home is matched, OTHER is not, and from there nothing more is looked up: JOBS stays in
  // capitals although Home has a folder Jobs.
  EXPECT_EQ(p.HostPath("HOME\\OTHER\\JOBS\\NIGHT.BAT"), p.PathOf("Home/OTHER/JOBS/NIGHT.BAT"));
}

// With and without the run's folder cache, which must answer alike.
TEST_F(HostFiles, TheExactSpellingWinsSeveralOtherMatchesAreAmbiguous) {
  // At the top and one folder down, where the exact spelling is looked for
  // inside the folder matched so far.
  for (const bool cached : {false, true}) {
    for (std::string folder : {"", "Sub/"}) {
      SCOPED_TRACE(std::string(cached ? "cached " : "") + folder);
      // The cached round finds Sub left by the uncached one, and MakeFolder would fail on it.
      if (!folder.empty() && !fs::exists(p.PathOf(folder))) MakeFolder(folder);
      for (const char* name : {"night.bat", "NIGHT.BAT", "Night.Bat", "Once.Bat"}) {
        MakeFile(folder + name);
      }
      const std::string dosFolder = folder.empty() ? "" : "SUB\\";
      const std::string hostFolder = folder.empty() ? "" : "Sub/";
      struct Case {
        const char* asked;
        const char* found;  // empty: ambiguous
      };
      // nIGHT.BAT has no exact match but three others, all the user's own, so nothing decides
      // between them. ONCE.BAT has a single match and needs no decision.
      const Case cases[] = {
          {"night.bat", "night.bat"}, {"Night.Bat", "Night.Bat"}, {"NIGHT.BAT", "NIGHT.BAT"},
          {"nIGHT.BAT", ""},          {"ONCE.BAT", "Once.Bat"},
      };
      // Declared before keep, so that the cache outlives the object that refers to it. Both are
      // made anew for each folder, after its files exist, so no answer from an earlier round is
      // used.
      NameCache names;
      std::optional<KeptNameLookups> keep;
      if (cached) keep.emplace(p, names);
      for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        std::string host;
        // The folder is asked for as SUB while the disk has Sub, so the exact spelling of the file
        // has to be looked for in the matched folder.
        const int error = p.ResolveName(dosFolder + c.asked, host);
        std::uint8_t bits = 0;
        if (*c.found == '\0') {
          EXPECT_EQ(error, kErrorAmbiguousName);
          EXPECT_EQ(p.FileAttributes(dosFolder + c.asked, bits), kErrorAmbiguousName);
          // The general lookup leaves the name as it was asked.
          EXPECT_EQ(p.HostPath(dosFolder + c.asked), p.PathOf(hostFolder + c.asked));
        } else {
          EXPECT_EQ(error, 0);
          EXPECT_EQ(host, p.PathOf(hostFolder + c.found));
          EXPECT_EQ(p.FileAttributes(dosFolder + c.asked, bits), 0);
        }
      }
    }
  }
}

// In a folder others share, another user's look-alike never wins over the
// user's own entry, even spelled exactly; alone it is found as it stands.
TEST_F(HostFiles, AnotherUsersLookAlikeNeverWins) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    // The second round needs an empty start, since MakeFolder fails on existing folders. In the
    // first round there may be nothing to remove, so the error is dropped.
    std::error_code ignored;
    fs::remove_all(p.PathOf("Share"), ignored);
    MakeFolder("Share/qjobs");
    MakeFolder("Share/QJOBS");
    MakeFolder("Share/Other");
    ASSERT_EQ(::chown(p.PathOf("Share/QJOBS").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(p.PathOf("Share/Other").c_str(), 65534, 65534), 0);
    // Both spellings go to the other user, which leaves no entry of the user's or root's to
    // prefer.
    MakeFolder("Share/OTHER2");
    MakeFolder("Share/other2");
    ASSERT_EQ(::chown(p.PathOf("Share/OTHER2").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(p.PathOf("Share/other2").c_str(), 65534, 65534), 0);
    NameCache names;
    std::optional<KeptNameLookups> keep;
    if (cached) keep.emplace(p, names);
    std::string host;
    // QJOBS exists exactly as asked but is another's, so the folder is searched: of qjobs and
    // QJOBS one is the user's, and it wins. RUN.SH does not exist and keeps its spelling.
    EXPECT_EQ(p.ResolveName("SHARE\\QJOBS\\RUN.SH", host), 0);
    EXPECT_EQ(host, p.PathOf("Share/qjobs/RUN.SH"));
    EXPECT_EQ(p.ResolveName("SHARE\\Qjobs", host), 0);
    EXPECT_EQ(host, p.PathOf("Share/qjobs"));
    EXPECT_EQ(p.ResolveName("SHARE\\OTHER", host), 0) << "alone, another's entry is found";
    EXPECT_EQ(host, p.PathOf("Share/Other"));
    // Two entries match and neither is the user's or root's, so the name is refused rather than
    // settled by chance.
    EXPECT_EQ(p.ResolveName("SHARE\\Other2", host), kErrorAmbiguousName);
  }
}

// A drive's folder must be absolute for a name that is to be run.
TEST_F(HostFiles, ARelativeDriveFolderIsRefusedForWhatRuns) {
  p.environment["QUIRN_DRIVE_D"] = "share";
  std::string host;
  EXPECT_EQ(p.ResolveName("D:\\RUN.SH", host), kErrorRelativeDrive);
  p.environment["QUIRN_DRIVE_D"] = p.PathOf("");
  // RUN.SH is not there, yet the result is 0: ResolveName settles where a name leads, not whether
  // a file exists.
  EXPECT_EQ(p.ResolveName("D:\\RUN.SH", host), 0);
  EXPECT_EQ(p.ResolveName("Q:\\RUN.SH", host), ENOENT);
}

TEST_F(HostFiles, ACreatedFileReplacesTheMatchOrTakesTheNameAsSpelled) {
  MakeFile("Night.Bat", "old");
  FileHandle h = kNoFile;
  // The name resolves to Night.Bat before the open, so that file is emptied and no second one
  // called NIGHT.BAT appears beside it.
  ASSERT_EQ(p.CreateFile("NIGHT.BAT", h), 0);
  ASSERT_EQ(p.WriteFile(h, "new", 3), 3);
  ASSERT_EQ(p.CloseFile(h), 0);
  EXPECT_EQ(p.ReadHostFile("Night.Bat"), "new");

  ASSERT_EQ(p.CreateFile("Fresh.Txt", h), 0);
  ASSERT_EQ(p.CloseFile(h), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Fresh.Txt", "Night.Bat"}));
}

TEST_F(HostFiles, CreateNeverReplacesAReadOnlyFile) {
  MakeFile("OUT.EBF", "old", 0444);
  FileHandle h = kNoFile;
  // The matched file's mode is looked at before the open that would truncate it, which is why the
  // old bytes survive.
  EXPECT_EQ(p.CreateFile("out.ebf", h), EACCES) << "read-only, for root too";
  EXPECT_EQ(h, kNoFile);
  EXPECT_EQ(p.ReadHostFile("OUT.EBF"), "old");
}

TEST_F(HostFiles, OpenExistingRefusesReadOnlyFilesAndFolders) {
  MakeFile("RW.DAT", "x", 0644);
  MakeFile("RO.DAT", "x", 0444);
  MakeFolder("DIR");
  FileHandle h = kNoFile;
  ASSERT_EQ(p.OpenExisting("rw.dat", h), 0);
  EXPECT_NE(h, kNoFile);
  p.CloseFile(h);
  // An ordinary user is refused by the open itself, root by the look at the write bits afterwards.
  // Both end in the same error and no handle.
  EXPECT_EQ(p.OpenExisting("RO.DAT", h), EACCES) << "read-only, for root too";
  EXPECT_EQ(h, kNoFile);
  EXPECT_NE(p.OpenExisting("DIR", h), 0);
  EXPECT_EQ(p.OpenExisting("MISSING.DAT", h), ENOENT);
  EXPECT_EQ(p.OpenExisting("Q:\\RW.DAT", h), ENOENT);
}

TEST_F(HostFiles, FileAttributes) {
  MakeFile("PLAIN", "x", 0644);
  MakeFile("WRITEONLY", "x", 0200);
  MakeFile("READONLY", "x", 0444);
  MakeFile("NOBITS", "x", 0000);
  MakeFolder("FOLDER");
  ASSERT_EQ(::mkfifo(p.PathOf("PIPE").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::uint8_t attributes;
  };
  // Write bits alone decide on read-only: 0200 counts as writable although nobody may read it,
  // while 0444 and 0000 do not.
  const Case cases[] = {
      {"PLAIN", kAttrArchive},
      {"plain", kAttrArchive},
      {"WRITEONLY", kAttrArchive},
      {"READONLY", kAttrArchive | kAttrReadOnly},
      {"NOBITS", kAttrArchive | kAttrReadOnly},
      {"FOLDER", kAttrDirectory},
      {"PIPE", kAttrSystem},
  };
  for (const Case& c : cases) {
    // Starts with every bit set, so a bit the call failed to clear would show.
    std::uint8_t attributes = 0xFF;
    EXPECT_EQ(p.FileAttributes(c.name, attributes), 0) << c.name;
    EXPECT_EQ(attributes, c.attributes) << c.name;
  }
  std::uint8_t attributes = 0xFF;
  EXPECT_EQ(p.FileAttributes("MISSING", attributes), ENOENT);
  EXPECT_EQ(p.FileAttributes("NOFOLDER\\PLAIN", attributes), ENOENT);
  EXPECT_EQ(p.FileAttributes("Q:\\PLAIN", attributes), ENOENT);
  // The host reports this differently from a missing name, so the test asks for an error but not
  // for ENOENT.
  EXPECT_NE(p.FileAttributes("PLAIN\\X", attributes), 0) << "a file is no folder";
}

TEST_F(HostFiles, ReplaceKeepsThePermissionBitsAndLeavesNoTemporaryFile) {
  MakeFile("JOBS.CMD", "old", 0640);
  EXPECT_EQ(Replace("jobs.cmd", "new contents"), 0);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "new contents");
  EXPECT_EQ(ModeOf("JOBS.CMD"), 0640u);
  // The listing would also show a temporary file, or a second one spelled jobs.cmd.
  EXPECT_EQ(Names(), std::vector<std::string>{"JOBS.CMD"});
}

TEST_F(HostFiles, ReplaceOfAMissingFileCreatesItWithTheDefaultMode) {
  // The umask belongs to the whole process, so it is fixed for this one replacement and then put
  // back. The expected 0644 is 0666 without the bits of 022.
  const mode_t mask = ::umask(022);
  EXPECT_EQ(Replace("NEW.CMD", "abc"), 0);
  ::umask(mask);
  EXPECT_EQ(p.ReadHostFile("NEW.CMD"), "abc");
  EXPECT_EQ(ModeOf("NEW.CMD"), 0644u);
  EXPECT_EQ(Names(), std::vector<std::string>{"NEW.CMD"});
}

TEST_F(HostFiles, ReplaceIsRefusedForReadOnlyTargetsFoldersAndMissingDrives) {
  MakeFile("JOBS.CMD", "old", 0444);
  MakeFolder("DIR");
  ReplaceJob job;
  // The refusal comes at the beginning, before the caller writes anything. The listing at the end
  // shows that none of the four refused calls left a temporary file.
  EXPECT_EQ(p.BeginReplace("JOBS.CMD", job), EACCES);
  EXPECT_EQ(job.handle, kNoFile);
  EXPECT_EQ(p.BeginReplace("DIR", job), EISDIR);
  EXPECT_EQ(p.BeginReplace("Q:\\JOBS.CMD", job), ENOENT);
  EXPECT_EQ(p.BeginReplace("NOFOLDER\\JOBS.CMD", job), ENOENT);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "old");
  EXPECT_EQ(ModeOf("JOBS.CMD"), 0444u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"DIR", "JOBS.CMD"}));
}

TEST_F(HostFiles, AnAbortedReplaceLeavesTheOldFile) {
  MakeFile("JOBS.CMD", "old", 0600);
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "a file without a name" : "a named temporary file");
    // Refusing unnamed files forces the way by a named temporary file, so both ways are tested
    // whatever the file system offers.
    p.unnamedFilesRefused = !unnamed;
    ReplaceJob job;
    ASSERT_EQ(p.BeginReplace("JOBS.CMD", job), 0);
    EXPECT_EQ(p.WriteFile(job.handle, "half", 4), 4);
    // A file without a name is not in the listing, so one name is seen; with a named temporary
    // file there are two.
    EXPECT_EQ(Names().size(), unnamed ? 1u : 2u) << "the new file is written beside the old";
    p.AbortReplace(job);
    EXPECT_EQ(job.handle, kNoFile);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "old");
    EXPECT_EQ(ModeOf("JOBS.CMD"), 0600u);
    EXPECT_EQ(Names(), std::vector<std::string>{"JOBS.CMD"});
  }
}

TEST_F(HostFiles, ReplaceThroughASymbolicLinkReplacesTheFileItNames) {
  MakeFolder("real");
  MakeFile("real/JOBS.CMD", "old", 0640);
  // The link's text is relative to the folder the link is in, so it leads to real/JOBS.CMD
  // wherever the test folder lies.
  ASSERT_EQ(::symlink("real/JOBS.CMD", p.PathOf("JOBS.CMD").c_str()), 0);
  EXPECT_EQ(Replace("JOBS.CMD", "new"), 0);
  EXPECT_TRUE(fs::is_symlink(p.PathOf("JOBS.CMD"))) << "the link stays";
  EXPECT_EQ(p.ReadHostFile("real/JOBS.CMD"), "new");
  EXPECT_EQ(ModeOf("real/JOBS.CMD"), 0640u);
  // The target's folder is looked at as well, since a temporary file could have been left there.
  EXPECT_EQ(Names("real"), std::vector<std::string>{"JOBS.CMD"});
}

TEST_F(HostFiles, ReplaceInAMappedDriveReplacesTheCaseInsensitiveMatch) {
  MakeFolder("Home");
  MakeFile("Home/Jobs.Cmd", "old", 0664);
  p.environment["QUIRN_DRIVE_D"] = p.folder;
  EXPECT_EQ(Replace("D:\\HOME\\JOBS.CMD", "new"), 0);
  EXPECT_EQ(p.ReadHostFile("Home/Jobs.Cmd"), "new");
  // Bits taken from the old file give 0664 under any umask; a file made by default under 022 would
  // have 0644.
  EXPECT_EQ(ModeOf("Home/Jobs.Cmd"), 0664u);
  EXPECT_EQ(Names("Home"), std::vector<std::string>{"Jobs.Cmd"});
}

}  // namespace
}  // namespace quirn
