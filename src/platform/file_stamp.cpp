/*
 * Takes a file's stamp through one open handle: fstat gives its size, time and identity, then its
 * bytes are hashed to the end in pieces of 8192. Because both use the same handle, another file
 * renamed over the name meanwhile cannot mix into the stamp. The handle is closed on success and
 * on failure alike.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

namespace quirn {

namespace {

// FNV-1a, 64 bits: a change of any byte changes it.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;

std::uint64_t HashBytes(std::uint64_t hash, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * kHashPrime;
  return hash;
}

int HashFile(Platform& platform, FileHandle handle, std::uint64_t& hash) {
  hash = kHashStart;
  unsigned char buffer[8192];
  for (;;) {
    const long n = platform.ReadFile(handle, buffer, sizeof buffer);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return 0;
    hash = HashBytes(hash, buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int StampFile(Platform& platform, std::string_view dosName, FileStamp& stamp) {
  stamp = FileStamp{};
  FileHandle fd = kNoFile;
  if (int error = platform.OpenForReading(dosName, fd); error != 0) {
    // ENOTDIR means that a part of the path before the last is no folder, so nothing can be there
    // either.
    return error == ENOENT || error == ENOTDIR ? 0 : error;
  }
  struct stat st;
  // errno is saved at once, before CloseFile can change it.
  int error = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (error == 0) {
    stamp.present = true;
    stamp.size = st.st_size;
    stamp.modifiedSeconds = st.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    error = HashFile(platform, fd, stamp.hash);
  }
  platform.CloseFile(fd);
  return error;
}

}  // namespace quirn
