// The checks that opening, naming and replacing a file on this host share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "hostfs/name_walk.h"

namespace quirn::host_rules {

inline int ErrorOr(int result) { return result < 0 ? errno : 0; }

// No write bit, or not writable by this user: DOS's read-only file.
inline bool IsReadOnly(const struct stat& st, const std::string& path) {
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

}  // namespace quirn::host_rules
