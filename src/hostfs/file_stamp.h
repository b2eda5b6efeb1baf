// What a file was when a program read it, to tell later whether another
// program has changed, replaced, removed or created it meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The stamp of a file a program reads anyway, taken in the same read: begun
// on the open handle before its first read, then every byte read added in
// order. 0 or the host's error code of the handle's status.
int BeginStamp(FileHandle handle, FileStamp& stamp);
void AddToStamp(FileStamp& stamp, const void* bytes, std::size_t count);

}  // namespace quirn
