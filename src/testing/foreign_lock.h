// Another user of the machine holding an flock on a file or a folder, as
// anyone who may open it could: flock(1) run as that user (root only).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace quirn::testing {

class PreparedProcess;

inline constexpr uid_t kNobody = 65534;

class ForeignLock {
 public:
  // Starts `flock -x path sleep` as `user`; Held says when it has the lock.
  explicit ForeignLock(const std::string& path, uid_t user = kNobody);
  // The holder and its sleep are killed: the lock ends.
  ~ForeignLock();
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  // True once the lock is the holder's, within a hang guard of seconds.
  bool Held();
  void Release();

 private:
  std::string path_;
  std::unique_ptr<PreparedProcess> process_;
  pid_t pid_ = -1;
};

}  // namespace quirn::testing
