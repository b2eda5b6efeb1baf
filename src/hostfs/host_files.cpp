// Files on this host under DOS names: '\' and '/' both separate folders, a
// drive X: maps to $QUIRN_DRIVE_X (C: to / without it), and a name whose
// exact spelling is missing is matched folder by folder without regard to case.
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

#include "platform/pending_files.h"
#include "platform/platform.h"

namespace quirn {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The entry of `folder` that matches `name` without regard to case: the exact
// spelling first, else the first match in byte order; empty when none does.
std::string MatchInFolder(const std::string& folder, const std::string& name) {
  const std::string prefix = (folder.empty() || folder.back() != '/') ? folder + '/' : folder;
  if (Exists(prefix + name)) return name;
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (dirent* entry = ::readdir(dir)) {
    std::string candidate = entry->d_name;
    if (SameIgnoringCase(candidate, name) && (best.empty() || candidate < best)) {
      best = candidate;
    }
  }
  ::closedir(dir);
  return best;
}

std::string JoinResolved(const std::string& base, std::string_view rest) {
  std::string result = base;
  if (result.empty() || result.back() != '/') result += '/';
  bool resolving = true;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string part(rest.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    if (resolving && part != "." && part != "..") {
      std::string match = MatchInFolder(result, part);
      if (match.empty()) {
        resolving = false;
      } else {
        part = match;
      }
    }
    if (result.back() != '/') result += '/';
    result += part;
  }
  return result;
}

int ErrorOr(int result) { return result < 0 ? errno : 0; }

// After a large write the disk may start on it at once: a file that is
// flushed before it replaces another then waits only for the last of it,
// not for all of it at the end. A hint only; its outcome changes nothing.
void StartWriteback(int handle, std::size_t count) {
  constexpr std::size_t kLargeWrite = 256 * 1024;
  if (count < kLargeWrite) return;
  struct stat st;
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return;
  ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool IsReadOnly(const struct stat& st, const std::string& path) {
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

unsigned DefaultMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string Platform::CurrentDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

std::optional<std::string> Platform::DriveRoot(char drive) {
  std::optional<std::string> root = GetEnv(std::string("QUIRN_DRIVE_") + drive);
  if (root && !root->empty()) return root;
  if (drive == 'C') return std::string("/");
  return std::nullopt;
}

std::optional<std::string> Platform::HostPath(std::string_view dosName) {
  std::string name(dosName);
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    std::optional<std::string> root =
        DriveRoot(static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    if (!root) return std::nullopt;
    rest.remove_prefix(2);
    return JoinResolved(*root, rest);
  }
  if (!name.empty() && name[0] == '/') return JoinResolved("/", rest);
  return JoinResolved(CurrentDirectory(), rest);
}

int Platform::OpenExisting(std::string_view dosName, FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  // Root may open a file that has no write permission bit; it is read-only
  // still, and a read-only file counts as missing.
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0222) == 0) {
    ::close(fd);
    return EACCES;
  }
  handle = fd;
  return 0;
}

int Platform::LockFile(FileHandle handle) {
  while (::flock(handle, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int Platform::OpenForReading(std::string_view dosName, FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

int Platform::CreateFile(std::string_view dosName, FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  // DOS never replaced a read-only file; root could, without this.
  struct stat st;
  if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsReadOnly(st, *path)) {
    return EACCES;
  }
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

long Platform::ReadFile(FileHandle handle, void* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(handle, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<long>(done) : -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

long Platform::WriteFile(FileHandle handle, const void* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(handle, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<long>(done) : -errno;
    }
    done += static_cast<std::size_t>(n);
  }
  StartWriteback(handle, count);
  return static_cast<long>(done);
}

int Platform::FileSize(FileHandle handle, std::int64_t& size) {
  struct stat st;
  if (::fstat(handle, &st) < 0) return errno;
  size = st.st_size;
  return 0;
}

int Platform::SeekFile(FileHandle handle, std::int64_t offset) {
  return ErrorOr(::lseek(handle, offset, SEEK_SET) < 0 ? -1 : 0);
}

int Platform::TruncateFile(FileHandle handle, std::int64_t size) {
  return ErrorOr(::ftruncate(handle, size));
}

int Platform::SyncFile(FileHandle handle) { return ErrorOr(::fsync(handle)); }

int Platform::CloseFile(FileHandle handle) { return ErrorOr(::close(handle)); }

int Platform::FileAttributes(std::string_view dosName, std::uint8_t& attributes) {
  attributes = 0;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  struct stat st;
  if (::stat(path->c_str(), &st) < 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    attributes = kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attributes = kAttrArchive;
    if (IsReadOnly(st, *path)) attributes |= kAttrReadOnly;
  } else {
    attributes = kAttrSystem;  // devices, pipes, sockets: never a plain file
  }
  return 0;
}

namespace {

// The rule Linux applies in shared sticky folders, everywhere: a symbolic
// link is followed only when the user or root owns it.
bool IsForeignLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return st.st_uid != ::geteuid() && st.st_uid != 0;
}

}  // namespace

OutputNameRisk Platform::CheckOutputName(std::string_view dosName, FileHandle input) {
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return OutputNameRisk::kNone;
  if (IsForeignLink(*path)) return OutputNameRisk::kForeignLink;
  struct stat output, source;
  if (input != kNoFile && ::stat(path->c_str(), &output) == 0 && ::fstat(input, &source) == 0 &&
      output.st_dev == source.st_dev && output.st_ino == source.st_ino) {
    return OutputNameRisk::kIsTheInput;
  }
  return OutputNameRisk::kNone;
}

bool Platform::SameFile(std::string_view dosName, std::string_view otherDosName) {
  std::optional<std::string> path = HostPath(dosName);
  std::optional<std::string> otherPath = HostPath(otherDosName);
  struct stat one, other;
  return path && otherPath && ::stat(path->c_str(), &one) == 0 &&
         ::stat(otherPath->c_str(), &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

int Platform::PermissionBits(std::string_view dosName, unsigned& bits) {
  bits = 0;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  struct stat st;
  if (::stat(path->c_str(), &st) < 0) return errno;
  bits = st.st_mode & 07777;
  return 0;
}

int Platform::OpenUnnamedFile(const std::string& folder, FileHandle& handle) {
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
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

// A name beside `target` that nothing has yet, for a file to be renamed
// over it: `target`.new-XXXXXX.
std::string NameBeside(const std::string& target, unsigned attempt) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) * 2654435761u ^
                            static_cast<unsigned long long>(::getpid()) << 20 ^ attempt * 40503u;
  std::string name = target + ".new-";
  for (int i = 0; i < 6; ++i) {
    name += kLetters[seed % (sizeof kLetters - 1)];
    seed /= sizeof kLetters - 1;
    seed ^= seed << 13;
  }
  return name;
}

// Whether `entry` is a temporary name that this code gives a new file of
// `target` (a file's own name): `target`.new- and six letters or digits.
bool IsTemporaryNameOf(std::string_view entry, std::string_view target) {
  constexpr std::string_view kMark = ".new-";
  constexpr std::size_t kLetters = 6;
  if (entry.size() != target.size() + kMark.size() + kLetters) return false;
  if (entry.substr(0, target.size()) != target ||
      entry.substr(target.size(), kMark.size()) != kMark) {
    return false;
  }
  return std::all_of(entry.end() - kLetters, entry.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Removes `name` in the folder `folderFd` when it is a regular file of ours
// whose writer is gone: a writer holds the file's lock from its creation to
// its rename, and a lock dies with its process.
void RemoveIfAbandoned(int folderFd, const char* name) {
  const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened, named;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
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
int LinkUnnamedAsNew(ReplaceJob& job, Platform& platform) {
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

int Platform::BeginReplace(std::string_view dosName, ReplaceJob& job) {
  job = ReplaceJob{};
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  // A link that someone else planted in a shared folder is not followed.
  if (IsForeignLink(*path)) return EACCES;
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
    const std::string pattern = *path + ".new-XXXXXX";
    for (int attempt = 0; attempt < 100; ++attempt) {
      buffer.assign(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      fd = ::mkostemp(buffer.data(), O_CLOEXEC);
      if (fd < 0) {
        error = errno;
        break;
      }
      if (HoldsItsName(fd, buffer.data())) {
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

int Platform::CommitReplace(ReplaceJob& job) {
  if (job.writesInPlace) {
    int error = job.keepExisting ? EEXIST : 0;
    if (int closeError = CloseFile(job.handle); error == 0) error = closeError;
    job.handle = kNoFile;
    return error;
  }
  int error = job.keepExisting && job.targetIsDanglingLink ? EEXIST : 0;
  if (error == 0) error = SyncFile(job.handle);
  if (error == 0 && job.targetExisted) KeepOwner(job);
  if (error == 0) error = ErrorOr(::fchmod(job.handle, job.targetMode));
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
void Platform::AbortReplace(ReplaceJob& job) {
  // The name goes while the lock still marks the file as ours.
  if (!job.temporaryPath.empty()) ::unlink(job.temporaryPath.c_str());
  ReleasePendingFile(job.pendingSlot);
  job.pendingSlot = -1;
  if (job.handle != kNoFile) ::close(job.handle);
  job.handle = kNoFile;
}

}  // namespace quirn
