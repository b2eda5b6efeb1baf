// The trust rule on real files: ACL entries set with setfacl on ext4 and
// tmpfs, the mode bits, group members, and the safe path of a command.
#include "trust/trust.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/process_runner.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

struct TrustCase {
  const char* name;
  mode_t mode;
  uid_t owner;
  bool groupHasOthers;
  bool rootMayOwn;
  std::string problem;
};

// The mode bits and the owner, as cron asks them of a crontab.
TEST(JudgeWriters, ThePermissionsAndOwnerCronAsksOfACrontab) {
  constexpr uid_t kUser = 1000;
  const TrustCase cases[] = {
      {"own file 0644", S_IFREG | 0644, kUser, true, false, ""},
      {"own file 0600", S_IFREG | 0600, kUser, true, false, ""},
      {"group-writable, group of one", S_IFREG | 0664, kUser, false, false, ""},
      {"group-writable, group with others", S_IFREG | 0664, kUser, true, false,
       "writable by its group, which has other members"},
      {"world-writable", S_IFREG | 0646, kUser, false, false, "writable by others"},
      {"another user's", S_IFREG | 0644, 1001, false, false, "owned by another user"},
      {"root's, for a schedule", S_IFREG | 0644, 0, false, false, "owned by another user"},
      {"root's, for a command", S_IFREG | 0755, 0, false, true, ""},
  };
  for (const TrustCase& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.owner;
    st.st_gid = 50;
    bool asked = false;
    TrustJudge judge;
    judge.user = kUser;
    judge.groupHasOthers = [&](gid_t g, uid_t u) {
      asked = true;
      EXPECT_EQ(g, 50u);
      EXPECT_EQ(u, c.owner);
      return c.groupHasOthers;
    };
    const TrustVerdict verdict = JudgeWriters(st, AclRecord{}, "/h/F", c.rootMayOwn, judge);
    EXPECT_EQ(verdict.reason, c.problem) << c.name;
    // The group is looked up only when its members matter.
    if ((c.mode & S_IWGRP) == 0) {
      EXPECT_FALSE(asked) << c.name;
    }
  }
}

TEST(JudgeWriters, RootRunsOnlyWhatRootOwns) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_uid = 1000;
  TrustJudge judge;
  judge.user = 0;
  judge.groupHasOthers = [](gid_t, uid_t) { return false; };
  EXPECT_EQ(JudgeWriters(st, AclRecord{}, "/h/F", true, judge).reason, "owned by another user");
}

// Only a regular file may say what runs.
TEST(JudgeFile, AFolderOrAPipeIsNoSchedule) {
  char pattern[] = "/tmp/quirn-trust-kinds-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string fifo = folder + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TrustJudge judge = MakeTrustJudge();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int pipe = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(JudgeFile(dir, folder, false, judge).reason, "is a folder");
  EXPECT_EQ(JudgeFile(pipe, fifo, false, judge).reason, "not a regular file");
  ::close(dir);
  ::close(pipe);
  ::unlink(fifo.c_str());
  ::rmdir(folder.c_str());
}

// The rule on a file's record and its ACL, without the host: each entry
// that grants write, under the mask, to someone besides the owner.
TEST(JudgeWriters, EveryAclEntryCountsItsWriteUnderTheMask) {
  constexpr uid_t kUser = 1000;
  using Tag = AclEntry::Tag;
  auto acl = [](std::vector<AclEntry> named, unsigned mask, unsigned group = 4) {
    AclRecord record{true,
                     {{Tag::kOwner, 0, 6}, {Tag::kOwningGroup, 0, group}, {Tag::kOthers, 0, 4}}};
    for (const AclEntry& e : named) record.entries.push_back(e);
    record.entries.push_back({Tag::kMask, 0, mask});
    return record;
  };
  struct AclCase {
    const char* name;
    AclRecord acl;
    bool groupsHaveOthers;
    std::string reason;
  };
  const AclCase cases[] = {
      {"a named user who may write", acl({{Tag::kUser, 4242, 6}}, 6), true,
       "its ACL lets 4242 write it"},
      {"a named user who may only read", acl({{Tag::kUser, 4242, 4}}, 4), true, ""},
      {"the mask takes write away", acl({{Tag::kUser, 4242, 6}}, 4), true, ""},
      {"an entry for the owner", acl({{Tag::kUser, kUser, 6}}, 6), true, ""},
      {"an entry for root", acl({{Tag::kUser, 0, 6}}, 6), true, ""},
      {"a named group with others", acl({{Tag::kGroup, 4343, 6}}, 6), true,
       "its ACL lets the group 4343 write it"},
      {"a named group of the owner alone", acl({{Tag::kGroup, 4343, 6}}, 6), false, ""},
      {"a named group that may only read", acl({{Tag::kGroup, 4343, 5}}, 5), true, ""},
      // The mode's group bits are the mask here: rw- for the named user
      // does not make the owning group r-- a writer.
      {"the owning group under a writing mask", acl({{Tag::kUser, kUser, 6}}, 6, 4), true, ""},
      {"the owning group may write", acl({}, 6, 6), true,
       "its ACL lets its group 4747 write it, which has other members"},
  };
  for (const AclCase& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    st.st_mode = S_IFREG | 0664;
    st.st_uid = kUser;
    st.st_gid = 4747;
    TrustJudge judge;
    judge.user = kUser;
    judge.groupHasOthers = [&](gid_t, uid_t owner) {
      EXPECT_EQ(owner, kUser);
      return c.groupsHaveOthers;
    };
    const TrustVerdict verdict = JudgeWriters(st, c.acl, "/h/F", false, judge);
    EXPECT_EQ(verdict.reason, c.reason);
    if (!c.reason.empty()) {
      EXPECT_NE(verdict.advice.find("/h/F lets it run"), std::string::npos) << verdict.advice;
    }
  }
}

// A scratch folder on the file system of `base` (ext4 at /tmp here, tmpfs
// at /dev/shm), removed with what it holds.
class FolderOn {
 public:
  explicit FolderOn(const std::string& base) {
    std::string pattern = base + "/quirn-trust-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~FolderOn() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  bool Made() const { return !path_.empty(); }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

bool Setfacl(const std::vector<std::string>& args) {
  const testing::ProcessResult r =
      testing::RunProcess({.program = "/usr/bin/setfacl", .args = args, .timeLimitSeconds = 30});
  return r.code == 0;
}

int OpenForJudging(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::string NameOfUser(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : "";
}
std::string NameOfGroup(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : "";
}

// The entries as setfacl makes them, on a file and on a folder, on each
// file system: read through libacl from the open handle (a folder's with
// O_PATH too), judged as the kernel grants them.
TEST(JudgeFile, AclEntriesSetWithSetfaclOnExt4AndTmpfs) {
  if (!fs::exists("/usr/bin/setfacl")) GTEST_SKIP() << "setfacl (Debian's acl) is not installed";
  const std::string other = NameOfUser(65534);
  if (other.empty() || ::geteuid() == 65534) GTEST_SKIP() << "no account 65534 besides this one";
  // nogroup: the primary group of 65534, so a group with a member besides us.
  const std::string sharedGroup = NameOfGroup(65534);
  // A group of ours alone, where there is one: root's, or a private group.
  TrustJudge host = MakeTrustJudge();
  const gid_t ownGid = ::getegid();
  const bool haveOwnGroup = !GroupHasOtherMembers(ownGid, ::geteuid());
  struct EntryCase {
    const char* name;
    std::vector<std::string> entries;  // for setfacl -m, one after another
    std::string reason;                // empty: trusted
    bool needsOwnGroup = false;
  };
  const std::vector<EntryCase> cases = {
      {"no ACL", {}, ""},
      {"a named user who may write", {"u:" + other + ":rw"}, "its ACL lets " + other + " write it"},
      {"a named user who may read", {"u:" + other + ":r"}, ""},
      {"a mask that takes write away", {"u:" + other + ":rw", "m::r"}, ""},
      {"a named group with others, writing",
       {"g:" + sharedGroup + ":rw"},
       "its ACL lets the group " + sharedGroup + " write it"},
      {"a named group with others, reading", {"g:" + sharedGroup + ":r"}, ""},
      {"a named group of ours alone, writing", {"g:" + NameOfGroup(ownGid) + ":rw"}, "", true},
  };
  for (const std::string base : {"/tmp", "/dev/shm"}) {
    FolderOn folder(base);
    if (!folder.Made()) {
      ADD_FAILURE() << "no folder in " << base;
      continue;
    }
    for (const bool isFolder : {false, true}) {
      for (const EntryCase& c : cases) {
        SCOPED_TRACE(base + (isFolder ? " folder: " : " file: ") + c.name);
        if (c.needsOwnGroup && !haveOwnGroup) continue;
        const std::string path = folder.PathOf("F");
        std::error_code ignored;
        fs::remove_all(path, ignored);
        if (isFolder) {
          ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        } else {
          std::ofstream(path) << "x";
          ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        }
        bool set = true;
        for (const std::string& entry : c.entries) set = set && Setfacl({"-m", entry, path});
        if (!set) {
          ASSERT_NE(base, "/tmp") << "setfacl failed on ext4";
          GTEST_SKIP() << base << " takes no ACLs here";
        }
        const int fd = isFolder ? ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                                : OpenForJudging(path);
        ASSERT_GE(fd, 0);
        const TrustVerdict verdict =
            isFolder ? JudgeOwnFolder(fd, path, host) : JudgeFile(fd, path, false, host);
        ::close(fd);
        EXPECT_EQ(verdict.reason, c.reason);
        if (c.reason.find(" lets " + other) != std::string::npos) {
          EXPECT_EQ(verdict.advice, "setfacl -x u:" + other + " " + path + " lets it run");
        }
      }
    }
  }
}

// The members of a group, found without listing every account.
TEST(GroupHasOtherMembers, MembersPrimaryGroupsAndUnknownGroups) {
  // 65534 is nogroup's id and the primary group of the account 65534.
  if (NameOfUser(65534).empty() || NameOfGroup(65534).empty()) {
    GTEST_SKIP() << "no account and group 65534 here";
  }
  EXPECT_TRUE(GroupHasOtherMembers(65534, 0)) << "a primary group of another account";
  if (const group* root = ::getgrgid(0); root != nullptr && root->gr_mem[0] == nullptr) {
    EXPECT_FALSE(GroupHasOtherMembers(0, 0)) << "root's group of root alone";
  }
  // A group the host cannot name could be anyone's.
  gid_t unknown = 54321;
  while (::getgrgid(unknown) != nullptr) ++unknown;
  EXPECT_TRUE(GroupHasOtherMembers(unknown, ::geteuid()));
}

// The folders on a command's way, from the root: each the user's or root's
// and writable by nobody else, but for a sticky one whose entry on the way
// is the user's.
TEST(JudgePath, FoldersOthersMayWriteAndStickyOnes) {
  FolderOn top("/tmp");  // /tmp itself is root's and sticky
  ASSERT_TRUE(top.Made());
  ASSERT_EQ(::chmod(top.Path().c_str(), 0755), 0);
  struct PathCase {
    const char* name;
    mode_t mode;  // of the command's folder
    std::string reason;
  };
  const PathCase cases[] = {
      {"a folder of ours", 0755, ""},
      {"a folder others may write", 0777, "writable by others"},
      {"a sticky folder others may write, the file ours", 01777, ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jobs = top.PathOf("jobs");
    std::error_code ignored;
    fs::remove_all(jobs, ignored);
    ASSERT_EQ(::mkdir(jobs.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(jobs.c_str(), c.mode), 0);
    std::ofstream(jobs + "/run.sh") << "#!/bin/sh\n";
    std::vector<PathFolder> folders;
    std::string at;
    folders.push_back({::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/"});
    for (const std::string& part :
         {std::string("tmp"), top.Path().substr(5), std::string("jobs")}) {
      at += "/" + part;
      folders.push_back({::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), at});
    }
    const int file = ::open((jobs + "/run.sh").c_str(), O_RDONLY | O_CLOEXEC);
    TrustJudge judge = MakeTrustJudge();
    const TrustVerdict verdict = JudgePath(folders, file, judge);
    if (c.reason.empty()) {
      EXPECT_EQ(verdict.reason, "");
    } else {
      EXPECT_EQ(verdict.reason, "its folder " + jobs + ": " + c.reason);
      EXPECT_EQ(verdict.advice, "chmod o-w " + jobs + " lets it run");
    }
    for (const PathFolder& f : folders) ::close(f.handle);
    ::close(file);
  }
}

}  // namespace
}  // namespace quirn
