// For tests that run a built program as a process on real files: its
// arguments, working folder, environment, standard input and, if asked, a
// frozen clock or a file size limit; its exit code and what it wrote.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quirn::testing {

inline constexpr const char* kFaketime = "/usr/bin/faketime";

bool HaveFaketime();

// The path of the built program `name` in the folder QUIRN_BIN names; a
// failure of the running test when QUIRN_BIN is not set.
std::string QuirnProgram(const std::string& name);
// The folder of the tests' own programs and libraries, beside the programs'
// folder, and the fault-injection library in it.
std::string TestsFolder();
std::string FaultLibrary();

struct ProcessRequest {
  std::string program{};            // a path
  std::vector<std::string> args{};  // after the program's own name
  std::string folder{};             // the working folder; empty: the test's own
  std::string input{};              // all of standard input
  // Over the test's own environment: a variable set, or with nullopt removed.
  // Where a library is preloaded (LD_PRELOAD here, or faketime's), ASAN_OPTIONS
  // gains verify_asan_link_order=0, so that a sanitized program still starts.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
  // When not empty, faketime runs the program with its clock frozen at this
  // time ("1994-01-21 13:05:09").
  std::string frozenTime{};
  // Above 0, writes beyond this many bytes fail with EFBIG, as on a full disk.
  long fileSizeLimit = 0;
  // Above 0, a program still running after this many seconds is killed
  // (SIGKILL) and the result says so: a guard against a hang, not a measure
  // of speed, so it is generous.
  int timeLimitSeconds = 0;
  // When set (the test runs as root), the program runs as this user and
  // group, with no supplementary groups: another user of the machine.
  std::optional<std::pair<uid_t, gid_t>> runAs{};
};

struct ProcessResult {
  int code = -1;  // the exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
  bool timedOut = false;  // killed at the request's time limit
};

// Everything the child needs, built before the fork, so that the child only
// changes folder and limits and calls execve.
class PreparedProcess {
 public:
  explicit PreparedProcess(const ProcessRequest& request);
  PreparedProcess(const PreparedProcess&) = delete;  // argv and envp point into it
  PreparedProcess& operator=(const PreparedProcess&) = delete;

  // In the child: never returns (exit code 126 when the folder cannot be
  // entered, 127 when the program cannot be run). The standard streams are
  // the caller's to set up first.
  [[noreturn]] void Exec() const;

 private:
  std::string path_;
  std::string folder_;
  long fileSizeLimit_ = 0;
  std::optional<std::pair<uid_t, gid_t>> runAs_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Starts the process with its standard streams on /dev/null and returns at
// once: its process id (-1 when fork failed), for the caller to reap.
pid_t StartQuietly(const PreparedProcess& process);

// Runs the request to its end. Standard input, output and error are
// unlinked temporary files, so the working folder holds only what the
// program made and no pipe can fill up or break.
ProcessResult RunProcess(const ProcessRequest& request);

// The exit code of a waitpid status, or 128 + the signal that ended it.
int ExitCodeOf(int status);

}  // namespace quirn::testing
