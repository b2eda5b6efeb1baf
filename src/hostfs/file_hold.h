// Files held for the length of one operation: an open file that closes
// itself, and a replace that is abandoned unless it is committed. With them
// no early return leaves a file open or a temporary file behind.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quirn {

// An open file, closed when its holder goes. Close says whether the close
// itself failed, for the callers whose data depends on it.
class OwnedFile {
 public:
  explicit OwnedFile(Platform& platform) : platform_(&platform) {}
  ~OwnedFile() { Close(); }
  OwnedFile(OwnedFile&& other) noexcept;
  OwnedFile& operator=(OwnedFile&& other) noexcept;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  // 0 or the host's error code, as Platform::OpenExisting and CreateFile;
  // a file held before is closed first.
  int OpenExisting(std::string_view dosName);
  int OpenForReading(std::string_view dosName);
  int OpenForAppending(std::string_view dosName);
  int OpenOwnLockFile(std::string_view dosFolder, std::string_view name);
  int Create(std::string_view dosName);
  // 0, or the error of the close; 0 when nothing is held.
  int Close();

  bool IsOpen() const { return handle_ != kNoFile; }
  FileHandle Handle() const { return handle_; }

 private:
  Platform* platform_;
  FileHandle handle_ = kNoFile;
};

// Removes what replaces of the file at `hostPath` left beside it when they
// were killed after naming their new file: every replace does so first, and
// a program that finds signs of a killed run without replacing the file
// calls this.
void ClearAbandonedReplaces(const std::string& hostPath);

// A file being written under a temporary name to replace its target whole
// (Platform::BeginReplace): removed when its holder goes, unless Commit
// renamed it over the target.
class PendingReplace {
 public:
  explicit PendingReplace(Platform& platform) : platform_(&platform) {}
  ~PendingReplace() { Abort(); }
  PendingReplace(PendingReplace&& other) noexcept;
  PendingReplace& operator=(PendingReplace&& other) noexcept;
  PendingReplace(const PendingReplace&) = delete;
  PendingReplace& operator=(const PendingReplace&) = delete;

  // 0 or the host's error code; a replace begun before is abandoned first.
  int Begin(std::string_view dosName);
  // 0 when the new file has replaced the target. Either way the replace is
  // over: on an error the new file is already gone and the target untouched.
  int Commit();
  void Abort();

  bool IsActive() const { return active_; }
  FileHandle Handle() const { return job_.handle; }
  // The details, such as the permission bits the new file will get.
  ReplaceJob& Job() { return job_; }

 private:
  Platform* platform_;
  ReplaceJob job_;
  bool active_ = false;
};

}  // namespace quirn
