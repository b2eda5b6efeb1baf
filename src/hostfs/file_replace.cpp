// Replacing a file whole on this host: a new file, complete before it takes
// the target's name in one rename, and the sweep of what killed runs left.
#include "hostfs/file_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "hostfs/file_attributes.h"
#include "hostfs/host_files.h"
#include "hostfs/host_rules.h"
#include "hostfs/pending_files.h"

namespace quirn {

using host_rules::CarryAttributes;
using host_rules::ErrorOr;
using host_rules::IsMarkedPending;
using host_rules::IsReadOnly;
using host_rules::MarkPending;
using host_rules::UnmarkPending;

namespace {

unsigned DefaultMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int HostFilesPlatform::OpenUnnamedFile(const std::string& folder, FileHandle& handle) {
  handle = kNoFile;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

namespace {

// The name that a chain of symbolic links ends in, for a file that does not
// exist yet; a name that is no link is its own.
std::string NameBehindLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) break;
    const std::string link(target, static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : path.substr(0, path.find_last_of('/') + 1) + link;
  }
  return path;
}

// A device, a pipe or a socket is no file to put another in the place of:
// renaming over /dev/null would leave the system a plain file there.
int OpenInPlace(const std::string& path, ReplaceJob& job) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  job.handle = fd;
  job.targetPath = path;
  job.targetExisted = true;
  job.writesInPlace = true;
  return 0;
}

std::string FolderOf(const std::string& path) {
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  return folder.empty() ? "." : folder;
}

// Blocks every signal for a few calls, so that no handler runs between a
// file getting a name and that name being held for removal, or between its
// being renamed and let go.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Gives the unnamed file open as `fd` the name `name`; fails with EEXIST
// when something has that name already.
int LinkUnnamed(int fd, const std::string& name) {
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, procPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  int error = errno;
  if (error != ENOENT) return error;
  // Without /proc; this form needs a privilege that root has.
  return ErrorOr(::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH));
}

// The temporary names of the new files of a target: hidden, and carrying
// the suite's tag, so that no one takes them for a file of theirs, nor gives
// a file of theirs such a name by hand: .NAME.quirn-new-XXXXXX beside NAME.
constexpr std::string_view kTemporaryTag = ".quirn-new-";
constexpr std::size_t kTemporaryLetters = 6;

// The temporary name of a new file of the target at `path`, but its letters.
std::string TemporaryStem(const std::string& path) {
  const std::size_t nameAt = path.find_last_of('/') + 1;
  return path.substr(0, nameAt) + "." + path.substr(nameAt) + std::string(kTemporaryTag);
}

// A name beside `target` that nothing has yet, for a file to be renamed
// over it.
std::string NameBeside(const std::string& target, unsigned attempt) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) * 2654435761u ^
                            static_cast<unsigned long long>(::getpid()) << 20 ^ attempt * 40503u;
  std::string name = TemporaryStem(target);
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
    name += kLetters[seed % (sizeof kLetters - 1)];
    seed /= sizeof kLetters - 1;
    seed ^= seed << 13;
  }
  return name;
}

// Whether `entry` is a temporary name that this code gives a new file of
// `target` (a file's own name): a dot, `target`, the tag and six letters or
// digits.
bool IsTemporaryNameOf(std::string_view entry, std::string_view target) {
  if (entry.size() != 1 + target.size() + kTemporaryTag.size() + kTemporaryLetters) return false;
  if (entry.front() != '.' || entry.substr(1, target.size()) != target ||
      entry.substr(1 + target.size(), kTemporaryTag.size()) != kTemporaryTag) {
    return false;
  }
  return std::all_of(entry.end() - kTemporaryLetters, entry.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Removes `name` in the folder `folderFd` when it is a regular file of ours
// whose writer is gone: it carries the mark that a writer sets before the
// file has a name, and a writer holds the file's lock from its creation to
// its rename, and a lock dies with its process. Where the file system takes
// no user attributes there is no mark, and nothing is removed.
void RemoveIfAbandoned(int folderFd, const char* name) {
  const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened, named;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
      IsMarkedPending(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    ::unlinkat(folderFd, name, 0);
  }
  ::close(fd);
}

// A run killed between naming its new file and renaming it over `target`
// leaves that name behind; no call closes that window, so every replace
// first clears what earlier runs left of the same target.
void RemoveAbandonedTemporaries(const std::string& targetPath) {
  const std::string name = targetPath.substr(targetPath.find_last_of('/') + 1);
  DIR* dir = ::opendir(FolderOf(targetPath).c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    if (IsTemporaryNameOf(entry->d_name, name)) RemoveIfAbandoned(::dirfd(dir), entry->d_name);
  }
  ::closedir(dir);
}

// A second handle on the new file, so that its lock outlasts the close of
// the first until the rename is done; kNoFile when there is none.
int LockKeeper(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void DropLockKeeper(int keeper) {
  if (keeper >= 0) ::close(keeper);
}

// Locks a named temporary file just made. Another run's clearing may have
// found it in the moment before, unlocked, and taken it for abandoned: the
// file is ours only when the lock is had and the name still leads to it.
bool HoldsItsName(int fd, const char* name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(name, &named) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// Gives the complete unnamed file a temporary name, held for removal, so
// that it can be renamed over the target like a named one: the target is
// then old or new and never in between. On a failure the file is closed.
int NameUnnamed(ReplaceJob& job, Platform& platform) {
  std::string name;
  int error = EEXIST;
  SignalsHeld held;
  for (unsigned attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
    name = NameBeside(job.targetPath, attempt);
    error = LinkUnnamed(job.handle, name);
  }
  if (error != 0) {
    platform.CloseFile(job.handle);
    job.handle = kNoFile;
    return error;
  }
  job.temporaryPath = name;
  job.pendingSlot = HoldPendingFile(name.c_str());
  return 0;
}

// Names the complete unnamed file as the target itself, which must not exist.
// It never has a temporary name, so it needs no mark.
int LinkUnnamedAsNew(ReplaceJob& job, Platform& platform) {
  UnmarkPending(job.handle);
  int error = LinkUnnamed(job.handle, job.targetPath);
  int closeError = platform.CloseFile(job.handle);
  job.handle = kNoFile;
  if (error == 0 && closeError != 0) {
    ::unlink(job.targetPath.c_str());  // it is ours: nothing had the name before
    error = closeError;
  }
  return error;
}

// Renames the named temporary file over the target, or, when the target must
// not be replaced, to a name that nothing has.
int RenameNamed(const ReplaceJob& job) {
  if (!job.keepExisting)
    return ErrorOr(::rename(job.temporaryPath.c_str(), job.targetPath.c_str()));
  if (::renameat2(AT_FDCWD, job.temporaryPath.c_str(), AT_FDCWD, job.targetPath.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the exclusive rename: a hard link fails alike when
  // the name is taken.
  if (::link(job.temporaryPath.c_str(), job.targetPath.c_str()) != 0) return errno;
  ::unlink(job.temporaryPath.c_str());
  return 0;
}

}  // namespace

void ClearAbandonedReplaces(const std::string& hostPath) { RemoveAbandonedTemporaries(hostPath); }

int HostFilesPlatform::BeginReplace(std::string_view dosName, ReplaceJob& job) {
  job = ReplaceJob{};
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  // A link that someone else planted in a shared folder is not followed,
  // nor any such link on the way to the target.
  {
    host_rules::NameWalk walk;
    if (int error = host_rules::WalkName(*path, walk); error != 0) return error;
  }
  // The file the name gives, through any links: the one that is replaced.
  struct stat st;
  const bool exists = ::stat(path->c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return OpenInPlace(*path, job);
  // Through a symbolic link the file it names is replaced, and the link
  // stays; a link to a file not made yet gets it made where it points.
  char resolved[PATH_MAX];
  if (::realpath(path->c_str(), resolved) != nullptr) {
    *path = resolved;
  } else {
    std::string behind = NameBehindLinks(*path);
    job.targetIsDanglingLink = behind != *path;
    *path = behind;
  }
  job.targetPath = *path;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (IsReadOnly(st, *path)) return EACCES;
    job.targetExisted = true;
    job.targetMode = st.st_mode & 07777;
    job.targetOwner = static_cast<long>(st.st_uid);
    job.targetGroup = static_cast<long>(st.st_gid);
  } else {
    job.targetMode = DefaultMode();
  }
  RemoveAbandonedTemporaries(*path);
  // Best without a name at all: a killed run then leaves nothing behind. A
  // file system (or a kernel) without such files says so with one of these.
  // The lock marks the file as in use once it has a name; where the file
  // system has no locks it stays without, and is never taken for abandoned.
  int unnamedError = OpenUnnamedFile(FolderOf(*path), job.handle);
  if (unnamedError == 0) {
    ::flock(job.handle, LOCK_EX | LOCK_NB);
    MarkPending(job.handle);  // before NameUnnamed may give it a name
    return 0;
  }
  if (unnamedError != EOPNOTSUPP && unnamedError != EISDIR && unnamedError != EINVAL) {
    return unnamedError;
  }

  std::vector<char> buffer;
  int fd = -1;
  int error = EEXIST;  // unless a name is had
  {
    SignalsHeld held;
    const std::string pattern = TemporaryStem(*path) + std::string(kTemporaryLetters, 'X');
    for (int attempt = 0; attempt < 100; ++attempt) {
      buffer.assign(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      fd = ::mkostemp(buffer.data(), O_CLOEXEC);
      if (fd < 0) {
        error = errno;
        break;
      }
      if (HoldsItsName(fd, buffer.data())) {
        // A kill in the moment before leaves an unmarked file, which stays.
        MarkPending(fd);
        error = 0;
        break;
      }
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) job.pendingSlot = HoldPendingFile(buffer.data());
  }
  if (error != 0) return error;
  job.handle = fd;
  job.temporaryPath = buffer.data();
  return 0;
}

namespace {

// A replaced file keeps its owner and group where the system lets it (root;
// or the group alone, one the user is in), so that a scheduler that writes
// its last runs into the file can still write it after someone else saved it.
void KeepOwner(const ReplaceJob& job) {
  const auto owner = static_cast<uid_t>(job.targetOwner);
  const auto group = static_cast<gid_t>(job.targetGroup);
  if (::fchown(job.handle, owner, group) != 0) {
    [[maybe_unused]] int ignored = ::fchown(job.handle, static_cast<uid_t>(-1), group);
  }
}

}  // namespace

int HostFilesPlatform::CommitReplace(ReplaceJob& job) {
  if (job.writesInPlace) {
    int error = job.keepExisting ? EEXIST : 0;
    if (int closeError = CloseFile(job.handle); error == 0) error = closeError;
    job.handle = kNoFile;
    return error;
  }
  int error = job.keepExisting && job.targetIsDanglingLink ? EEXIST : 0;
  // The owner first: a change of owner drops some attributes (a file's
  // capabilities). The bits last: with an ACL their group bits are its mask.
  if (error == 0 && job.targetExisted) KeepOwner(job);
  if (error == 0 && job.targetExisted) error = CarryAttributes(job.targetPath, job.handle);
  if (error == 0) error = ErrorOr(::fchmod(job.handle, job.targetMode));
  if (error == 0) error = SyncFile(job.handle);
  if (job.temporaryPath.empty()) {
    if (error != 0) {
      CloseFile(job.handle);  // an unnamed file goes with its handle
      job.handle = kNoFile;
      return error;
    }
    error = job.keepExisting ? LinkUnnamedAsNew(job, *this) : NameUnnamed(job, *this);
    if (error != 0) return error;
  }
  // A file with a temporary name, from the start or given it just now, is
  // renamed over the target; no handler runs until that name is let go.
  if (!job.temporaryPath.empty()) {
    SignalsHeld held;
    const int keeper = LockKeeper(job.handle);
    int closeError = CloseFile(job.handle);
    job.handle = kNoFile;
    if (error == 0) error = closeError;
    if (error == 0) error = RenameNamed(job);
    if (error != 0) ::unlink(job.temporaryPath.c_str());
    // Only once it has the target's name: a kill before leaves a file that
    // the next replace's sweep can tell for a leftover.
    if (error == 0 && keeper >= 0) UnmarkPending(keeper);
    ReleasePendingFile(job.pendingSlot);
    job.pendingSlot = -1;
    DropLockKeeper(keeper);
    if (error != 0) return error;
  }
  // Make the new name itself durable.
  int dirFd = ::open(FolderOf(job.targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}
void HostFilesPlatform::AbortReplace(ReplaceJob& job) {
  // The name goes while the lock still marks the file as ours.
  if (!job.temporaryPath.empty()) ::unlink(job.temporaryPath.c_str());
  ReleasePendingFile(job.pendingSlot);
  job.pendingSlot = -1;
  if (job.handle != kNoFile) ::close(job.handle);
  job.handle = kNoFile;
}

}  // namespace quirn
