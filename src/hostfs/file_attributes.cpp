#include "hostfs/file_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quirn::host_rules {

namespace {

constexpr char kMarkValue[] = "1";
constexpr char kAccessAcl[] = "system.posix_acl_access";
// A list or a value that grows between asking its size and reading it is
// asked for again, a few times.
constexpr int kAttempts = 8;

bool NoAttributesHere(int error) { return error == ENOTSUP; }

// The names of the extended attributes of the file at `path` (not of a link
// there): 0, or the error.
int ListNames(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) return NoAttributesHere(errno) ? 0 : errno;
    if (size == 0) return 0;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::llistxattr(path.c_str(), list.data(), list.size());
    if (got < 0) {
      if (errno == ERANGE) continue;
      return errno;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::size_t length = ::strnlen(list.data() + at, static_cast<std::size_t>(got) - at);
      if (length > 0) names.emplace_back(list.data() + at, length);
      at += length + 1;
    }
    return 0;
  }
  return ERANGE;
}

// The value of attribute `name` of the file at `path`: 0, ENODATA when it has
// none (any more), or the error.
int ValueAt(const std::string& path, const std::string& name, std::string& value) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) {
      if (errno == ERANGE) continue;
      return errno;
    }
    value.resize(static_cast<std::size_t>(got));
    return 0;
  }
  return ERANGE;
}

// Whether the file open as `fd` has attribute `name` with exactly `value`.
bool HasValue(int fd, const std::string& name, std::string_view value) {
  std::string now(value.size() + 1, '\0');  // one byte more: a longer value shows
  const ssize_t got = ::fgetxattr(fd, name.c_str(), now.data(), now.size());
  return got == static_cast<ssize_t>(value.size()) && now.compare(0, value.size(), value) == 0;
}

}  // namespace

bool MarkPending(int fd) {
  return ::fsetxattr(fd, kPendingMark, kMarkValue, sizeof kMarkValue - 1, 0) == 0;
}

bool IsMarkedPending(int fd) { return HasValue(fd, kPendingMark, kMarkValue); }

void UnmarkPending(int fd) { ::fremovexattr(fd, kPendingMark); }

int CarryAttributes(const std::string& from, int to) {
  std::vector<std::string> names;
  if (ListNames(from, names) != 0) return kErrorAttributesNotKept;
  bool hasAccessAcl = false;
  for (const std::string& name : names) {
    if (name == kPendingMark) continue;  // a killed commit's, never the file's own
    std::string value;
    const int error = ValueAt(from, name, value);
    if (error == ENODATA) continue;  // removed meanwhile
    if (error != 0) return kErrorAttributesNotKept;
    if (name == kAccessAcl) hasAccessAcl = true;
    // One the new file has already (its folder's security label, say) is
    // not set again, which its owner might not be allowed to.
    if (HasValue(to, name, value)) continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      return kErrorAttributesNotKept;
    }
  }
  // A folder's default ACL gives a new file an access ACL: the replaced file
  // had none, and its permission bits alone are to hold.
  if (!hasAccessAcl && ::fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA &&
      !NoAttributesHere(errno)) {
    return kErrorAttributesNotKept;
  }
  return 0;
}

}  // namespace quirn::host_rules
