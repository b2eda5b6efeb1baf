#include "filetest/filetest.h"

#include <cstdint>

namespace quirn {

namespace {

// A name from a padded field ends at its first blank; a zero byte ends it
// too, as it would end the system's form of the name.
std::string_view SystemName(std::string_view name) {
  const std::size_t end = name.find_first_of(std::string_view(" \0", 2));
  return end == std::string_view::npos ? name : name.substr(0, end);
}

}  // namespace

bool FileExists(Platform& platform, std::string_view name) {
  name = SystemName(name);
  if (name.empty()) return false;
  std::uint8_t attributes = 0;
  if (platform.FileAttributes(name, attributes) != 0) return false;
  return (attributes & ~kAttrArchive) == 0;
}

bool ReadableFileExists(Platform& platform, std::string_view name) {
  name = SystemName(name);
  if (name.empty()) return false;
  std::uint8_t attributes = 0;
  if (platform.FileAttributes(name, attributes) != 0) return false;
  if ((attributes & ~(kAttrArchive | kAttrReadOnly)) != 0) return false;
  // Whether this user may read it is what opening it for reading says; a
  // plain file opens at once and is closed unread.
  FileHandle handle = kNoFile;
  if (platform.OpenForReading(name, handle) != 0) return false;
  platform.CloseFile(handle);
  return true;
}

}  // namespace quirn
