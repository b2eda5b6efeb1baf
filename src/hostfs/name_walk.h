// A name followed to its file one symbolic link at a time, as the kernel
// would follow it, so that a link owned by neither the user nor root is
// found wherever it stands (the name itself, a folder on the way, a link a
// link leads to) before anything is opened; and the open of what the walk
// found, which no link put in place meanwhile can turn elsewhere.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace quirn::host_rules {

struct NameWalk {
  // The name with every link followed, so that no link is left in it; past
  // a link of /proc that names no path (a pipe, a deleted file), the rest as
  // it stands, for the kernel to follow.
  std::string path;
  bool exists = false;  // what `path` names is there (st holds its lstat)
  struct stat st {};
  bool throughProc = false;  // the rest lies behind such a link of /proc
  std::string foreignLink;   // with kErrorForeignLink...: the link's own path
};

// 0 and `walk`, or kErrorForeignLink (the name itself is a link of another
// user), kErrorForeignLinkOnTheWay (a link of another user lies on its way)
// or ELOOP (too many links). A part that is missing ends the walk: the rest
// is appended as it stands, and the open that follows fails or creates.
int WalkName(const std::string& path, NameWalk& walk);

// Whether `path` is, or leads through, a symbolic link of another user.
bool IsForeignLink(const std::string& path);

// The kinds of file an open by name takes.
enum class FileKinds {
  kRegular,          // an input
  kRegularOrFolder,  // a file read, or a folder opened for its lock
  kAny,              // written where it stands: a device or a pipe too
};

// The refusal of a file of `mode` where `kinds` are wanted (kErrorIsFifo,
// kErrorIsDevice, kErrorIsSocket, EISDIR), or 0.
int KindRefusal(mode_t mode, FileKinds kinds);

// Opens `path` as open(2) with `flags` (and `mode` for a new file) would,
// but refuses a link of another user on the way, and a file of a kind that
// `kinds` does not take, at once and before it is opened, so that such a
// device is never opened and such a FIFO never waits for a writer (the kind
// is looked at again on the open file). The file is opened with O_NONBLOCK,
// which is cleared once it is taken. 0 and `fd`, or the error.
int OpenByName(const std::string& path, int flags, mode_t mode, FileKinds kinds, int& fd);

// A file opened together with every folder on its way, each from the one
// before it, so that what is judged of them is what the handle was reached
// through: a command to be run by its handle.
struct OpenedWithFolders {
  int file = -1;             // for reading, or with O_PATH where it may not be read
  std::vector<int> folders;  // O_PATH handles: "/" first, the file's own folder last
  std::vector<std::string> folderPaths;
  std::string path;  // the file's path with no link in it
};
// Opens `path` as OpenByName does (another user's link refused, a regular
// file only, no device ever opened), then the folders. 0 or the error; on
// an error nothing is left open.
int OpenWithFolders(const std::string& path, OpenedWithFolders& opened);
void CloseOpened(OpenedWithFolders& opened);

}  // namespace quirn::host_rules
