#include "hostfs/name_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quirn::host_rules {

namespace {

// As the kernel's own limit on the links of one name.
constexpr int kMostLinks = 40;

// The parts of `path` pushed so that the first comes off `todo` next.
void PushParts(const std::string& path, std::vector<std::string>& todo) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.emplace_back(path, start, end - start);
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(std::move(*it));
}

bool ReadLink(const std::string& path, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return false;
  target.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

bool OnProc(const std::string& folder) {
  struct statfs fs;
  return ::statfs(folder.empty() ? "/" : folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A link of /proc (/proc/self/fd/0, which /dev/stdin leads to) stands for
// an open file, not for its text: the text is followed only when it names
// that very file.
bool ProcTextHolds(const std::string& link, const std::string& folder, const std::string& text) {
  const std::string named = text.front() == '/' ? text : folder + "/" + text;
  struct stat byText, byKernel;
  return ::stat(named.c_str(), &byText) == 0 && ::stat(link.c_str(), &byKernel) == 0 &&
         SameFile(byText, byKernel);
}

bool IsOwnLink(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

int OpenWithoutLinks(const NameWalk& walk, int flags, mode_t mode) {
  if (walk.throughProc) return ::open(walk.path.c_str(), flags, mode);
  // A file to be made: a link put in its place meanwhile is not followed.
  if ((flags & O_CREAT) != 0) return ::open(walk.path.c_str(), flags | O_NOFOLLOW, mode);
  // No link on the whole way: one put in meanwhile fails the open (ELOOP).
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, walk.path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  // A kernel without openat2 (or a filter that forbids it): the name itself
  // at least is no link.
  return ::open(walk.path.c_str(), flags | O_NOFOLLOW, mode);
}

}  // namespace

int WalkName(const std::string& path, NameWalk& walk) {
  walk = NameWalk{};
  std::string start = path;
  if (start.empty() || start.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return errno;
    start = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> todo;
  PushParts(start, todo);
  std::string done;  // the real folders passed, no link among them; "" is the root
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (missing || walk.throughProc) {
      done += "/" + part;
      continue;
    }
    if (part == "..") {
      done.erase(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    std::string next = done + "/" + part;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      missing = true;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = std::move(next);
      walk.st = st;
      continue;
    }
    if (!IsOwnLink(st)) {
      walk.foreignLink = next;
      return links == 0 && todo.empty() ? kErrorForeignLink : kErrorForeignLinkOnTheWay;
    }
    if (++links > kMostLinks) return ELOOP;
    std::string text;
    if (!ReadLink(next, text)) {
      missing = true;  // gone meanwhile: the open tells
      done = std::move(next);
      continue;
    }
    if (OnProc(done) && !ProcTextHolds(next, done, text)) {
      walk.throughProc = true;
      done = std::move(next);
      continue;
    }
    if (text.front() == '/') done.clear();
    PushParts(text, todo);
  }
  walk.path = done.empty() ? "/" : done;
  walk.exists = !missing && !walk.throughProc;
  if (walk.exists && done.empty() && ::lstat("/", &walk.st) != 0) walk.exists = false;
  return 0;
}

bool IsForeignLink(const std::string& path) {
  NameWalk walk;
  const int error = WalkName(path, walk);
  return error == kErrorForeignLink || error == kErrorForeignLinkOnTheWay;
}

int KindRefusal(mode_t mode, FileKinds kinds) {
  if (S_ISREG(mode) || kinds == FileKinds::kAny) return 0;
  if (S_ISDIR(mode)) return kinds == FileKinds::kRegularOrFolder ? 0 : EISDIR;
  if (S_ISFIFO(mode)) return kErrorIsFifo;
  if (S_ISSOCK(mode)) return kErrorIsSocket;
  return kErrorIsDevice;
}

int OpenByName(const std::string& path, int flags, mode_t mode, FileKinds kinds, int& fd) {
  fd = -1;
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A link put in on the way meanwhile: the walk is made again, a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    NameWalk walk;
    if (int error = WalkName(path, walk); error != 0) return error;
    struct stat st;
    if (walk.exists) {
      if (int refusal = KindRefusal(walk.st.st_mode, kinds); refusal != 0) return refusal;
    } else if (walk.throughProc && ::stat(walk.path.c_str(), &st) == 0) {
      if (int refusal = KindRefusal(st.st_mode, kinds); refusal != 0) return refusal;
    }
    const int opened = OpenWithoutLinks(walk, flags, mode);
    if (opened < 0) {
      if (errno == ELOOP && !walk.throughProc) continue;
      return errno;
    }
    // What was opened is what counts: it may have changed since the walk.
    int refusal = ::fstat(opened, &st) == 0 ? KindRefusal(st.st_mode, kinds) : errno;
    if (refusal == 0 && ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK) != 0) {
      refusal = errno;
    }
    if (refusal != 0) {
      ::close(opened);
      return refusal;
    }
    fd = opened;
    return 0;
  }
  return ELOOP;
}

void CloseOpened(OpenedWithFolders& opened) {
  if (opened.file >= 0) ::close(opened.file);
  for (int fd : opened.folders) ::close(fd);
  opened = OpenedWithFolders{};
}

namespace {

// One try of OpenWithFolders on a walked path: ELOOP or ENOTDIR when a link
// was put on the way meanwhile.
int OpenPartByPart(const std::string& path, OpenedWithFolders& opened) {
  std::vector<std::string> parts;
  PushParts(path, parts);  // the last part first
  int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  opened.folders.push_back(folder);
  opened.folderPaths.emplace_back("/");
  std::string at;
  while (parts.size() > 1) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    const int next = ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno;
    at += "/" + part;
    folder = next;
    opened.folders.push_back(next);
    opened.folderPaths.push_back(at);
  }
  if (parts.empty()) return EISDIR;
  struct stat st;
  // No device is opened, no FIFO waited on: the kind is known first.
  if (::fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (int refusal = KindRefusal(st.st_mode, FileKinds::kRegular); refusal != 0) return refusal;
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int file = ::openat(folder, parts.back().c_str(), O_RDONLY | flags);
  // A file that may be run but not read (mode 0711) is held without reading.
  if (file < 0 && errno == EACCES) file = ::openat(folder, parts.back().c_str(), O_PATH | flags);
  if (file < 0) return errno;
  opened.file = file;
  if (::fstat(file, &st) != 0) return errno;
  if (int refusal = KindRefusal(st.st_mode, FileKinds::kRegular); refusal != 0) return refusal;
  ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
  opened.path = path;
  return 0;
}

}  // namespace

int OpenWithFolders(const std::string& path, OpenedWithFolders& opened) {
  CloseOpened(opened);
  int error = ELOOP;
  for (int attempt = 0; attempt < 3; ++attempt) {
    NameWalk walk;
    if (int refused = WalkName(path, walk); refused != 0) return refused;
    if (walk.throughProc) return ELOOP;  // an open file of /proc is no command
    if (!walk.exists) return ENOENT;
    error = OpenPartByPart(walk.path, opened);
    if (error == 0) return 0;
    CloseOpened(opened);
    if (error != ELOOP && error != ENOTDIR) return error;
  }
  return error;
}

}  // namespace quirn::host_rules
