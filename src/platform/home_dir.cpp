/*
 * Turns an optional setting into a folder prefix that a file name can follow directly, and checks
 * that the folder can take new files.
 */
#include "platform/home_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quirn {

std::string MakeHomeDir(const std::optional<std::string>& quirn) {
  std::string home = quirn.value_or("");
  if (!home.empty() && home.back() != '\\') home += '\\';
  return home;
}

int CheckHomeFolder(Platform& platform, const std::string& homeDir) {
  // An empty prefix stands for the current folder.
  std::optional<std::string> path = platform.HostPath(homeDir.empty() ? "." : homeDir);
  if (!path) return ENOENT;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Making a file in a folder needs both write and search permission.
  return ::access(path->c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace quirn
