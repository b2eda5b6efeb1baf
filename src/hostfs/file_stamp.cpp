/*
 * Builds a stamp from an open file's status and a running hash of its bytes. BeginStamp resets the
 * stamp and seeds the hash, so it must come first; AddToStamp then folds in each chunk, and how
 * the bytes are cut into chunks changes nothing.
 */
#include "hostfs/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

namespace quirn {

namespace {

// FNV-1a, 64 bits: a change of any byte changes it.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;

}  // namespace

int BeginStamp(FileHandle handle, FileStamp& stamp) {
  stamp = FileStamp{};
  struct stat st;
  // On failure the stamp stays all defaults, with present false, like that of a missing file; only
  // the returned code tells them apart.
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

}  // namespace quirn
