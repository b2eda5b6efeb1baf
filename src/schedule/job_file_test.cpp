// JOBS.CMD loaded and saved whole: the table's records, those beyond the
// 128th and a trailing fragment each kept apart and written back byte for
// byte, and an unloadable file told from a missing one.
#include "schedule/job_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "schedule/job_record_test_support.h"
#include "testing/scripted_platform.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

// Numbering the descriptions from `first` makes each record's bytes differ, so a swapped or
// repeated record shows up in a comparison. A count of 0 gives an empty string.
std::string Records(int count, int first = 1) {
  std::string bytes;
  for (int i = first; i < first + count; ++i) {
    testing::RecordText r;
    r.description = "Job " + std::to_string(i);
    r.frequency = "DAILY";
    bytes += testing::RecordBytes(r);
  }
  return bytes;
}

// The raw bytes can be compared with a slice of the file because JobRecord is asserted to be
// exactly the 123-byte file image.
std::string Image(const JobRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

struct ShapeCase {
  const char* name;
  std::string bytes;
  int count;
  std::size_t beyond;  // records
  // Counted in bytes, unlike the two fields above it. A fragment is shorter than one record, so
  // 122 is the longest there can be.
  std::size_t trailing;
};

TEST(JobFile, LoadsEveryShapeIntoItsPartsAndSavesItBackByteForByte) {
  // The cases sit on both sides of the table's limit of 128. The last one is 131 * 123 + 4 = 16117
  // bytes: 128 records fill the table, 3 go beyond it and 4 bytes trail.
  const ShapeCase cases[] = {
      {"empty", "", 0, 0, 0},
      {"three", Records(3), 3, 0, 0},
      {"a fragment alone", "xyz", 0, 0, 3},
      {"three and a fragment", Records(3) + std::string(122, 'f'), 3, 0, 122},
      {"128", Records(128), 128, 0, 0},
      {"128 and a fragment", Records(128) + "t", 128, 0, 1},
      {"131 and a fragment", Records(131) + "tail", 128, 3, 4},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform p;
    p.WriteHostFile("JOBS.CMD", c.bytes);
    JobFile file;
    ASSERT_EQ(LoadJobFile(p, "JOBS.CMD", file), 0);
    EXPECT_TRUE(file.present);
    ASSERT_EQ(file.count, c.count);
    EXPECT_EQ(BeyondCount(file), c.beyond);
    // With no fragment the substring starts at the very end of the text, which is allowed and
    // gives an empty string.
    EXPECT_EQ(file.trailing, c.bytes.substr(c.bytes.size() - c.trailing));
    ASSERT_EQ(JobFileRecordCount(file), c.count + c.beyond);
    // One index runs through the table and on into the records beyond it: in the last case, record
    // 128 is the first one beyond and must match the bytes from 128 * 123 = 15744.
    for (std::size_t i = 0; i < JobFileRecordCount(file); ++i) {
      EXPECT_EQ(Image(JobFileRecord(file, i)),
                c.bytes.substr(i * sizeof(JobRecord), sizeof(JobRecord)))
          << i;
    }
    // With the loaded file gone, the bytes read back below can only have come from the save.
    fs::remove(p.PathOf("JOBS.CMD"));
    ASSERT_EQ(SaveJobFile(p, "JOBS.CMD", file), 0);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), c.bytes);
  }
}

TEST(JobFile, AMissingFileIsEmptyAndAFolderOfThatNameIsAnError) {
  ScriptedPlatform p;
  JobFile file;
  EXPECT_EQ(LoadJobFile(p, "JOBS.CMD", file), 0);
  EXPECT_FALSE(file.present);
  EXPECT_EQ(file.count, 0);
  fs::create_directory(p.PathOf("JOBS.CMD"));
  // The same JobFile is used again, so `present` turning true is the failed load's doing:
  // something stands at the name, though it cannot be read.
  EXPECT_EQ(LoadJobFile(p, "JOBS.CMD", file), EISDIR);
  EXPECT_TRUE(file.present);
}

TEST(JobFile, AnAbandonedOrFailedWriteLeavesTheOldFileAndNothingElse) {
  ScriptedPlatform p;
  p.WriteHostFile("JOBS.CMD", Records(2));
  JobFile file;
  ASSERT_EQ(LoadJobFile(p, "JOBS.CMD", file), 0);

  JobFileWrite write(p);
  ASSERT_EQ(BeginJobFileWrite(p, "JOBS.CMD", write), 0);
  EXPECT_EQ(WriteJobRecord(write, file.records[0]), static_cast<long>(sizeof(JobRecord)));
  // A whole record has been written by now, yet JOBS.CMD must still hold its two old ones.
  AbandonJobFileWrite(write);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), Records(2));

  // The save below needs 127 bytes, one record of 123 and the 4 of "tail", so this budget runs out
  // partway.
  p.writeBudget = 100;
  EXPECT_EQ(SaveJobFile(p, "JOBS.CMD", file.records, 1, {}, "tail"), ENOSPC);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), Records(2));
  // Counting the folder's entries catches a leftover working file, which the check of JOBS.CMD
  // alone would miss.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(p.folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Whether another open of `path` (the lock file, or the folder) could take
// an flock on it now.
bool FlockIsFree(const std::string& path) {
  // An flock belongs to the open that took it, so a second open conflicts with the first even
  // inside one process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as not free, so expecting true also proves that the lock
  // file is still there.
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// lstat looks at a link itself, not at its target. A failure gives 0, which no check for 0600 can
// mistake for success.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ScheduleLock, IsHeldOnTheUsersOwnLockFileUntilItsHolderCloses) {
  ScriptedPlatform p;
  struct Case {
    const char* homeDir;
    // The host folder that `homeDir` must lead to.
    std::string folder;
  } cases[] = {{"", p.folder}, {"SUB\\", p.folder + "/SUB"}};
  std::filesystem::create_directory(p.folder + "/SUB");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.homeDir);
    const std::string lockFile = c.folder + "/.quirn.lock";
    {
      // The folder itself, which anyone who may read it can lock, is held
      // meanwhile by someone else: that stops no writer.
      const int folder = ::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_EQ(::flock(folder, LOCK_EX), 0);
      // Leaving the block closes this file, and that alone must free the lock for the check after
      // it.
      OwnedFile lock(p);
      ASSERT_EQ(LockScheduleFolder(p, c.homeDir, lock), 0);
      EXPECT_FALSE(FlockIsFree(lockFile));
      EXPECT_EQ(ModeOf(lockFile), 0600u);
      ::close(folder);
    }
    EXPECT_TRUE(FlockIsFree(lockFile));
  }
  OwnedFile lock(p);
  EXPECT_EQ(LockScheduleFolder(p, "MISSING\\", lock), ENOENT);
  EXPECT_FALSE(lock.IsOpen());
}

// What may stand at the lock file's name, and what the lock makes of it.
TEST(ScheduleLock, TakesOnlyAPlainFileOfTheUsersOwnAtItsName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    int error;
    bool needsRoot = false;
  } cases[] = {
      {"a widened one of the user's, narrowed to 0600",
       [](const std::string& path) {
         ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
         ::chmod(path.c_str(), 0666);
       },
       0},
      {"a link of the user's own to a file of the user's",
       [](const std::string& path) {
         ::close(::open((path + "-target").c_str(), O_WRONLY | O_CREAT, 0600));
         // The link's target is a file the lock would accept, so the refusal is for the link
         // itself. A failed ASSERT here leaves only the lambda, not the test.
         ASSERT_EQ(::symlink((path + "-target").c_str(), path.c_str()), 0);
       },
       kErrorIsLink},
      {"a dangling link",
       [](const std::string& path) { ASSERT_EQ(::symlink("/nonexistent/x", path.c_str()), 0); },
       kErrorIsLink},
      {"a folder", [](const std::string& path) { ::mkdir(path.c_str(), 0700); }, EISDIR},
      {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, kErrorIsFifo},
      {"another user's file",
       [](const std::string& path) {
         ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
         EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       },
       kErrorNotOwnFile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("skipped without root, which alone can give a file away: %s\n", c.name);
      continue;
    }
    // Each case needs a fresh folder, since the makers expect nothing at the lock file's name yet.
    ScriptedPlatform p;
    const std::string path = p.folder + "/.quirn.lock";
    c.make(path);
    OwnedFile lock(p);
    EXPECT_EQ(LockScheduleFolder(p, "", lock), c.error);
    EXPECT_EQ(lock.IsOpen(), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(ModeOf(path), 0600u);
    }
  }
}

// Root in a user's folder (root's editor on that user's schedule) takes the
// user's lock file, and gives one it makes to the folder's owner, so that
// the user's own programs can still take it; a third user's is refused.
TEST(ScheduleLock, RootInAUsersFolderUsesAndLeavesTheUsersLockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act in another user's folder";
  constexpr uid_t kUser = 65534;
  ScriptedPlatform p;
  std::filesystem::create_directory(p.folder + "/USER");
  const std::string lockFile = p.folder + "/USER/.quirn.lock";
  // The folder changes hands before the first lock, because its owner decides who gets the lock
  // file made in it.
  ASSERT_EQ(::chown((p.folder + "/USER").c_str(), kUser, kUser), 0);
  {
    OwnedFile lock(p);
    ASSERT_EQ(LockScheduleFolder(p, "USER\\", lock), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  {
    // This time the file already exists and belongs to the user, not to root who is asking, and it
    // must still be accepted.
    OwnedFile lock(p);
    EXPECT_EQ(LockScheduleFolder(p, "USER\\", lock), 0) << "the user's own, made before";
  }
  // Uid 65533 is neither root nor the folder's owner, so the file is refused although root could
  // open it.
  ASSERT_EQ(::chown(lockFile.c_str(), kUser - 1, kUser - 1), 0);
  OwnedFile lock(p);
  EXPECT_EQ(LockScheduleFolder(p, "USER\\", lock), kErrorNotOwnFile);
}

}  // namespace
}  // namespace quirn
