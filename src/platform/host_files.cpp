// Files on this host under DOS names: '\' and '/' both separate folders, a
// drive X: maps to $QUIRN_DRIVE_X (C: to / without it), and a name whose
// exact spelling is missing is matched folder by folder without regard to case.
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pending_files.h"
#include "platform/platform.h"

namespace quirn {

namespace {

// lstat looks at the name itself, so a symbolic link that points nowhere still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 may be; hence the
    // casts.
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
  // The prefix ends in a slash in every case; an empty folder stands for the root.
  const std::string prefix = (folder.empty() || folder.back() != '/') ? folder + '/' : folder;
  if (Exists(prefix + name)) return name;
  // A folder that cannot be listed gives no match, just like one without such an entry.
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (dirent* entry = ::readdir(dir)) {
    std::string candidate = entry->d_name;
    // readdir has no fixed order, so the smallest spelling is kept to make the answer repeatable:
    // for ReadMe, with readme and README present, README wins because capitals sort first.
    if (SameIgnoringCase(candidate, name) && (best.empty() || candidate < best)) {
      best = candidate;
    }
  }
  ::closedir(dir);
  return best;
}

// Appends `rest` to `base` part by part, giving each part the spelling found on disk. After the
// first part without a match nothing deeper can exist, so the remainder is taken as written: with
// only /docs there, base / and rest DOCS/New/A.TXT give /docs/New/A.TXT.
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
    // Leading, doubled and trailing slashes make empty parts, which add nothing.
    if (part.empty()) continue;
    // Dots are passed on for the host to resolve. Cutting out a .. with the part before it would
    // go wrong where that part is a symbolic link to another place.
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

// To be given the system call's result directly: any call in between could change errno.
int ErrorOr(int result) { return result < 0 ? errno : 0; }

// The permission bits are tested first because access grants root writing even when no bit allows
// it. For other users access also covers files of other owners and read-only file systems.
bool IsReadOnly(const struct stat& st, const std::string& path) {
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// The mask can only be read by setting another, so it is put back at once. A mask of 022 gives
// 0644. BeginReplace needs this because mkostemp creates its file with mode 0600, whatever a new
// file would normally get.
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

// The letter must be upper case, as HostPath passes it, since it becomes part of the variable's
// name. A variable that is set but empty counts as unset.
std::optional<std::string> Platform::DriveRoot(char drive) {
  std::optional<std::string> root = GetEnv(std::string("QUIRN_DRIVE_") + drive);
  if (root && !root->empty()) return root;
  if (drive == 'C') return std::string("/");
  return std::nullopt;
}

// Without a drive variable for C, C:\DATA\A.TXT is searched from / as DATA, then A.TXT. A drive
// name without a slash, such as C:A.TXT, starts at the drive's root too, as no current folder is
// kept for each drive.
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
  // Opening for writing as well makes a file that the user may not change fail here, not at the
  // first write.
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

int Platform::CreateFile(std::string_view dosName, FileHandle& handle) {
  handle = kNoFile;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  // DOS never replaced a read-only file; root could, without this.
  struct stat st;
  // Only regular files are held back, so a device can still be opened. If stat fails, the open
  // below decides and reports the error.
  if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsReadOnly(st, *path)) {
    return EACCES;
  }
  // An existing file is emptied in place and keeps its permission bits; 0666, less the umask,
  // applies to a new one only.
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

// Reads on until `count` bytes are there, so a shorter result means the end of the file or an
// error after some bytes.
long Platform::ReadFile(FileHandle handle, void* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(handle, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are reported before the error, because the file position has moved past
      // them. With none read, the negative error code is returned.
      return done > 0 ? static_cast<long>(done) : -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// The host may take only part of a write, so the rest is offered again. An error after some bytes
// gives a count below `count`, which the caller must compare.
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
  return static_cast<long>(done);
}

int Platform::FileSize(FileHandle handle, std::int64_t& size) {
  struct stat st;
  if (::fstat(handle, &st) < 0) return errno;
  size = st.st_size;
  return 0;
}

int Platform::SeekFile(FileHandle handle, std::int64_t offset) {
  // The new offset is 64 bits wide and might turn negative when cut to int, so only success or
  // failure is handed on.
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

// The new file is made beside its target, because a rename works only within one file system. An
// error return leaves job.handle at kNoFile.
int Platform::BeginReplace(std::string_view dosName, ReplaceJob& job) {
  job = ReplaceJob{};
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  // Through a symbolic link the file it names is replaced, and the link stays.
  char resolved[PATH_MAX];
  // realpath fails when the target does not exist yet; the path then stays as HostPath gave it.
  if (::realpath(path->c_str(), resolved) != nullptr) *path = resolved;
  job.targetPath = *path;
  struct stat st;
  if (::stat(path->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (IsReadOnly(st, *path)) return EACCES;
    job.targetExisted = true;
    job.targetMode = st.st_mode & 07777;
  } else {
    job.targetMode = DefaultMode();
  }
  std::string pattern = *path + ".new-XXXXXX";
  // mkostemp writes the chosen name over the six X's, so it needs a writable, zero-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // No signal may end the program between the file's creation and the
  // moment its name is held for removal.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  // Saved before the calls below can change errno.
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) job.pendingSlot = HoldPendingFile(buffer.data());
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) return error;
  job.handle = fd;
  job.temporaryPath = buffer.data();
  return 0;
}

// The data is flushed before the rename; otherwise a crash could leave the target's name on a file
// whose contents never reached the disk. Any failure up to the rename leaves the old target as it
// was and removes the new file.
int Platform::CommitReplace(ReplaceJob& job) {
  int error = SyncFile(job.handle);
  if (error == 0) error = ErrorOr(::fchmod(job.handle, job.targetMode));
  // Closed even after an error. The handle is then forgotten, so that a later AbortReplace cannot
  // close a number that has been given out again.
  int closeError = CloseFile(job.handle);
  job.handle = kNoFile;
  if (error == 0) error = closeError;
  if (error == 0) error = ErrorOr(::rename(job.temporaryPath.c_str(), job.targetPath.c_str()));
  if (error != 0) ::unlink(job.temporaryPath.c_str());
  // Only now, with the temporary name renamed or removed, is the slot given up. Released earlier,
  // a signal in between could leave the file behind.
  ReleasePendingFile(job.pendingSlot);
  job.pendingSlot = -1;
  if (error != 0) return error;
  // Make the rename itself durable.
  std::string folder = job.targetPath.substr(0, job.targetPath.find_last_of('/') + 1);
  // The folder keeps its final slash, so /a.txt gives / and not an empty name. Failing to open it
  // is no error, as the new file is already in place.
  int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

// Also fits a job whose BeginReplace failed: without a handle or a temporary path, and with slot
// -1, each step does nothing.
void Platform::AbortReplace(ReplaceJob& job) {
  if (job.handle != kNoFile) ::close(job.handle);
  job.handle = kNoFile;
  if (!job.temporaryPath.empty()) ::unlink(job.temporaryPath.c_str());
  ReleasePendingFile(job.pendingSlot);
  job.pendingSlot = -1;
}

}  // namespace quirn
