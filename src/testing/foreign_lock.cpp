/*
 * Runs flock(1) as a child under another uid to hold an exclusive lock on a path. The constructor
 * starts it without waiting for the lock, so callers poll through Held before relying on it; pid_
 * above zero marks a child still to be killed and reaped.
 */
#include "testing/foreign_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "testing/process_runner.h"

namespace quirn::testing {

ForeignLock::ForeignLock(const std::string& path, uid_t user)
    : path_(path),
      process_(std::make_unique<PreparedProcess>(
          ProcessRequest{.program = "/usr/bin/flock",
                         // -o: the sleep does not hold the lock, so killing flock ends it.
                         .args = {"-x", "-o", path, "sleep", "120"},
                         .runAs = std::pair<uid_t, gid_t>{user, user}})) {
  pid_ = StartQuietly(*process_);
}

ForeignLock::~ForeignLock() { Release(); }

void ForeignLock::Release() {
  if (pid_ <= 0) return;
  std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                         "/children");
  // The sleep goes first: once flock is dead its child has a new parent and is no longer listed
  // here.
  for (pid_t child = 0; children >> child;) ::kill(child, SIGKILL);
  ::kill(pid_, SIGKILL);
  // Reaping waits until flock is gone, and its descriptor with it.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool ForeignLock::Held() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A fresh open conflicts with the holder's lock; if the probe gets the lock instead, the close
    // drops it and flock, which blocks, can take it.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (taken) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // it could not start
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quirn::testing
