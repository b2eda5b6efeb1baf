/*
 * Serves programs without a screen or keyboard: clock, environment, standard streams and exit come
 * from the host's own calls, and asking for a key ends the program with code 1. Text goes straight
 * to the file descriptors, unbuffered, so it keeps its order and needs no flush before exit.
 */
#include "platform/host_platform.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace quirn {

namespace {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // A pipe or terminal may take only part of the text; what it took is cut off and the rest is
    // tried again.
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
  // The C library counts years from 1900 and months from 0, so 100 and 0 become 2000 and 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour, local.tm_min, local.tm_sec};
}

std::optional<std::string> HostPlatform::GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // An unset variable gives no value, while one set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int HostPlatform::WriteOut(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }

int HostPlatform::WriteErr(std::string_view text) { return WriteAll(STDERR_FILENO, text); }

bool HostPlatform::StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void HostPlatform::Exit(int code) { std::exit(code); }

}  // namespace quirn
