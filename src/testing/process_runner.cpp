/*
 * Turns a request into a child process and collects its result. The argument and environment
 * arrays are built before the fork; the child then only arranges its streams, applies user, folder
 * and size limit, and executes. RunProcess waits, optionally against a deadline, and reads the
 * output files back after the child has ended. StartQuietly uses the same preparation but leaves
 * the waiting to its caller.
 */
#include "testing/process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace quirn::testing {

namespace {

// An unlinked temporary file, closed on exec: only the descriptor that dup2
// gives the child stays open in the program.
int TemporaryFile() {
  std::string path = (std::filesystem::temp_directory_path() / "quirn-process-XXXXXX").string();
  // mkostemp replaces the X's inside path itself, so the unlink below removes the file actually
  // created.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ReadFromStart(int fd) {
  std::string text;
  char buffer[4096];
  // The child shares this descriptor's file offset and leaves it wherever its writing stopped;
  // pread with an own offset starts at byte 0 regardless.
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// In the child: `fd` becomes standard stream `target`, open across exec.
void MoveTo(int fd, int target) {
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared by hand.
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

bool Overridden(const ProcessRequest& request, const char* entry) {
  for (const auto& [name, value] : request.environment) {
    // The '=' must follow the name directly: PATH matches "PATH=/bin" but not "PATHS=/bin".
    if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
      return true;
  }
  return false;
}

// Whether the child `pid` ends within `seconds`; if not, it is killed. Either
// way it is left to be reaped.
bool EndsWithin(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    // WNOWAIT keeps the ended child's status for the caller's waitpid. With WNOHANG, waitid also
    // returns 0 while the child still runs, so si_pid, zeroed beforehand, tells the two apart.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  return false;
}

}  // namespace

bool HaveFaketime() { return ::access(kFaketime, X_OK) == 0; }

std::string QuirnProgram(const std::string& name) {
  const char* bin = std::getenv("QUIRN_BIN");
  if (bin == nullptr || *bin == '\0') {
    ADD_FAILURE() << "QUIRN_BIN names the folder of the built programs";
    return "QUIRN_BIN-is-not-set/" + name;
  }
  return std::string(bin) + "/" + name;
}

std::string TestsFolder() {
  // With QUIRN_BIN=/b/bin, "/b/bin/x" loses two components and becomes /b/tests.
  return (std::filesystem::path(QuirnProgram("x")).parent_path().parent_path() / "tests").string();
}

std::string FaultLibrary() { return TestsFolder() + "/libquirn_fault_inject.so"; }

int ExitCodeOf(int status) {
  // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

PreparedProcess::PreparedProcess(const ProcessRequest& request)
    : path_(request.program),
      folder_(request.folder),
      fileSizeLimit_(request.fileSizeLimit),
      runAs_(request.runAs) {
  args_.push_back(request.program);
  if (!request.frozenTime.empty()) {
    path_ = kFaketime;
    args_ = {kFaketime, "-f", request.frozenTime, request.program};
  }
  args_.insert(args_.end(), request.args.begin(), request.args.end());

  // A sanitized build must accept a library loaded ahead of its own runtime:
  // faketime's, or one the request preloads.
  const bool preloads = !request.frozenTime.empty() || Overridden(request, "LD_PRELOAD=");
  std::string asanOptions = "verify_asan_link_order=0";
  for (char** e = environ; *e != nullptr; ++e) {
    if (Overridden(request, *e)) continue;
    if (preloads && std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
      // Existing options stay in front, as in "detect_leaks=0:verify_asan_link_order=0". The
      // joined text is added once after both loops, so the child sees a single ASAN_OPTIONS.
      asanOptions = std::string(*e + 13) + ":" + asanOptions;
      continue;
    }
    env_.push_back(*e);
  }
  for (const auto& [name, value] : request.environment) {
    if (!value) continue;
    if (preloads && name == "ASAN_OPTIONS") {
      asanOptions = *value + ":" + asanOptions;
    } else {
      env_.push_back(name + "=" + *value);
    }
  }
  if (preloads) env_.push_back("ASAN_OPTIONS=" + asanOptions);

  // Pointers are taken only once args_ and env_ are complete: a growing vector may move its
  // strings and leave them dangling.
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void PreparedProcess::Exec() const {
  // The user changes last, since giving up root also gives up the right to set groups.
  if (runAs_ && (::setgroups(0, nullptr) != 0 || ::setgid(runAs_->second) != 0 ||
                 ::setuid(runAs_->first) != 0)) {
    ::_exit(126);
  }
  if (!folder_.empty() && ::chdir(folder_.c_str()) != 0) ::_exit(126);
  if (fileSizeLimit_ > 0) {
    rlimit limit{static_cast<rlim_t>(fileSizeLimit_), static_cast<rlim_t>(fileSizeLimit_)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // An ignored signal stays ignored across execve.
    std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
  }
  ::execve(path_.c_str(), argv_.data(), envp_.data());
  ::_exit(127);
}

pid_t StartQuietly(const PreparedProcess& process) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    // If /dev/null itself opened as 0, 1 or 2, it is one of the streams and must stay open.
    if (null > STDERR_FILENO) ::close(null);  // the program gets its streams, no more
    process.Exec();
  }
  return child;
}

ProcessResult RunProcess(const ProcessRequest& request) {
  ProcessResult result;
  const PreparedProcess process(request);
  const int in = TemporaryFile();
  const int out = TemporaryFile();
  const int err = TemporaryFile();
  // Writing leaves the shared offset at the end; without the rewind the program would read end of
  // file at once.
  if (in < 0 || out < 0 || err < 0 || !WriteAll(in, request.input) ||
      ::lseek(in, 0, SEEK_SET) != 0) {
    ADD_FAILURE() << "no temporary file for the standard streams: " << std::strerror(errno);
  } else {
    pid_t pid = ::fork();
    if (pid == 0) {
      MoveTo(in, STDIN_FILENO);
      MoveTo(out, STDOUT_FILENO);
      MoveTo(err, STDERR_FILENO);
      process.Exec();
    }
    int status = 0;
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
    } else {
      if (request.timeLimitSeconds > 0)
        result.timedOut = !EndsWithin(pid, request.timeLimitSeconds);
      // Reaps the child in every case; after a timeout the status is normally SIGKILL's, giving
      // code 137.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.code = ExitCodeOf(status);
      result.out = ReadFromStart(out);
      result.err = ReadFromStart(err);
    }
  }
  for (int fd : {in, out, err}) {
    if (fd >= 0) ::close(fd);
  }
  return result;
}

}  // namespace quirn::testing
