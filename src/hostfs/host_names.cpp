// Files on this host under DOS names: '\' and '/' both separate folders, a
// drive X: maps to $QUIRN_DRIVE_X (C: to / without it), and a name whose
// exact spelling is missing is matched folder by folder without regard to case.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "hostfs/host_files.h"
#include "hostfs/host_rules.h"
#include "hostfs/name_cache.h"
#include "platform/platform.h"

namespace quirn {

using host_rules::IsForeignLink;
using host_rules::IsReadOnly;

namespace {

// Turns a DOS name into a host path and answers questions about the file it leads to.
// ResolveHostPath unifies the separators and picks the starting folder; JoinResolved then walks
// the parts, asking MatchInFolder for the entry each one means. HostPath drops what the walk noted
// about ambiguous or missing parts, while ResolveName and FileAttributes turn such notes into
// errors. With nameCache_ set, the current directory, folder matches and attributes are taken from
// the cache where it has them.
bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a link whose target is gone still counts as an entry.
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which bytes above 0x7F can be where char is
    // signed; hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether an entry is the user's or root's: another user's never wins
// over such an entry, since in a shared folder anyone may make a look-alike.
bool OwnedByUserOrRoot(const std::string& path) {
  struct stat st;
  // For a link its own owner counts, not that of its target. An entry that cannot be looked at is
  // nobody's.
  return ::lstat(path.c_str(), &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

// The entry of `folder` that matches `name` without regard to case: the exact
// spelling when it is the user's or root's; else the one entry that
// matches, or of several the one that is the user's or root's. More than
// one left sets `ambiguous`; empty when none matches.
std::string MatchInFolder(const std::string& folder, const std::string& name, NameCache* cache,
                          bool& unmatched, bool& ambiguous) {
  if (cache != nullptr) {
    std::string match;
    switch (MatchInCachedFolder(*cache, folder, name, match)) {
      case CachedMatch::kFound: return match;
      // Nothing else here sets unmatched. A lookup on disk leaves it false, and a missing file is
      // then noticed by the caller's own stat.
      case CachedMatch::kNone: unmatched = true; return {};
      case CachedMatch::kAmbiguous: ambiguous = true; return {};
      case CachedMatch::kUnknown: break;
    }
  }
  // Keeps "/" from becoming "//name"; an empty folder stands for the root.
  const std::string prefix = (folder.empty() || folder.back() != '/') ? folder + '/' : folder;
  const bool exact = Exists(prefix + name);
  if (exact && OwnedByUserOrRoot(prefix + name)) return name;
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  // A folder may allow access to its entries but no listing. An exact spelling is then still
  // usable, whoever owns it.
  if (dir == nullptr) return exact ? name : std::string();
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(dir)) {
    if (SameIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // A single match stands even if it is another user's; ownership matters only as a choice between
  // several.
  if (matches.size() <= 1) return matches.empty() ? std::string() : matches.front();
  std::string chosen;
  int ours = 0;
  for (const std::string& candidate : matches) {
    if (OwnedByUserOrRoot(prefix + candidate)) {
      chosen = candidate;
      ++ours;
    }
  }
  // With qjobs the user's and QJOBS another's, ours is 1 and qjobs is chosen. With both the user's
  // it is 2, with neither 0, and the name is ambiguous.
  if (ours == 1) return chosen;
  ambiguous = true;
  return {};
}

std::string JoinResolved(const std::string& base, std::string_view rest, NameCache* cache,
                         bool& unmatched, bool& ambiguous) {
  std::string result = base;
  if (result.empty() || result.back() != '/') result += '/';
  bool resolving = true;
  std::size_t start = 0;
  // For "a/b" start goes 0, 2, 4 and the loop ends. An empty rest, or one ending in '/', gives an
  // empty part, which is skipped, so a trailing separator is not kept.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string part(rest.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    // "." and ".." are passed on for the host to interpret and do not end the matching.
    if (resolving && part != "." && part != "..") {
      std::string match = MatchInFolder(result, part, cache, unmatched, ambiguous);
      if (match.empty()) {
        // Missing or ambiguous, the folder for the next part is not known, so later parts are
        // added as spelled without a lookup.
        resolving = false;
      } else {
        part = match;
      }
    }
    if (result.back() != '/') result += '/';
    result += part;
  }
  return result;
}

}  // namespace

std::string HostFilesPlatform::CurrentDirectory() {
  char buffer[PATH_MAX];
  // Without a readable current directory, relative names start at the root.
  if (::getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

std::optional<std::string> HostFilesPlatform::DriveRoot(char drive) {
  // The letter must come in upper case, as ResolveHostPath passes it: a 'c' would ask for another
  // variable and miss the fallback below.
  std::optional<std::string> root = GetEnv(std::string("QUIRN_DRIVE_") + drive);
  if (root && !root->empty()) return root;
  if (drive == 'C') return std::string("/");
  return std::nullopt;
}

std::optional<std::string> HostFilesPlatform::HostPath(std::string_view dosName) {
  Lookup lookup;
  // Empty only when the drive has no folder. A missing or ambiguous name still gives a path, which
  // a caller may use to create the file.
  return ResolveHostPath(dosName, lookup);
}

int HostFilesPlatform::ResolveName(std::string_view dosName, std::string& hostPath) {
  Lookup lookup;
  std::optional<std::string> path = ResolveHostPath(dosName, lookup);
  if (!path) return ENOENT;
  // hostPath is left untouched on every error. A part known to be missing is no error here.
  if (lookup.ambiguous) return kErrorAmbiguousName;
  if (lookup.relativeDrive) return kErrorRelativeDrive;
  hostPath = std::move(*path);
  return 0;
}

std::optional<std::string> HostFilesPlatform::ResolveHostPath(std::string_view dosName,
                                                              Lookup& lookup) {
  std::string name(dosName);
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string_view rest = name;
  bool& unmatched = lookup.unmatched;
  bool& ambiguous = lookup.ambiguous;
  // Only a letter makes a drive: "1:X" is taken as a relative name.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    std::optional<std::string> root =
        DriveRoot(static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    if (!root) return std::nullopt;
    lookup.relativeDrive = root->empty() || root->front() != '/';
    rest.remove_prefix(2);
    return JoinResolved(*root, rest, nameCache_, unmatched, ambiguous);
  }
  if (!name.empty() && name[0] == '/') {
    return JoinResolved("/", rest, nameCache_, unmatched, ambiguous);
  }
  if (nameCache_ == nullptr) {
    return JoinResolved(CurrentDirectory(), rest, nullptr, unmatched, ambiguous);
  }
  // Read once for the life of the cache, so a later change of directory is not seen through it.
  if (nameCache_->currentDirectory.empty()) nameCache_->currentDirectory = CurrentDirectory();
  return JoinResolved(nameCache_->currentDirectory, rest, nameCache_, unmatched, ambiguous);
}

int HostFilesPlatform::FileAttributes(std::string_view dosName, std::uint8_t& attributes) {
  attributes = 0;
  Lookup lookup;
  std::optional<std::string> path = ResolveHostPath(dosName, lookup);
  // The cache already knows a part is missing, so no stat is needed.
  if (!path || lookup.unmatched) return ENOENT;
  if (lookup.ambiguous) return kErrorAmbiguousName;
  int error = 0;
  // An error found earlier is answered from the cache just like attributes.
  if (nameCache_ != nullptr && FindCachedAttributes(*nameCache_, *path, error, attributes))
    return error;
  struct stat st;
  // Follows links, so a link has the attributes of its target, and one that leads nowhere gives an
  // error.
  if (::stat(path->c_str(), &st) < 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    attributes = kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attributes = kAttrArchive;
    if (IsReadOnly(st, *path)) attributes |= kAttrReadOnly;
  } else {
    attributes = kAttrSystem;  // devices, pipes, sockets: never a plain file
  }
  if (nameCache_ != nullptr) KeepCachedAttributes(*nameCache_, *path, error, attributes);
  return error;
}

OutputNameRisk HostFilesPlatform::CheckOutputName(std::string_view dosName, FileHandle input) {
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return OutputNameRisk::kNone;
  if (IsForeignLink(*path)) return OutputNameRisk::kForeignLink;
  struct stat output, source;
  // Device and inode together identify the file, so a hard link or another spelling is recognised
  // too. An output that does not exist yet cannot be the input.
  if (input != kNoFile && ::stat(path->c_str(), &output) == 0 && ::fstat(input, &source) == 0 &&
      output.st_dev == source.st_dev && output.st_ino == source.st_ino) {
    return OutputNameRisk::kIsTheInput;
  }
  return OutputNameRisk::kNone;
}

bool HostFilesPlatform::SameFile(std::string_view dosName, std::string_view otherDosName) {
  std::optional<std::string> path = HostPath(dosName);
  std::optional<std::string> otherPath = HostPath(otherDosName);
  struct stat one, other;
  // Both files must exist: two equal names of a missing file give false.
  return path && otherPath && ::stat(path->c_str(), &one) == 0 &&
         ::stat(otherPath->c_str(), &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

int HostFilesPlatform::PermissionBits(std::string_view dosName, unsigned& bits) {
  bits = 0;
  std::optional<std::string> path = HostPath(dosName);
  if (!path) return ENOENT;
  struct stat st;
  if (::stat(path->c_str(), &st) < 0) return errno;
  // Keeps the set-ID and sticky bits along with the nine permission bits.
  bits = st.st_mode & 07777;
  return 0;
}

}  // namespace quirn
