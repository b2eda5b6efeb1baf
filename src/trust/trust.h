// trust/: whether a file or a folder may say what runs as this user. The
// one rule that the runner's scan, its command check and every later
// command of the runner share: the owner, the mode bits, every POSIX ACL
// entry as the kernel would grant it (its write bit under the mask), the
// members of a group that may write, and the safe path of a command (every
// folder on the way the user's or root's and writable by nobody else, but
// for a sticky folder whose entry on the way is the user's).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quirn {

// Whether anyone but `owner` belongs to `group`.
using GroupQuery = std::function<bool(gid_t group, uid_t owner)>;
// The host's answer without listing every account, which a directory
// service may not allow: a member the group's entry names other than the
// owner; the account named as the group, when it is not the owner and the
// group is its primary one; an account of /etc/passwd other than the
// owner whose primary group it is; and a group the host does not know.
// Not seen: accounts of a directory service whose primary group it is,
// when the group's entry does not name them and no account bears its name.
bool GroupHasOtherMembers(gid_t group, uid_t owner);

// Who a run judges for, and what it has asked the host of groups, so that
// each group is asked once a run. `groupHasOthers` is the host's answer
// unless a test sets another.
struct TrustJudge {
  uid_t user = 0;
  GroupQuery groupHasOthers = GroupHasOtherMembers;
  std::map<std::pair<gid_t, uid_t>, bool> groupAnswers;
};
TrustJudge MakeTrustJudge();  // for this process's effective user
bool GroupHasOthers(TrustJudge& judge, gid_t group, uid_t owner);

// One entry of a file's access ACL, as libacl reads it.
struct AclEntry {
  enum class Tag { kOwner, kUser, kOwningGroup, kGroup, kMask, kOthers } tag = Tag::kOwner;
  unsigned id = 0;     // the user or group of a named entry
  unsigned perms = 0;  // read 4, write 2, execute 1
};
// A file's access ACL: `extended` false when it holds no more than the mode
// bits say (then the bits are judged alone).
struct AclRecord {
  bool extended = false;
  std::vector<AclEntry> entries;
};
// Reads the ACL of `fd` (a handle opened for reading, or with O_PATH): 0,
// or the errno. A file system without ACLs gives an AclRecord not extended.
int ReadAcl(int fd, AclRecord& acl);

// Why a file or a folder may not say what runs, and how to mend it: empty
// `reason` when it may. `advice` completes "reason; advice" ("chmod o-w
// /h/JOBS.CMD lets it run").
struct TrustVerdict {
  std::string reason;
  std::string advice;
  bool Trusted() const { return reason.empty(); }
};

// The rule on what is known of a file: `st` and its ACL. The owner must be
// the user (or root, where `rootMayOwn`); nobody else may write it: not
// others, not a named user, not its group or a named group that has members
// besides the owner. `path` is the name the advice gives.
TrustVerdict JudgeWriters(const struct stat& st, const AclRecord& acl, const std::string& path,
                          bool rootMayOwn, TrustJudge& judge);

// A schedule or a command, opened: a regular file the rule trusts.
TrustVerdict JudgeFile(int fd, const std::string& path, bool rootMayOwn, TrustJudge& judge);
// A folder that holds what runs (the home folder, RUNS): a folder of the
// user's own that nobody else may write; a sticky bit does not help, since
// another user could make its files first.
TrustVerdict JudgeOwnFolder(int fd, const std::string& path, TrustJudge& judge);

// The folders from the root to a command file, each opened (O_PATH will
// do), and the file: every folder the user's or root's and writable by
// nobody else, unless it is sticky and its entry on the way (the next
// folder, or the file) is the user's or root's, which no one else may then
// rename or remove.
struct PathFolder {
  int handle = -1;
  std::string path;
};
TrustVerdict JudgePath(const std::vector<PathFolder>& folders, int file, TrustJudge& judge);

}  // namespace quirn
