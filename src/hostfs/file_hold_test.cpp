// The owning file types and the table of pending temporary files, on real
// files in the test platform's folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hostfs/file_hold.h"
#include "hostfs/host_platform.h"
#include "hostfs/pending_files.h"
#include "testing/scripted_platform.h"

namespace quirn {
namespace {

// F_GETFD fails on a number that is not open. The system reuses numbers, so the answer is about
// the old file only if nothing was opened since it closed.
bool IsOpenHandle(FileHandle handle) { return ::fcntl(handle, F_GETFD) != -1; }

// The test framework builds the fixture anew for each test, so no test sees the files of another.
struct FileHolds : ::testing::Test {
  ScriptedPlatform p;
};

TEST_F(FileHolds, AnOwnedFileClosesWhenItsHolderGoes) {
  p.WriteHostFile("A.TXT", "abc");
  // Copied out of the block, since the number is needed after the holder is gone.
  FileHandle handle = kNoFile;
  {
    OwnedFile file(p);
    ASSERT_EQ(file.OpenExisting("A.TXT"), 0);
    handle = file.Handle();
    EXPECT_TRUE(IsOpenHandle(handle));
  }
  EXPECT_FALSE(IsOpenHandle(handle));
}

TEST_F(FileHolds, AnOwnedFileCloseReportsOnceAndHandsTheFileOn) {
  p.WriteHostFile("A.TXT", "abc");
  OwnedFile file(p);
  EXPECT_EQ(file.OpenExisting("MISSING.TXT"), ENOENT);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Close(), 0) << "nothing held, nothing to close";

  ASSERT_EQ(file.OpenExisting("A.TXT"), 0);
  const FileHandle handle = file.Handle();
  OwnedFile moved(std::move(file));
  // Reading the moved-from holder is sound here: the move constructor sets its handle to kNoFile.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(moved.Handle(), handle);
  EXPECT_TRUE(IsOpenHandle(handle)) << "the move closes nothing";
  EXPECT_EQ(moved.Close(), 0);
  EXPECT_FALSE(IsOpenHandle(handle));
  EXPECT_EQ(moved.Close(), 0) << "a second close touches no handle";

  // A handle that is no longer valid: the error comes back, and the holder
  // lets go of it.
  ASSERT_EQ(moved.Create("B.TXT"), 0);
  ::close(moved.Handle());
  // The number was closed behind the holder's back. Had the holder kept it, its destructor could
  // later close an unrelated file that got the same number.
  EXPECT_EQ(moved.Close(), EBADF);
  EXPECT_FALSE(moved.IsOpen());
}

TEST_F(FileHolds, AnOwnedFileAssignedOverClosesWhatItHeld) {
  p.WriteHostFile("A.TXT", "abc");
  OwnedFile first(p);
  OwnedFile second(p);
  ASSERT_EQ(first.OpenExisting("A.TXT"), 0);
  // The same file opened twice gives two numbers, so the check on the old one below cannot be
  // misled by the handle that moves in.
  ASSERT_EQ(second.OpenExisting("A.TXT"), 0);
  const FileHandle old = first.Handle();
  first = std::move(second);
  EXPECT_FALSE(IsOpenHandle(old));
  EXPECT_TRUE(first.IsOpen());
}

TEST_F(FileHolds, AReplaceNotCommittedLeavesTheOldFileAndNoOther) {
  p.WriteHostFile("JOBS.CMD", "old");
  p.unnamedFilesRefused = true;  // a temporary file with a name, to be seen going
  // The first round leaves the ending to the destructor; in the second Abort does it, and the
  // destructor then finds nothing active.
  for (bool early : {false, true}) {
    {
      PendingReplace replace(p);
      ASSERT_EQ(replace.Begin("JOBS.CMD"), 0);
      ASSERT_EQ(p.WriteFile(replace.Handle(), "new", 3), 3);
      EXPECT_EQ(p.HostFileNames().size(), 2u) << "the new file is written beside the old";
      if (early) replace.Abort();
    }
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "old");
    EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"JOBS.CMD"});
  }
}

TEST_F(FileHolds, ACommittedReplaceStaysAndIsOver) {
  p.WriteHostFile("JOBS.CMD", "old");
  PendingReplace replace(p);
  ASSERT_EQ(replace.Begin("JOBS.CMD"), 0);
  ASSERT_EQ(p.WriteFile(replace.Handle(), "new", 3), 3);
  PendingReplace moved(std::move(replace));
  EXPECT_FALSE(replace.IsActive());
  EXPECT_EQ(moved.Commit(), 0);
  EXPECT_FALSE(moved.IsActive());
  // The holder answers this itself from its cleared flag, without asking the platform.
  EXPECT_EQ(moved.Commit(), EBADF) << "nothing left to commit";
  // Must do nothing: the job is over, and the file it wrote now has the target's name.
  moved.Abort();
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "new");
  EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"JOBS.CMD"});
}

TEST_F(FileHolds, AFailedCommitLeavesTheOldFileAndNoOther) {
  p.WriteHostFile("JOBS.CMD", "old");
  PendingReplace replace(p);
  ASSERT_EQ(replace.Begin("JOBS.CMD"), 0);
  ::close(replace.Handle());  // the flush of the new file now fails
  EXPECT_NE(replace.Commit(), 0);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "old");
  // The holder is still in scope and no longer active, so it was the failed commit, not the
  // destructor, that removed the new file.
  EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"JOBS.CMD"});
}

TEST_F(FileHolds, PendingFilesAreRemovedWhenTheProgramEndsEarly) {
  p.WriteHostFile("A.new", "");
  p.WriteHostFile("B.new", "");
  int a = HoldPendingFile(p.PathOf("A.new").c_str());
  int b = HoldPendingFile(p.PathOf("B.new").c_str());
  ASSERT_NE(a, kNoPendingSlot);
  ASSERT_NE(b, kNoPendingSlot);
  // Releasing gives up the hold and leaves the file in place, as a commit needs once the file has
  // its final name.
  ReleasePendingFile(b);
  RemovePendingFiles();
  EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"B.new"}) << "only what is still held goes";
  // A new file under the removed one's name: a slot still filled would make the second call delete
  // it.
  p.WriteHostFile("A.new", "");
  RemovePendingFiles();
  EXPECT_TRUE(p.HostFileExists("A.new")) << "a removed file is no longer held";
  // A path too long for the table is refused, and the caller learns it from the returned slot.
  EXPECT_EQ(HoldPendingFile(std::string(5000, 'x').c_str()), kNoPendingSlot);
}

// The run-time error report of a command-line program ends it with
// std::exit, past every holder: the replace it was making goes all the same.
// A file system without files that have no name, for the host platform.
struct NamedTemporariesOnly : HostPlatform {
  // Refusing makes the replace use a named temporary file. One without a name would vanish with
  // its process, and the test would pass even if the exit removed nothing.
  int OpenUnnamedFile(const std::string&, FileHandle& handle) override {
    handle = kNoFile;
    return EOPNOTSUPP;
  }
};

TEST_F(FileHolds, TheHostExitRemovesAReplaceInProgress) {
  p.WriteHostFile("JOBS.CMD", "old");
  const std::string target = p.PathOf("JOBS.CMD");
  // Exit ends the whole process, so it runs in a child, and the parent looks at the folder
  // afterwards.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedTemporariesOnly host;
    // A bare job, not a PendingReplace, so no destructor could do the removal that is expected of
    // Exit.
    ReplaceJob job;
    // Leaves at once, without the exit handlers copied from the parent; the 2 tells a failed start
    // from the 7 expected below.
    if (host.BeginReplace(target, job) != 0) ::_exit(2);
    host.WriteFile(job.handle, "new", 3);
    host.Exit(7);
  }
  int status = 0;
  // Waiting comes before the file checks, since the child may still be writing or removing until
  // it has ended.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "old");
  EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"JOBS.CMD"});
}

}  // namespace
}  // namespace quirn
