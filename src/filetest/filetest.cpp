#include "filetest/filetest.h"

#include <cstdint>

namespace quirn {

bool FileExists(Platform& platform, std::string_view name) {
  // A name from a padded field ends at its first blank; a zero byte ends it
  // too, as it would end the system's form of the name.
  const std::size_t end = name.find_first_of(std::string_view(" \0", 2));
  if (end != std::string_view::npos) name = name.substr(0, end);
  if (name.empty()) return false;
  std::uint8_t attributes = 0;
  if (platform.FileAttributes(name, attributes) != 0) return false;
  return (attributes & ~kAttrArchive) == 0;
}

}  // namespace quirn
