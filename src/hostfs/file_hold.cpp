/*
 * Pairs a platform pointer with one resource, and with a state that says whether there is anything
 * to release: kNoFile for a file, a false active_ for a replace. Methods that acquire release the
 * old resource first, then pass the call to the platform. A move empties its source, so each
 * resource is released once.
 */
#include "hostfs/file_hold.h"

#include <cerrno>
#include <utility>

namespace quirn {

OwnedFile::OwnedFile(OwnedFile&& other) noexcept
    : platform_(other.platform_), handle_(std::exchange(other.handle_, kNoFile)) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    // Closes through the old platform_, before it is overwritten; the result of this close is
    // dropped.
    Close();
    platform_ = other.platform_;
    handle_ = std::exchange(other.handle_, kNoFile);
  }
  return *this;
}

int OwnedFile::OpenExisting(std::string_view dosName) {
  Close();
  return platform_->OpenExisting(dosName, handle_);
}

int OwnedFile::OpenForReading(std::string_view dosName) {
  Close();
  return platform_->OpenForReading(dosName, handle_);
}

int OwnedFile::OpenForAppending(std::string_view dosName) {
  Close();
  return platform_->OpenForAppending(dosName, handle_);
}

int OwnedFile::OpenOwnLockFile(std::string_view dosFolder, std::string_view name) {
  Close();
  return platform_->OpenOwnLockFile(dosFolder, name, handle_);
}

int OwnedFile::Create(std::string_view dosName) {
  Close();
  return platform_->CreateFile(dosName, handle_);
}

int OwnedFile::Close() {
  if (handle_ == kNoFile) return 0;
  // The handle is given up whatever the close says: a failed close has
  // released it all the same.
  return platform_->CloseFile(std::exchange(handle_, kNoFile));
}

PendingReplace::PendingReplace(PendingReplace&& other) noexcept
    : platform_(other.platform_),
      job_(std::move(other.job_)),
      active_(std::exchange(other.active_, false)) {
  // Moving a job may leave plain members such as its handle in the source, whose Handle() would
  // then still give the file now held here.
  other.job_ = ReplaceJob{};
}

PendingReplace& PendingReplace::operator=(PendingReplace&& other) noexcept {
  if (this != &other) {
    Abort();
    platform_ = other.platform_;
    job_ = std::move(other.job_);
    active_ = std::exchange(other.active_, false);
    other.job_ = ReplaceJob{};
  }
  return *this;
}

int PendingReplace::Begin(std::string_view dosName) {
  Abort();
  int error = platform_->BeginReplace(dosName, job_);
  // After a failed Begin, Commit gives EBADF and Abort does nothing.
  active_ = error == 0;
  return error;
}

int PendingReplace::Commit() {
  if (!active_) return EBADF;
  // Cleared even if the commit fails: CommitReplace has closed the handle by then, and a later
  // Abort could close a reused descriptor.
  active_ = false;
  return platform_->CommitReplace(job_);
}

void PendingReplace::Abort() {
  if (!active_) return;
  active_ = false;
  platform_->AbortReplace(job_);
}

}  // namespace quirn
