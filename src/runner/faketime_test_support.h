// libfaketime for tests that start a runquirn whose keepers and jobs may
// outlive it. Loaded alone, the library makes a semaphore and a shared
// memory object for each process tree it finds none for, named by a pid,
// and never removes them; the faketime wrapper removes its own, but not
// while a process it started still runs. A later run that happens on the
// same pid then fails. Here the test makes the pair itself, hands it to
// every process through FAKETIME_SHARED, and removes it at the end.
//
// The library takes that semaphore around every stat() in every process of
// the share. A process killed inside one (a job the keeper kills at its
// time limit, a keeper a test kills) would leave it taken, and every other
// process would then hang in its next stat(). No test needs the exclusion
// (none counts calls to start or stop faking), so the semaphore starts at
// its largest value: no number of such kills can bring it down to zero.
#pragma once

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quirn::testing {

inline constexpr const char* kFaketimeLibrary =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

inline bool HaveFaketimeLibrary() { return ::access(kFaketimeLibrary, R_OK) == 0; }

class FaketimeShare {
 public:
  FaketimeShare()
      : sem_("/quirn_test_sem_" + std::to_string(::getpid())),
        shm_("/quirn_test_shm_" + std::to_string(::getpid())) {
    ::sem_unlink(sem_.c_str());
    ::shm_unlink(shm_.c_str());
    sem_t* sem = ::sem_open(sem_.c_str(), O_CREAT | O_EXCL, 0600, SEM_VALUE_MAX);
    const int fd = ::shm_open(shm_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ready_ = sem != SEM_FAILED && fd >= 0 && ::ftruncate(fd, sizeof(std::uint64_t)) == 0;
    if (sem != SEM_FAILED) ::sem_close(sem);
    if (fd >= 0) ::close(fd);
  }
  ~FaketimeShare() {
    ::sem_unlink(sem_.c_str());
    ::shm_unlink(shm_.c_str());
  }
  FaketimeShare(const FaketimeShare&) = delete;
  FaketimeShare& operator=(const FaketimeShare&) = delete;

  bool Ready() const { return ready_; }
  // The environment that sets the clock: `faketime` as libfaketime's
  // FAKETIME takes it ("@2026-12-27 02:00:30" starts the clock there,
  // without "@" it stands still).
  std::vector<std::pair<std::string, std::string>> Environment(
      const std::string& faketime, const std::string& preload = "") const {
    return {{"LD_PRELOAD",
             preload.empty() ? std::string(kFaketimeLibrary) : preload + ":" + kFaketimeLibrary},
            {"FAKETIME", faketime},
            {"FAKETIME_SHARED", sem_ + " " + shm_}};
  }

 private:
  std::string sem_;
  std::string shm_;
  bool ready_ = false;
};

}  // namespace quirn::testing
