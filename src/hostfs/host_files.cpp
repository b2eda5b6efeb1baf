// Opening, reading and writing files on this host, by DOS name.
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

#include "hostfs/host_files.h"
#include "hostfs/host_rules.h"

namespace quirn {

using host_rules::ErrorOr;
using host_rules::FileKinds;
using host_rules::IsReadOnly;
using host_rules::OpenByName;

namespace {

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

}  // namespace

namespace {

// Root may open a file that has no write permission bit; it is read-only
// still, and a read-only file counts as missing.
int RefuseReadOnly(int& fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0222) == 0) {
    ::close(fd);
    fd = kNoFile;
    return EACCES;
  }
  return 0;
}

}  // namespace

int HostFilesPlatform::OpenExisting(std::string_view dosName, FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  int fd = kNoFile;
  if (int error = OpenByName(*path, O_RDWR, 0, FileKinds::kRegular, fd); error != 0) return error;
  if (int error = RefuseReadOnly(fd); error != 0) return error;
  handle = fd;
  return 0;
}

int HostFilesPlatform::OpenForAppending(std::string_view dosName, FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  int fd = kNoFile;
  if (int error = OpenByName(*path, O_RDWR, 0, FileKinds::kAny, fd); error != 0) return error;
  if (int error = RefuseReadOnly(fd); error != 0) return error;
  handle = fd;
  return 0;
}

int HostFilesPlatform::LockFile(FileHandle handle) {
  while (::flock(handle, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int HostFilesPlatform::TryLockFile(FileHandle handle) {
  while (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  return 0;
}

// A lock that anyone who may open the file could take too: so the file is
// the user's own, 0600, and never a link another could have put in its place.
// Root working in a user's folder (its editor, say) takes that user's lock
// file, and one it makes there it gives to the folder's owner: a lock file
// of root's would lock the user's own programs out of their schedule.
int HostFilesPlatform::OpenOwnLockFile(std::string_view dosFolder, std::string_view name,
                                       FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> folder = HostPath(dosFolder.empty() ? "." : dosFolder);
  if (!folder) return ENOENT;
  const std::string path = *folder + "/" + std::string(name);
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0600);
  const bool made = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | kFlags);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // An existing one locks as well read-only. Where none is there and none
    // can be made, nothing can be written in the folder either: no lock is
    // needed, and the writer fails at its own write and says so.
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == ENOENT) return 0;
  }
  if (fd < 0) {
    if (errno != ELOOP) return errno;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? kErrorIsLink : ELOOP;
  }
  const uid_t user = ::geteuid();
  struct stat home {};
  const bool rootElsewhere = user == 0 && ::stat(folder->c_str(), &home) == 0 && home.st_uid != 0;
  if (made && rootElsewhere && ::fchown(fd, home.st_uid, home.st_gid) != 0) {
    // Not left as root's, which would lock the user out.
    const int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return error;
  }
  struct stat st;
  int error = ErrorOr(::fstat(fd, &st));
  if (error == 0) error = host_rules::KindRefusal(st.st_mode, FileKinds::kRegular);
  if (error == 0 && st.st_uid != user && !(rootElsewhere && st.st_uid == home.st_uid)) {
    error = kErrorNotOwnFile;
  }
  // One the user widened is narrowed again, so that no one opens it anew
  // (on a read-only file system nothing is written anyway).
  if (error == 0 && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0 && errno != EROFS) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  handle = fd;
  return 0;
}

int HostFilesPlatform::OpenForReading(std::string_view dosName, FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  return OpenByName(*path, O_RDONLY, 0, FileKinds::kRegularOrFolder, handle);
}

int HostFilesPlatform::CreateFile(std::string_view dosName, FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  // DOS never replaced a read-only file; root could, without this.
  struct stat st;
  if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsReadOnly(st, *path)) {
    return EACCES;
  }
  return OpenByName(*path, O_RDWR | O_CREAT | O_TRUNC, 0666, FileKinds::kAny, handle);
}

long HostFilesPlatform::ReadFile(FileHandle handle, void* buffer, std::size_t count) {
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

long HostFilesPlatform::WriteFile(FileHandle handle, const void* buffer, std::size_t count) {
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

int HostFilesPlatform::FileSize(FileHandle handle, std::int64_t& size) {
  struct stat st;
  if (::fstat(handle, &st) < 0) return errno;
  size = st.st_size;
  return 0;
}

int HostFilesPlatform::SeekFile(FileHandle handle, std::int64_t offset) {
  return ErrorOr(::lseek(handle, offset, SEEK_SET) < 0 ? -1 : 0);
}

int HostFilesPlatform::TruncateFile(FileHandle handle, std::int64_t size) {
  return ErrorOr(::ftruncate(handle, size));
}

int HostFilesPlatform::SyncFile(FileHandle handle) { return ErrorOr(::fsync(handle)); }

int HostFilesPlatform::CloseFile(FileHandle handle) { return ErrorOr(::close(handle)); }

}  // namespace quirn
