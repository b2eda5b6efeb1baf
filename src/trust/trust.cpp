#include "trust/trust.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quirn {

namespace {

std::string UserName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  if (const group* gr = ::getgrgid(gid)) return gr->gr_name;
  return std::to_string(gid);
}

bool IsMemberOtherThan(const std::string& member, const std::string& ownerName, uid_t owner) {
  if (member == ownerName) return false;
  // Another name may still be the owner's own account (an alias).
  const passwd* pw = ::getpwnam(member.c_str());
  return pw == nullptr || pw->pw_uid != owner;
}

// A local account other than the owner whose primary group this is: read
// from the file itself, so that no directory service is asked to list all.
bool LocalAccountHasGroup(gid_t group, uid_t owner) {
  std::FILE* file = std::fopen("/etc/passwd", "re");
  if (file == nullptr) return false;
  bool found = false;
  while (const passwd* pw = ::fgetpwent(file)) {
    if (pw->pw_gid == group && pw->pw_uid != owner) {
      found = true;
      break;
    }
  }
  std::fclose(file);
  return found;
}

std::string PermText(unsigned perms) {
  std::string text = "---";
  if ((perms & 4) != 0) text[0] = 'r';
  if ((perms & 2) != 0) text[1] = 'w';
  if ((perms & 1) != 0) text[2] = 'x';
  return text;
}

TrustVerdict Refusal(std::string reason, std::string advice) {
  return {std::move(reason), std::move(advice)};
}

std::string LetsRun(const std::string& fix) { return fix + " lets it run"; }

// The ACL's judgement beside the mode bits: each entry that lets someone
// besides the owner write, its write bit taken under the mask.
TrustVerdict JudgeAclEntries(const struct stat& st, const AclRecord& acl, const std::string& path,
                             TrustJudge& judge) {
  bool maskWrites = true;  // no mask entry: nothing is masked
  for (const AclEntry& e : acl.entries) {
    if (e.tag == AclEntry::Tag::kMask) maskWrites = (e.perms & 2) != 0;
  }
  if (!maskWrites) return {};
  for (const AclEntry& e : acl.entries) {
    if ((e.perms & 2) == 0) continue;
    switch (e.tag) {
      case AclEntry::Tag::kUser:
        // Root may write whatever it likes: an entry for it grants nothing.
        if (e.id == st.st_uid || e.id == 0) break;
        return Refusal("its ACL lets " + UserName(e.id) + " write it",
                       LetsRun("setfacl -x u:" + UserName(e.id) + " " + path));
      case AclEntry::Tag::kGroup:
        if (!GroupHasOthers(judge, e.id, st.st_uid)) break;
        return Refusal("its ACL lets the group " + GroupName(e.id) + " write it",
                       LetsRun("setfacl -x g:" + GroupName(e.id) + " " + path));
      case AclEntry::Tag::kOwningGroup:
        if (!GroupHasOthers(judge, st.st_gid, st.st_uid)) break;
        return Refusal(
            "its ACL lets its group " + GroupName(st.st_gid) + " write it, which has other members",
            LetsRun("setfacl -m g::" + PermText(e.perms & ~2u) + " " + path));
      default: break;
    }
  }
  return {};
}

}  // namespace

bool GroupHasOtherMembers(gid_t group, uid_t owner) {
  std::string ownerName;
  if (const passwd* pw = ::getpwuid(owner)) ownerName = pw->pw_name;
  const ::group* gr = ::getgrgid(group);
  if (gr == nullptr) return true;  // a group nobody can name could be anyone's
  const std::string groupName = gr->gr_name;
  std::vector<std::string> members;
  for (char** member = gr->gr_mem; member != nullptr && *member != nullptr; ++member) {
    members.emplace_back(*member);
  }
  for (const std::string& member : members) {
    if (IsMemberOtherThan(member, ownerName, owner)) return true;
  }
  // The account named as the group (a user's private group, or a service's).
  if (const passwd* pw = ::getpwnam(groupName.c_str())) {
    if (pw->pw_uid != owner && pw->pw_gid == group) return true;
  }
  return LocalAccountHasGroup(group, owner);
}

TrustJudge MakeTrustJudge() {
  TrustJudge judge;
  judge.user = ::geteuid();
  return judge;
}

bool GroupHasOthers(TrustJudge& judge, gid_t group, uid_t owner) {
  const auto key = std::make_pair(group, owner);
  auto it = judge.groupAnswers.find(key);
  if (it == judge.groupAnswers.end()) {
    it = judge.groupAnswers.emplace(key, judge.groupHasOthers(group, owner)).first;
  }
  return it->second;
}

int ReadAcl(int fd, AclRecord& record) {
  record = AclRecord{};
  acl_t acl = ::acl_get_fd(fd);
  if (acl == nullptr && errno == EBADF) {
    // A handle opened with O_PATH has no attributes of its own to read;
    // its link in /proc stands for the very file it holds.
    char name[40];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    acl = ::acl_get_file(name, ACL_TYPE_ACCESS);
  }
  if (acl == nullptr) {
    // No ACLs on this file system: the mode bits are all there is.
    if (errno == ENOTSUP || errno == ENOSYS) return 0;
    return errno;
  }
  if (::acl_equiv_mode(acl, nullptr) == 0) {
    ::acl_free(acl);
    return 0;
  }
  record.extended = true;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    AclEntry e;
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    ::acl_get_tag_type(entry, &tag);
    switch (tag) {
      case ACL_USER_OBJ: e.tag = AclEntry::Tag::kOwner; break;
      case ACL_USER: e.tag = AclEntry::Tag::kUser; break;
      case ACL_GROUP_OBJ: e.tag = AclEntry::Tag::kOwningGroup; break;
      case ACL_GROUP: e.tag = AclEntry::Tag::kGroup; break;
      case ACL_MASK: e.tag = AclEntry::Tag::kMask; break;
      default: e.tag = AclEntry::Tag::kOthers; break;
    }
    if (tag == ACL_USER || tag == ACL_GROUP) {
      if (void* id = ::acl_get_qualifier(entry)) {
        e.id = tag == ACL_USER ? *static_cast<uid_t*>(id) : *static_cast<gid_t*>(id);
        ::acl_free(id);
      }
    }
    acl_permset_t perms;
    if (::acl_get_permset(entry, &perms) == 0) {
      e.perms = (::acl_get_perm(perms, ACL_READ) == 1 ? 4u : 0u) |
                (::acl_get_perm(perms, ACL_WRITE) == 1 ? 2u : 0u) |
                (::acl_get_perm(perms, ACL_EXECUTE) == 1 ? 1u : 0u);
    }
    record.entries.push_back(e);
  }
  ::acl_free(acl);
  return 0;
}

TrustVerdict JudgeWriters(const struct stat& st, const AclRecord& acl, const std::string& path,
                          bool rootMayOwn, TrustJudge& judge) {
  if (st.st_uid != judge.user && !(rootMayOwn && st.st_uid == 0)) {
    return Refusal("owned by another user", "only its owner's scan runs it");
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    return Refusal("writable by others", LetsRun("chmod o-w " + path));
  }
  // With an ACL the group bits of the mode are its mask; the entries say
  // who may write.
  if (acl.extended) return JudgeAclEntries(st, acl, path, judge);
  if ((st.st_mode & S_IWGRP) != 0 && GroupHasOthers(judge, st.st_gid, st.st_uid)) {
    return Refusal("writable by its group, which has other members", LetsRun("chmod g-w " + path));
  }
  return {};
}

TrustVerdict JudgeFile(int fd, const std::string& path, bool rootMayOwn, TrustJudge& judge) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refusal(std::strerror(errno), "");
  if (S_ISDIR(st.st_mode)) return Refusal("is a folder", "");  // as the other programs tell it
  if (!S_ISREG(st.st_mode)) return Refusal("not a regular file", "");
  AclRecord acl;
  if (int error = ReadAcl(fd, acl); error != 0) {
    return Refusal("its ACL cannot be read: " + std::string(std::strerror(error)), "");
  }
  return JudgeWriters(st, acl, path, rootMayOwn, judge);
}

TrustVerdict JudgeOwnFolder(int fd, const std::string& path, TrustJudge& judge) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refusal(std::strerror(errno), "");
  if (!S_ISDIR(st.st_mode)) return Refusal("not a folder", "");
  AclRecord acl;
  if (int error = ReadAcl(fd, acl); error != 0) {
    return Refusal("its ACL cannot be read: " + std::string(std::strerror(error)), "");
  }
  return JudgeWriters(st, acl, path, false, judge);
}

TrustVerdict JudgePath(const std::vector<PathFolder>& folders, int file, TrustJudge& judge) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const PathFolder& folder = folders[i];
    struct stat st {
    }, next{};
    const int nextHandle = i + 1 < folders.size() ? folders[i + 1].handle : file;
    if (::fstat(folder.handle, &st) != 0 || ::fstat(nextHandle, &next) != 0) {
      return Refusal("its folder " + folder.path + ": " + std::strerror(errno), "");
    }
    if (st.st_uid != judge.user && st.st_uid != 0) {
      return Refusal("its folder " + folder.path + " is another user's",
                     "a folder of your own or root's lets it run");
    }
    AclRecord acl;
    if (int error = ReadAcl(folder.handle, acl); error != 0) {
      return Refusal(
          "its folder " + folder.path + ": its ACL cannot be read: " + std::strerror(error), "");
    }
    TrustVerdict verdict = JudgeWriters(st, acl, folder.path, true, judge);
    if (verdict.Trusted()) continue;
    // In a sticky folder only an entry's owner (or the folder's, or root)
    // may rename or remove it.
    const bool nextIsOurs = next.st_uid == judge.user || next.st_uid == 0;
    if ((st.st_mode & S_ISVTX) != 0 && nextIsOurs) continue;
    verdict.reason = "its folder " + folder.path + ": " + verdict.reason;
    return verdict;
  }
  return {};
}

}  // namespace quirn
