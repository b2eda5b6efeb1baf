// What a run that looks up many names keeps of the folders and files it has
// read, so that each folder is read once a run, not once a name: setquirn
// --check looks up the command file of every job, and a schedule may hold
// millions. The run owns the record and lends it to its platform while it
// looks (KeptNameLookups); the platform's lookup rule stays what it is (the
// exact spelling when it is the user's or root's, else the one match without
// regard to case, or of several the one that is the user's or root's), only
// answered from what was read. Bounded: a part that grows too
// large is emptied and read afresh. What changes on disk during the run is
// not seen, as a listing taken at its start would not see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace quirn {

struct NameCache {
  struct Entry {
    std::string key;  // the name, each byte as tolower makes it
    std::string name;
    int ours = -1;  // the user's or root's: 1, another's: 0, not asked yet: -1
  };
  struct Folder {
    std::vector<Entry> entries;  // sorted by key, then by name in byte order
  };
  std::unordered_map<std::string, Folder> folders;
  std::size_t entryCount = 0;  // in all folders
  struct Attributes {
    int error = 0;
    std::uint8_t bits = 0;
  };
  std::unordered_map<std::string, Attributes> attributes;  // by host path
  std::string currentDirectory;                            // empty until asked
  std::uint8_t fold[256] = {};                             // each byte as tolower gives it
  bool foldMade = false;
};

// Beyond these the part is emptied; a folder of more entries than the
// whole bound is never kept and is read at each lookup, as without a cache.
constexpr std::size_t kNameCacheEntries = 65536;
constexpr std::size_t kNameCacheFolders = 1024;
constexpr std::size_t kNameCacheFiles = 4096;

enum class CachedMatch { kFound, kNone, kAmbiguous, kUnknown };
// The entry of `folder` (a host path) matching `name` by the lookup rule,
// from the folder's entries read once: kFound with `match` set, kNone when
// no entry matches, kAmbiguous when several do and not one of them alone is
// the user's or root's, kUnknown when the folder could not be listed (the
// caller then looks as it would without a cache).
CachedMatch MatchInCachedFolder(NameCache& cache, const std::string& folder,
                                const std::string& name, std::string& match);
// The attributes kept for a host path: true and the answer, or false.
bool FindCachedAttributes(const NameCache& cache, const std::string& path, int& error,
                          std::uint8_t& bits);
void KeepCachedAttributes(NameCache& cache, const std::string& path, int error, std::uint8_t bits);

// Lends `cache` to the platform from its making to its end.
class KeptNameLookups {
 public:
  KeptNameLookups(Platform& platform, NameCache& cache) : platform_(platform) {
    platform_.KeepNameLookups(&cache);
  }
  ~KeptNameLookups() { platform_.KeepNameLookups(nullptr); }
  KeptNameLookups(const KeptNameLookups&) = delete;
  KeptNameLookups& operator=(const KeptNameLookups&) = delete;

 private:
  Platform& platform_;
};

}  // namespace quirn
