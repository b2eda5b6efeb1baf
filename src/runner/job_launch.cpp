#include "runner/job_launch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runner/job_process.h"
#include "runner/keeper.h"
#include "runner/notices.h"
#include "runner/run_log.h"
#include "runner/run_state.h"
#include "runner/runner.h"

namespace quirn {

// The keeper's copy of the lock has a fixed number, so that every other
// handle the scan had can be closed in one call.
constexpr int kKeeperLock = kJobLockHandle;
// And its end of the scan's start report.
constexpr int kKeeperReport = kJobLockHandle + 1;

// A start that failed, into the scan's lines or the log.
void LogNotStarted(Platform& platform, const JobLaunch& launch, RunLog* scanLog,
                   const std::string& text) {
  if (scanLog != nullptr) {
    AddRunLine(*scanLog, LocalWallClock(std::time(nullptr)), text);
    return;
  }
  RunLog log{&platform, launch.logPath, {}};
  LogNow(log, text);
}

bool StartKeeper(Platform& platform, const JobLaunch& launch, RunLog* scanLog) {
  const pid_t middle = ::fork();
  if (middle < 0) {
    const std::string why = std::strerror(errno);
    LogNotStarted(platform, launch, scanLog, JobName(launch) + " not started: " + why);
    RecordJobNotStarted(platform, launch, why, JobName(launch) + " not started: " + why);
    return false;
  }
  if (middle == 0) {
    // Out of the scan's session, so that nothing sent to the scan's group
    // or terminal reaches the keeper; without the scan's streams, so that a
    // reader of the scan's output sees its end when the scan ends; and with
    // no other handle of the scan's, the schedule's lock above all.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    }
    const int report = launch.startReport >= 0 ? ::fcntl(launch.startReport, F_DUPFD, 10) : -1;
    // The command and its folder out of the way of the fixed numbers first.
    const int command = ::fcntl(launch.commandHandle, F_DUPFD_CLOEXEC, 10);
    const int folder = ::fcntl(launch.folderHandle, F_DUPFD_CLOEXEC, 10);
    if (launch.lockHandle != kKeeperLock) ::dup2(launch.lockHandle, kKeeperLock);
    ::fcntl(kKeeperLock, F_SETFD, FD_CLOEXEC);
    JobLaunch kept = launch;
    kept.startReport = -1;
    if (report >= 0 && ::dup2(report, kKeeperReport) == kKeeperReport) {
      ::fcntl(kKeeperReport, F_SETFD, FD_CLOEXEC);
      kept.startReport = kKeeperReport;
    } else {
      ::close(kKeeperReport);  // whatever the scan had there, not the keeper's
    }
    if (command < 0 || folder < 0 || ::dup3(command, kJobCommandHandle, O_CLOEXEC) < 0 ||
        ::dup3(folder, kJobFolderHandle, O_CLOEXEC) < 0) {
      ::_exit(1);
    }
    ::close_range(kJobFolderHandle + 1, ~0U, 0);
    ::signal(SIGHUP, SIG_IGN);
    const pid_t keeper = ::fork();
    if (keeper == 0) Keep(platform, kept);
    ::_exit(keeper < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    LogNotStarted(platform, launch, scanLog, JobName(launch) + " not started: no keeper process");
    RecordJobNotStarted(platform, launch, "no keeper process",
                        JobName(launch) + " not started: no keeper process");
    return false;
  }
  return true;
}

namespace {

// The job's lock is a flock, which the job inherits, and, on the same open
// file, an open file description lock over the whole file. The second can
// be tested without taking anything (F_OFD_GETLK), which a flock cannot.
struct flock WholeFile(short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  return whole;
}

}  // namespace

bool JobLockHeld(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock probe = WholeFile(F_WRLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

int TakeJobLock(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -2;
  int error = 0;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  struct flock whole = WholeFile(F_WRLCK);
  if (error == 0 && ::fcntl(fd, F_OFD_SETLK, &whole) != 0) error = errno;
  if (error == EACCES || error == EAGAIN) error = EWOULDBLOCK;
  if (error == 0 && ::ftruncate(fd, 0) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return error == EWOULDBLOCK ? -1 : -2;
  }
  return fd;
}

void WaitForKeeper(const std::string& lockPath) {
  // Looked at, not waited on with a lock: a lock taken the moment the job
  // ends would turn a scan starting its next run away.
  while (JobLockHeld(lockPath)) ::usleep(20000);
}

}  // namespace quirn
