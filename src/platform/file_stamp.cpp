#include "platform/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace quirn {

namespace {

// FNV-1a, 64 bits: a change of any byte changes it.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;

std::uint64_t HashBytes(std::uint64_t hash, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * kHashPrime;
  return hash;
}

int HashFile(int fd, std::uint64_t& hash) {
  hash = kHashStart;
  unsigned char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    hash = HashBytes(hash, buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int StampFile(Platform& platform, std::string_view dosName, FileStamp& stamp) {
  stamp = FileStamp{};
  std::optional<std::string> path = platform.HostPath(dosName);
  if (!path) return 0;
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  struct stat st;
  int error = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (error == 0) {
    stamp.present = true;
    stamp.size = st.st_size;
    stamp.modifiedSeconds = st.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    error = HashFile(fd, stamp.hash);
  }
  ::close(fd);
  return error;
}

}  // namespace quirn
