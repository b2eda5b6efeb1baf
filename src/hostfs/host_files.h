// hostfs/: the host's files. Here the files under DOS names, for every platform that runs on this
// host's file system: '\' and '/' both separate folders, a drive X: maps to
// $QUIRN_DRIVE_X (C: to / without it), and a name whose exact spelling is
// missing (or another user's) is matched folder by folder without regard to
// case, where another user's entry never wins over the user's or root's and
// a name left with several matches is ambiguous. A file is
// replaced whole (file_replace.cpp): complete under no name or a temporary
// one before it takes the target's name in one rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quirn {

class HostFilesPlatform : public Platform {
 public:
  std::string CurrentDirectory() override;

  // host_files.cpp
  int OpenExisting(std::string_view dosName, FileHandle& handle) override;
  int OpenForReading(std::string_view dosName, FileHandle& handle) override;
  int OpenForAppending(std::string_view dosName, FileHandle& handle) override;
  int LockFile(FileHandle handle) override;
  int TryLockFile(FileHandle handle) override;
  int OpenOwnLockFile(std::string_view dosFolder, std::string_view name,
                      FileHandle& handle) override;
  int CreateFile(std::string_view dosName, FileHandle& handle) override;
  long ReadFile(FileHandle handle, void* buffer, std::size_t count) override;
  long WriteFile(FileHandle handle, const void* buffer, std::size_t count) override;
  int FileSize(FileHandle handle, std::int64_t& size) override;
  int SeekFile(FileHandle handle, std::int64_t offset) override;
  int TruncateFile(FileHandle handle, std::int64_t size) override;
  int SyncFile(FileHandle handle) override;
  int CloseFile(FileHandle handle) override;

  // host_names.cpp
  int FileAttributes(std::string_view dosName, std::uint8_t& attributes) override;
  OutputNameRisk CheckOutputName(std::string_view dosName, FileHandle input) override;
  bool SameFile(std::string_view dosName, std::string_view otherDosName) override;
  int PermissionBits(std::string_view dosName, unsigned& bits) override;
  std::optional<std::string> HostPath(std::string_view dosName) override;
  int ResolveName(std::string_view dosName, std::string& hostPath) override;
  std::optional<std::string> DriveRoot(char drive) override;
  void KeepNameLookups(NameCache* cache) override { nameCache_ = cache; }

  // file_replace.cpp
  int BeginReplace(std::string_view dosName, ReplaceJob& job) override;
  int CommitReplace(ReplaceJob& job) override;
  void AbortReplace(ReplaceJob& job) override;
  int OpenUnnamedFile(const std::string& folder, FileHandle& handle) override;

 private:
  struct Lookup {
    // A folder read before in the run holds no entry for a part of the
    // name: the name is then known to be missing.
    bool unmatched = false;
    bool ambiguous = false;      // a part matches more than one entry
    bool relativeDrive = false;  // its drive's folder is no absolute path
  };
  // With a part that is ambiguous or missing, the rest as it stands.
  std::optional<std::string> ResolveHostPath(std::string_view dosName, Lookup& lookup);
  NameCache* nameCache_ = nullptr;
};

}  // namespace quirn
