// Replacing a file whole on this host: a new file without a name until it
// is complete, the named temporary file where the file system has no such
// files and its removal by the end signals, a commit that must not replace,
// and the names a program must not write to. On real files.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hostfs/host_platform.h"
#include "testing/scripted_platform.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

// The host platform on a file system without files that have no name.
struct NamedTemporariesOnly : HostPlatform {
  int OpenUnnamedFile(const std::string&, FileHandle& handle) override {
    handle = kNoFile;
    return EOPNOTSUPP;
  }
};

struct HostReplace : ::testing::Test {
  ScriptedPlatform p;  // its folder and its file helpers

  // A child that begins a replace of JOBS.CMD, writes half a file, tells the
  // parent through a pipe and waits to be ended by `signal`; its wait status.
  int ChildEndedInAReplace(bool named, int signal) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const std::string target = p.PathOf("JOBS.CMD");
    pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      HostPlatform unnamedHost;
      NamedTemporariesOnly namedHost;
      Platform& host = named ? static_cast<Platform&>(namedHost) : unnamedHost;
      ReplaceJob job;
      if (host.BeginReplace(target, job) != 0) ::_exit(2);
      host.WriteFile(job.handle, "half", 4);
      if (::write(ready[1], "r", 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(p.HostFileNames().size(), named ? 2u : 1u)
        << "the new file is there, with a name or without";
    ::kill(child, signal);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
  }
};

TEST_F(HostReplace, AKilledReplaceWithoutANameLeavesNothing) {
  p.WriteHostFile("JOBS.CMD", "old");
  int status = ChildEndedInAReplace(false, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "old");
  EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"JOBS.CMD"});
}

TEST_F(HostReplace, AnEndSignalRemovesANamedTemporaryFileAndStillEndsTheProgram) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    p.WriteHostFile("JOBS.CMD", "old");
    int status = ChildEndedInAReplace(true, signal);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "old");
    EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"JOBS.CMD"});
  }
}

// Run under nohup, a program keeps ignoring SIGHUP while it writes.
TEST_F(HostReplace, AnIgnoredSignalStaysIgnored) {
  const std::string target = p.PathOf("JOBS.CMD");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    NamedTemporariesOnly host;
    ReplaceJob job;
    if (host.BeginReplace(target, job) != 0) ::_exit(2);
    struct sigaction hup {
    }, term{};
    ::sigaction(SIGHUP, nullptr, &hup);
    ::sigaction(SIGTERM, nullptr, &term);
    host.AbortReplace(job);
    ::_exit(hup.sa_handler == SIG_IGN && term.sa_handler != SIG_DFL ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "SIGHUP ignored still, SIGTERM handled";
}

TEST_F(HostReplace, ACommitThatMustNotReplaceLeavesAnExistingFile) {
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "a file without a name" : "a named temporary file");
    p.unnamedFilesRefused = !unnamed;
    fs::remove(p.PathOf("KEYS.DFF"));
    ReplaceJob job;
    ASSERT_EQ(p.BeginReplace("KEYS.DFF", job), 0);
    p.WriteHostFile("KEYS.DFF", "made meanwhile");
    job.keepExisting = true;
    EXPECT_EQ(p.WriteFile(job.handle, "new", 3), 3);
    EXPECT_EQ(p.CommitReplace(job), EEXIST);
    EXPECT_EQ(p.ReadHostFile("KEYS.DFF"), "made meanwhile");
    EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"KEYS.DFF"});

    fs::remove(p.PathOf("KEYS.DFF"));
    ASSERT_EQ(p.BeginReplace("KEYS.DFF", job), 0);
    job.keepExisting = true;
    job.targetMode = 0600;
    EXPECT_EQ(p.WriteFile(job.handle, "new", 3), 3);
    EXPECT_EQ(p.CommitReplace(job), 0) << "a name that is free is taken";
    EXPECT_EQ(p.ReadHostFile("KEYS.DFF"), "new");
    EXPECT_EQ(fs::status(p.PathOf("KEYS.DFF")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"KEYS.DFF"});
  }
}

TEST_F(HostReplace, TheInputIsFoundBehindHardAndSymbolicLinks) {
  p.WriteHostFile("job.bat", "echo\r\n");
  p.WriteHostFile("OTHER.EBF", "x");
  ASSERT_EQ(::link(p.PathOf("job.bat").c_str(), p.PathOf("HARD.EBF").c_str()), 0);
  ASSERT_EQ(::symlink("job.bat", p.PathOf("SOFT.EBF").c_str()), 0);
  FileHandle input = kNoFile;
  ASSERT_EQ(p.OpenExisting("job.bat", input), 0);
  EXPECT_EQ(p.CheckOutputName("HARD.EBF", input), OutputNameRisk::kIsTheInput);
  EXPECT_EQ(p.CheckOutputName("soft.ebf", input), OutputNameRisk::kIsTheInput);
  EXPECT_EQ(p.CheckOutputName("job.bat", input), OutputNameRisk::kIsTheInput);
  EXPECT_EQ(p.CheckOutputName("OTHER.EBF", input), OutputNameRisk::kNone);
  EXPECT_EQ(p.CheckOutputName("NEW.EBF", input), OutputNameRisk::kNone);
  EXPECT_EQ(p.CheckOutputName("HARD.EBF", kNoFile), OutputNameRisk::kNone);
  p.CloseFile(input);
}

// A JOBS.CMD that is a link to a schedule kept elsewhere: the replace writes
// the file the link names, also one not made yet, and the link stays.
TEST_F(HostReplace, AReplaceThroughASymbolicLinkWritesTheFileItNames) {
  fs::create_directory(p.PathOf("store"));
  p.WriteHostFile("store/kept", "old");
  const struct {
    const char* link;
    const char* to;
    const char* written;
  } cases[] = {
      {"KEPT.LNK", "store/kept", "store/kept"},
      {"NEW.LNK", "store/new", "store/new"},
      {"CHAIN.LNK", "NEXT.LNK", "store/chained"},
      {"ABS.LNK", "", "store/absolute"},
  };
  ASSERT_EQ(::symlink("store/chained", p.PathOf("NEXT.LNK").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string to = *c.to ? std::string(c.to) : p.PathOf(c.written);
    ASSERT_EQ(::symlink(to.c_str(), p.PathOf(c.link).c_str()), 0);
    ReplaceJob job;
    ASSERT_EQ(p.BeginReplace(c.link, job), 0);
    ASSERT_EQ(p.WriteFile(job.handle, "new", 3), 3);
    ASSERT_EQ(p.CommitReplace(job), 0);
    EXPECT_TRUE(fs::is_symlink(p.PathOf(c.link)));
    EXPECT_EQ(p.ReadHostFile(c.written), "new");
  }
}

// root saves the schedule of the user that the scheduler runs as: the file
// stays that user's, or the scheduler could no longer write its last runs.
TEST_F(HostReplace, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named temporary file" : "a file without a name");
    HostPlatform unnamedHost;
    NamedTemporariesOnly namedHost;
    Platform& host = named ? static_cast<Platform&>(namedHost) : unnamedHost;
    p.WriteHostFile("JOBS.CMD", "old");
    const std::string target = p.PathOf("JOBS.CMD");
    ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    ReplaceJob job;
    ASSERT_EQ(host.BeginReplace(target, job), 0);
    ASSERT_EQ(host.WriteFile(job.handle, "new", 3), 3);
    ASSERT_EQ(host.CommitReplace(job), 0);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "new");
  }
}

// unseal x.ebf /dev/stdout, or an output that is a named pipe: there is no
// file to put in its place, and as root a rename over a device node would
// leave a plain file where /dev/null was.
TEST_F(HostReplace, ADeviceOrAPipeIsWrittenAsItIsNeverReplaced) {
  ASSERT_EQ(::mkfifo(p.PathOf("PIPE").c_str(), 0600), 0);
  const int reader = ::open(p.PathOf("PIPE").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<std::string> names = {"PIPE"};
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(p.PathOf("NULL").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    names.push_back("NULL");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ReplaceJob job;
    ASSERT_EQ(p.BeginReplace(name, job), 0);
    ASSERT_EQ(p.WriteFile(job.handle, "text", 4), 4);
    ASSERT_EQ(p.CommitReplace(job), 0);
    struct stat st;
    ASSERT_EQ(::lstat(p.PathOf(name).c_str(), &st), 0);
    EXPECT_TRUE(name == "PIPE" ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
  }
  char got[8] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "text");
  ::close(reader);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(p.HostFileNames(), names) << "nothing beside them";
}

// A schedule shared by a group (a folder 775 of the group, the file 664 of
// another member): a member's save makes the file the member's, as it must
// without root, but keeps the group and the bits, so that the others can
// still write it. A user outside the group saves all the same, as before.
TEST_F(HostReplace, AGroupMembersSaveKeepsTheGroupAndTheBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  constexpr uid_t kOwner = 12345;
  constexpr gid_t kShared = 23456;
  constexpr uid_t kMember = 34567;
  struct Case {
    const char* name;
    bool inGroup;
    unsigned mode;
    gid_t group;  // of the saved file
    unsigned savedMode;
  };
  const Case cases[] = {
      {"a member of the group", true, 0664, kShared, 0664},
      {"a member, the setgid bit cleared by the change of owner", true, 02775, kShared, 02775},
      {"no member: the file becomes the saver's", false, 0666, kMember, 0666},
  };
  for (const Case& c : cases) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.name) +
                   (named ? ", a named temporary file" : ", a file without a name"));
      ScriptedPlatform folder;
      ASSERT_EQ(::chown(folder.folder.c_str(), 0, kShared), 0);
      ASSERT_EQ(::chmod(folder.folder.c_str(), c.inGroup ? 0775 : 0777), 0);
      folder.WriteHostFile("JOBS.CMD", "old");
      const std::string target = folder.PathOf("JOBS.CMD");
      ASSERT_EQ(::chown(target.c_str(), kOwner, kShared), 0);
      ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const gid_t groups[] = {kShared};
        if (::setgroups(c.inGroup ? 1 : 0, groups) != 0 || ::setgid(kMember) != 0 ||
            ::setuid(kMember) != 0) {
          ::_exit(10);
        }
        HostPlatform unnamedHost;
        NamedTemporariesOnly namedHost;
        Platform& host = named ? static_cast<Platform&>(namedHost) : unnamedHost;
        ReplaceJob job;
        if (host.BeginReplace(target, job) != 0) ::_exit(11);
        if (host.WriteFile(job.handle, "new", 3) != 3) ::_exit(12);
        ::_exit(host.CommitReplace(job) == 0 ? 0 : 13);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: begin, 12: write, 13: commit";
      struct stat st;
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kMember);
      EXPECT_EQ(st.st_gid, c.group);
      EXPECT_EQ(st.st_mode & 07777, c.savedMode);
      EXPECT_EQ(folder.ReadHostFile("JOBS.CMD"), "new");
    }
  }
}

TEST_F(HostReplace, ALinkOfAnotherUserIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  p.WriteHostFile("victim", "precious");
  ASSERT_EQ(::symlink("victim", p.PathOf("OUT.EBF").c_str()), 0);
  ASSERT_EQ(::symlink("victim", p.PathOf("MINE.EBF").c_str()), 0);
  ASSERT_EQ(::lchown(p.PathOf("OUT.EBF").c_str(), 12345, 12345), 0);
  EXPECT_EQ(p.CheckOutputName("OUT.EBF", kNoFile), OutputNameRisk::kForeignLink);
  EXPECT_EQ(p.CheckOutputName("MINE.EBF", kNoFile), OutputNameRisk::kNone) << "root's own";
  ReplaceJob job;
  EXPECT_EQ(p.BeginReplace("OUT.EBF", job), kErrorForeignLink);
  EXPECT_EQ(p.ReadHostFile("victim"), "precious");
}

// A full disk is no reason to try a file with a name instead.
struct UnnamedFilesFail : HostPlatform {
  int error = ENOSPC;
  int OpenUnnamedFile(const std::string&, FileHandle& handle) override {
    handle = kNoFile;
    return error;
  }
};

TEST_F(HostReplace, OnlyAFileSystemWithoutUnnamedFilesGetsANamedOne) {
  UnnamedFilesFail host;
  const std::string target = p.PathOf("JOBS.CMD");
  ReplaceJob job;
  EXPECT_EQ(host.BeginReplace(target, job), ENOSPC);
  EXPECT_TRUE(p.HostFileNames().empty());
  for (int unsupported : {EOPNOTSUPP, EISDIR, EINVAL}) {
    host.error = unsupported;
    ASSERT_EQ(host.BeginReplace(target, job), 0) << unsupported;
    EXPECT_FALSE(job.temporaryPath.empty());
    host.AbortReplace(job);
  }
  EXPECT_TRUE(p.HostFileNames().empty());
}

// What the writer of a new file sets on it before it has a name.
void MarkAsPending(const std::string& path) {
  ASSERT_EQ(::setxattr(path.c_str(), "user.quirn.pending", "1", 1, 0), 0) << path;
}

bool CarriesTheMark(const std::string& path) {
  return ::getxattr(path.c_str(), "user.quirn.pending", nullptr, 0) >= 0;
}

// A run killed after its new file got its temporary name and before the
// rename leaves that name, hidden, tagged and marked; the next replace of the
// same target removes it, and nothing else: not a writer that is still alive,
// not a file of the user's that looks like one, not a name without the mark.
TEST_F(HostReplace, AReplaceRemovesWhatKilledRunsLeftOfItsTargetAndNothingElse) {
  {
    ScriptedPlatform probe;
    probe.WriteHostFile("probe", "x");
    if (::setxattr(probe.PathOf("probe").c_str(), "user.quirn.pending", "1", 1, 0) != 0) {
      GTEST_SKIP() << "the file system of " << probe.folder
                   << " takes no user attributes: the sweep removes nothing there";
    }
  }
  for (const char* target : {"JOBS.CMD", "notes.txt"}) {
    SCOPED_TRACE(target);
    ScriptedPlatform q;
    const std::string t = target;
    q.WriteHostFile(t, "old");
    // Left by a killed run: tagged and marked.
    const std::string left = "." + t + ".quirn-new-Ab3dE9";
    q.WriteHostFile(left, "left by a killed run");
    MarkAsPending(q.PathOf(left));
    // The user's own files, marked or not, and names near the tagged one.
    const std::vector<std::string> users = {t + ".new-backup",
                                            t + ".new-draft1",
                                            t + ".new-Ab3dE9",
                                            "." + t + ".quirn-new-AbCdE",
                                            "." + t + ".quirn-new-AbCdEfG",
                                            "." + t + ".quirn-old-AbCdEf",
                                            "." + t + ".quirn-new-Ab_dEf",
                                            t + ".quirn-new-AbCdEf",
                                            ".X" + t + ".quirn-new-AbCdEf"};
    std::vector<std::string> expected = {t, "victim"};
    for (const std::string& name : users) {
      q.WriteHostFile(name, "the user's");
      MarkAsPending(q.PathOf(name));
      expected.push_back(name);
    }
    // The tagged name exactly, but without the mark: a copy the user made.
    const std::string unmarked = "." + t + ".quirn-new-NoMark";
    q.WriteHostFile(unmarked, "no mark");
    expected.push_back(unmarked);
    // Not regular files.
    q.WriteHostFile("victim", "precious");
    ASSERT_EQ(::symlink("victim", q.PathOf("." + t + ".quirn-new-LINK01").c_str()), 0);
    ASSERT_TRUE(fs::create_directory(q.PathOf("." + t + ".quirn-new-DIR001")));
    ASSERT_EQ(::mkfifo(q.PathOf("." + t + ".quirn-new-FIFO01").c_str(), 0600), 0);
    for (const char* name : {".quirn-new-LINK01", ".quirn-new-DIR001", ".quirn-new-FIFO01"}) {
      expected.push_back("." + t + name);
    }
    if (::geteuid() == 0) {  // marked, but another user's file, which only root can make
      const std::string others = "." + t + ".quirn-new-OTHER1";
      q.WriteHostFile(others, "another user's");
      MarkAsPending(q.PathOf(others));
      ASSERT_EQ(::chown(q.PathOf(others).c_str(), 12345, 12345), 0);
      expected.push_back(others);
    }
    std::sort(expected.begin(), expected.end());

    for (bool unnamed : {true, false}) {
      SCOPED_TRACE(unnamed ? "a file without a name" : "a named temporary file");
      q.unnamedFilesRefused = !unnamed;
      ReplaceJob job;
      ASSERT_EQ(q.BeginReplace(t, job), 0);
      EXPECT_EQ(q.WriteFile(job.handle, "new", 3), 3);
      ASSERT_EQ(q.CommitReplace(job), 0);
      EXPECT_EQ(q.HostFileNames(), expected);
      EXPECT_EQ(q.ReadHostFile(t), "new");
      EXPECT_FALSE(CarriesTheMark(q.PathOf(t))) << "the mark goes once the name is the target's";
      EXPECT_EQ(q.ReadHostFile("victim"), "precious");
      for (const std::string& name : users) EXPECT_EQ(q.ReadHostFile(name), "the user's");
    }
  }
}

TEST_F(HostReplace, AKilledRunsFileIsHiddenTaggedAndMarked) {
  p.WriteHostFile("JOBS.CMD", "old");
  EXPECT_TRUE(WIFSIGNALED(ChildEndedInAReplace(true, SIGKILL)));
  const std::vector<std::string> names = p.HostFileNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".JOBS.CMD.quirn-new-", 0), 0u) << names[0];
  EXPECT_EQ(names[0].size(), std::string(".JOBS.CMD.quirn-new-").size() + 6);
  if (!CarriesTheMark(p.PathOf(names[0]))) {
    GTEST_SKIP() << "the file system takes no user attributes: the file stays";
  }
  ReplaceJob job;
  ASSERT_EQ(p.BeginReplace("JOBS.CMD", job), 0);
  p.AbortReplace(job);
  EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"JOBS.CMD"});
}

// The host, in a child, stopped in the commit just after the close of its new
// file: the file has its temporary name then, and the rename is to come.
struct StoppedInACommit : HostPlatform {
  bool named = false;
  int ready = -1;
  FileHandle stopAt = kNoFile;
  int OpenUnnamedFile(const std::string& folder, FileHandle& handle) override {
    if (!named) return HostPlatform::OpenUnnamedFile(folder, handle);
    handle = kNoFile;
    return EOPNOTSUPP;
  }
  int CloseFile(FileHandle handle) override {
    const int error = HostPlatform::CloseFile(handle);
    if (handle == stopAt) {
      if (::write(ready, "r", 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    return error;
  }
};

TEST_F(HostReplace, ALiveWritersFileIsLeftAloneAndRemovedOnceItIsKilled) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named temporary file" : "a file without a name");
    p.WriteHostFile("JOBS.CMD", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      StoppedInACommit host;
      host.named = named;
      host.ready = ready[1];
      ReplaceJob job;
      if (host.BeginReplace(p.PathOf("JOBS.CMD"), job) != 0) ::_exit(2);
      host.WriteFile(job.handle, "new", 3);
      host.stopAt = job.handle;
      host.CommitReplace(job);
      ::_exit(4);
    }
    ::close(ready[1]);
    // Whatever fails below, the child does not outlive the test.
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } reaper{child};
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const std::vector<std::string> during = p.HostFileNames();
    ASSERT_EQ(during.size(), 2u) << "the new file has its temporary name";
    EXPECT_EQ(during[0].rfind(".JOBS.CMD.quirn-new-", 0), 0u) << during[0];

    ReplaceJob job;
    ASSERT_EQ(p.BeginReplace("JOBS.CMD", job), 0);
    p.AbortReplace(job);
    EXPECT_EQ(p.HostFileNames(), during) << "a live writer's file stays";

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    reaper.pid = 0;
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(p.HostFileNames(), during) << "a kill leaves the name";
    ASSERT_EQ(p.BeginReplace("JOBS.CMD", job), 0);
    EXPECT_EQ(p.WriteFile(job.handle, "next", 4), 4);
    EXPECT_EQ(p.CommitReplace(job), 0);
    EXPECT_EQ(p.HostFileNames(), std::vector<std::string>{"JOBS.CMD"})
        << "the next replace removes it";
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "next");
  }
}

using testing::ShellSucceeds;

std::string Acl(const std::string& path) {
  std::string text;
  ShellSucceeds("getfacl --omit-header --absolute-names '" + path + "'", &text);
  return text;
}

// root's ordxfer over a JOBS.CMD that a named user may write: the ACL, and
// with it the mask in the group bits, and a user attribute stay the file's.
TEST_F(HostReplace, AReplacedFileKeepsItsAclAndItsExtendedAttributes) {
  p.WriteHostFile("probe", "x");
  if (!ShellSucceeds("setfacl -m u:nobody:rw '" + p.PathOf("probe") + "'") ||
      !ShellSucceeds("setfattr -n user.note -v x '" + p.PathOf("probe") + "'")) {
    GTEST_SKIP() << "setfacl and setfattr (packages acl and attr) must be installed, and the "
                    "file system of "
                 << p.folder << " must take ACLs and user attributes";
  }
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named temporary file" : "a file without a name");
    p.unnamedFilesRefused = named;
    p.WriteHostFile("JOBS.CMD", "old");
    const std::string target = p.PathOf("JOBS.CMD");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(ShellSucceeds("setfacl -m u:nobody:rw '" + target + "'"));
    ASSERT_TRUE(ShellSucceeds("setfattr -n user.note -v x '" + target + "'"));
    const std::string acl = Acl(target);
    ASSERT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
    ReplaceJob job;
    ASSERT_EQ(p.BeginReplace("JOBS.CMD", job), 0);
    ASSERT_EQ(p.WriteFile(job.handle, "new", 3), 3);
    ASSERT_EQ(p.CommitReplace(job), 0);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "new");
    EXPECT_EQ(Acl(target), acl);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u) << "the group bits are the mask, rw-";
    char note[8] = {};
    EXPECT_EQ(::getxattr(target.c_str(), "user.note", note, sizeof note), 1);
    EXPECT_EQ(std::string(note), "x");
    EXPECT_FALSE(CarriesTheMark(target));
  }
}

// A folder whose default ACL gives every new file an access ACL: a file
// that had none keeps having none, its permission bits alone holding.
TEST_F(HostReplace, AFileWithoutAnAclTakesNoneFromItsFolder) {
  if (!ShellSucceeds("setfacl -d -m u:nobody:rwx '" + p.folder + "'")) {
    GTEST_SKIP() << "setfacl (package acl) must be installed, and the file system of " << p.folder
                 << " must take ACLs";
  }
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named temporary file" : "a file without a name");
    p.unnamedFilesRefused = named;
    p.WriteHostFile("JOBS.CMD", "old");
    const std::string target = p.PathOf("JOBS.CMD");
    ASSERT_TRUE(ShellSucceeds("setfacl -b '" + target + "'"));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ReplaceJob job;
    ASSERT_EQ(p.BeginReplace("JOBS.CMD", job), 0);
    ASSERT_EQ(p.WriteFile(job.handle, "new", 3), 3);
    ASSERT_EQ(p.CommitReplace(job), 0);
    EXPECT_LT(::getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0), 0) << Acl(target);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// A killed commit may leave its mark on the target; the next replace does
// not carry it over.
TEST_F(HostReplace, ALeftMarkIsNotCarriedOver) {
  p.WriteHostFile("JOBS.CMD", "old");
  if (::setxattr(p.PathOf("JOBS.CMD").c_str(), "user.quirn.pending", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the file system takes no user attributes";
  }
  ReplaceJob job;
  ASSERT_EQ(p.BeginReplace("JOBS.CMD", job), 0);
  ASSERT_EQ(p.WriteFile(job.handle, "new", 3), 3);
  ASSERT_EQ(p.CommitReplace(job), 0);
  EXPECT_FALSE(CarriesTheMark(p.PathOf("JOBS.CMD")));
}

TEST_F(HostReplace, PermissionBitsOfAName) {
  p.WriteHostFile("keys.dff", "k");
  ASSERT_EQ(::chmod(p.PathOf("keys.dff").c_str(), 0640), 0);
  unsigned bits = 0;
  EXPECT_EQ(p.PermissionBits("KEYS.DFF", bits), 0);
  EXPECT_EQ(bits, 0640u);
  EXPECT_EQ(p.PermissionBits("NONE.DFF", bits), ENOENT);
}

}  // namespace
}  // namespace quirn
