#include "hostfs/name_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace quirn {

namespace {

// The same folding as the lookup without a cache, a byte at a time, from a
// table made when the cache is first used.
std::string KeyOf(const NameCache& cache, std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(cache.fold[static_cast<unsigned char>(c)]);
  return key;
}

void MakeFold(NameCache& cache) {
  if (cache.foldMade) return;
  for (int c = 0; c < 256; ++c) cache.fold[c] = static_cast<std::uint8_t>(std::tolower(c));
  cache.foldMade = true;
}

bool EntryLess(const NameCache::Entry& a, const NameCache::Entry& b) {
  return a.key != b.key ? a.key < b.key : a.name < b.name;
}

// "/a/b/" and "/a/b" are one folder.
std::string FolderKey(const std::string& folder) {
  std::string key = folder.empty() ? std::string("/") : folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Reads the folder's entries; false when it cannot be listed for a reason
// that a lookup by name might not share (no read permission, no handles
// left) or when it is larger than the cache may hold.
bool ReadFolder(const NameCache& cache, const std::string& folder, NameCache::Folder& listing) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // Nothing there, or no folder: no name in it can be found either.
    return errno == ENOENT || errno == ENOTDIR;
  }
  bool kept = true;
  while (dirent* entry = ::readdir(dir)) {
    if (listing.entries.size() >= kNameCacheEntries) {
      kept = false;
      break;
    }
    std::string name = entry->d_name;
    listing.entries.push_back({KeyOf(cache, name), std::move(name)});
  }
  ::closedir(dir);
  if (!kept) return false;
  std::sort(listing.entries.begin(), listing.entries.end(), EntryLess);
  return true;
}

}  // namespace

CachedMatch MatchInCachedFolder(NameCache& cache, const std::string& folder,
                                const std::string& name, std::string& match) {
  MakeFold(cache);
  const std::string key = FolderKey(folder);
  auto found = cache.folders.find(key);
  if (found == cache.folders.end()) {
    NameCache::Folder listing;
    if (!ReadFolder(cache, key, listing)) return CachedMatch::kUnknown;
    if (cache.folders.size() >= kNameCacheFolders ||
        cache.entryCount + listing.entries.size() > kNameCacheEntries) {
      cache.folders.clear();
      cache.entryCount = 0;
    }
    cache.entryCount += listing.entries.size();
    found = cache.folders.emplace(key, std::move(listing)).first;
  }
  std::vector<NameCache::Entry>& entries = found->second.entries;
  const std::string nameKey = KeyOf(cache, name);
  auto first =
      std::lower_bound(entries.begin(), entries.end(), nameKey,
                       [](const NameCache::Entry& e, const std::string& k) { return e.key < k; });
  if (first == entries.end() || first->key != nameKey) return CachedMatch::kNone;
  // The entries of one key lie together, the least in byte order first.
  auto last = first;
  while (last != entries.end() && last->key == nameKey) ++last;
  auto ours = [&](NameCache::Entry& e) {
    if (e.ours < 0) {
      struct stat st;
      const std::string path = key == "/" ? "/" + e.name : key + "/" + e.name;
      e.ours = ::lstat(path.c_str(), &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0);
    }
    return e.ours == 1;
  };
  for (auto e = first; e != last; ++e) {
    if (e->name == name && (last - first == 1 || ours(*e))) {
      match = name;
      return CachedMatch::kFound;
    }
  }
  if (last - first == 1) {
    match = first->name;
    return CachedMatch::kFound;
  }
  int count = 0;
  for (auto e = first; e != last; ++e) {
    if (ours(*e)) {
      match = e->name;
      ++count;
    }
  }
  if (count == 1) return CachedMatch::kFound;
  match.clear();
  return CachedMatch::kAmbiguous;
}

bool FindCachedAttributes(const NameCache& cache, const std::string& path, int& error,
                          std::uint8_t& bits) {
  auto found = cache.attributes.find(path);
  if (found == cache.attributes.end()) return false;
  error = found->second.error;
  bits = found->second.bits;
  return true;
}

void KeepCachedAttributes(NameCache& cache, const std::string& path, int error, std::uint8_t bits) {
  if (cache.attributes.size() >= kNameCacheFiles) cache.attributes.clear();
  cache.attributes[path] = {error, bits};
}

}  // namespace quirn
