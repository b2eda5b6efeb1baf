#include "hostfs/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

namespace quirn {

namespace {

// FNV-1a, 64 bits: a change of any byte changes it.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;

int HashFile(Platform& platform, FileHandle handle, FileStamp& stamp) {
  unsigned char buffer[8192];
  for (;;) {
    const long n = platform.ReadFile(handle, buffer, sizeof buffer);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return 0;
    AddToStamp(stamp, buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int BeginStamp(FileHandle handle, FileStamp& stamp) {
  stamp = FileStamp{};
  struct stat st;
  if (::fstat(handle, &st) != 0) return errno;
  stamp.present = true;
  stamp.size = st.st_size;
  stamp.modifiedSeconds = st.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.hash = kHashStart;
  return 0;
}

void AddToStamp(FileStamp& stamp, const void* bytes, std::size_t count) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) stamp.hash = (stamp.hash ^ at[i]) * kHashPrime;
}

int StampFile(Platform& platform, std::string_view dosName, FileStamp& stamp) {
  stamp = FileStamp{};
  FileHandle fd = kNoFile;
  if (int error = platform.OpenForReading(dosName, fd); error != 0) {
    return error == ENOENT || error == ENOTDIR ? 0 : error;
  }
  int error = BeginStamp(fd, stamp);
  if (error == 0) error = HashFile(platform, fd, stamp);
  platform.CloseFile(fd);
  return error;
}

}  // namespace quirn
