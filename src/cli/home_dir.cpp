#include "cli/home_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quirn {

std::string MakeHomeDir(const std::optional<std::string>& quirn) {
  std::string home = quirn.value_or("");
  if (!home.empty() && home.back() != '\\') home += '\\';
  return home;
}

namespace {

// In a sticky folder only the owner of a file, the owner of the folder or
// root may rename over the file, so a save there fails for anyone else.
bool IsOthersInStickyFolder(Platform& platform, const struct stat& folder,
                            const std::string& dosName) {
  const uid_t user = ::geteuid();
  if ((folder.st_mode & S_ISVTX) == 0 || user == 0 || folder.st_uid == user) return false;
  std::optional<std::string> file = platform.HostPath(dosName);
  struct stat st;
  return file && ::stat(file->c_str(), &st) == 0 && st.st_uid != user;
}

}  // namespace

int CheckHomeFolder(Platform& platform, const std::string& homeDir, std::string_view fileName) {
  std::optional<std::string> path = platform.HostPath(homeDir.empty() ? "." : homeDir);
  if (!path) return ENOENT;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // EPERM here is an immutable folder, which cannot be written.
  if (::access(path->c_str(), W_OK | X_OK) != 0) return errno == EPERM ? EACCES : errno;
  return IsOthersInStickyFolder(platform, st, homeDir + std::string(fileName)) ? EPERM : 0;
}

}  // namespace quirn
