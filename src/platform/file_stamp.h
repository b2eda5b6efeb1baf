// What a file was when a program read it, to tell later whether another
// program has changed, replaced, removed or created it meanwhile.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace quirn {

struct FileStamp {
  bool present = false;  // all else is 0 when the file is not there
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t hash = 0;  // of every byte
  bool operator==(const FileStamp&) const = default;
};

// Takes the stamp of the file of a DOS name, reading it whole. A name with
// nothing there gives 0 and a stamp that is not present; a file that cannot
// be read gives the host's error code.
int StampFile(Platform& platform, std::string_view dosName, FileStamp& stamp);

}  // namespace quirn
