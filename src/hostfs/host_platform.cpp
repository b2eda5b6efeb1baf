#include "hostfs/host_platform.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "hostfs/pending_files.h"

namespace quirn {

namespace {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

// Run as `ordxfer >&-`, the first file opened would get number 1 and the
// console text would be written into it. /dev/null opened for reading takes
// the number instead: a write to it still fails (EBADF) as on a closed stream.
HostPlatform::HostPlatform() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int taken = ::open("/dev/null", O_RDONLY);  // the lowest free number: fd
    if (taken > 2) ::close(taken);
  }
}

std::uint8_t HostPlatform::ReadKey() {
  WriteErr("no keyboard in this program\n");
  Exit(1);
  std::abort();  // Exit never returns
}

void HostPlatform::Pause(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ClockReading HostPlatform::Now() {
  // Through the C library, so that a test may fix the clock with faketime.
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::optional<std::string> HostPlatform::GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int HostPlatform::WriteOut(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }

int HostPlatform::WriteErr(std::string_view text) { return WriteAll(STDERR_FILENO, text); }

bool HostPlatform::StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool HostPlatform::ReadSecretLine(std::string_view prompt, std::string& line) {
  line.clear();
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal) {
    // Echo goes off before the prompt shows, so nothing typed after it is
    // echoed; what was typed ahead (and echoed) is dropped.
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return false;
    WriteErr(prompt);
  }
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    WriteErr("\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

void HostPlatform::Exit(int code) {
  // std::exit unwinds no stack: a replace still in progress is removed here.
  RemovePendingFiles();
  std::exit(code);
}

}  // namespace quirn
