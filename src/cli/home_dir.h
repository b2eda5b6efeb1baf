// The suite's home folder, which the environment variable QUIRN names: the
// rule every program that finds its files there follows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quirn {

// The value of QUIRN with a backslash appended when it is not empty and does
// not end in one; empty means the current directory. Not cut to a DOS
// capacity: on this host a cut path would name another file.
std::string MakeHomeDir(const std::optional<std::string>& quirn);

// Whether files can be made in the home folder: 0, ENOENT when it does not
// exist, ENOTDIR when it is not a folder, else the host's error code that
// keeps a file from being written there (EACCES, EROFS); EPERM when the
// folder is sticky and `fileName` in it is another user's, which no one but
// its owner, the folder's owner or root can replace.
int CheckHomeFolder(Platform& platform, const std::string& homeDir, std::string_view fileName);

}  // namespace quirn
