/*
 * Finds and signals the processes that descend from a given one, going by what /proc says at the
 * moment of reading. Listing takes one pass over /proc into a parent-to-child map and walks it
 * down from the root; checking a single pid climbs the other way, parent by parent. Both read
 * through the same stat parser, and a process that vanishes meanwhile just drops out. A list may
 * be stale once made, so signalling checks each pid again before it sends.
 */
#include "runner/job_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace quirn {

std::optional<ProcessEntry> ParseProcStat(std::string_view text) {
  // "pid (comm) state ppid ...": the name ends at the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || text.find('(') > close) return std::nullopt;
  // For "7 (a) b) S 12 5" this leaves " S 12 5": the state is at index 1 and the parent's digits
  // start at index 3, giving 12.
  std::string_view rest = text.substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  ProcessEntry entry;
  entry.zombie = rest[1] == 'Z' || rest[1] == 'X' || rest[1] == 'x';
  rest.remove_prefix(3);
  long parent = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    parent = parent * 10 + (rest[digits] - '0');
    // Checked at each digit, so that the sum cannot overflow and the result fits a pid_t.
    if (parent > 1L << 30) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || (digits < rest.size() && rest[digits] != ' ')) return std::nullopt;
  entry.parent = static_cast<pid_t>(parent);
  return entry;
}

namespace {

std::optional<ProcessEntry> ReadEntry(int procFolder, const char* name) {
  const std::string path = std::string(name) + "/stat";
  const int fd = ::openat(procFolder, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t got;
  do {
    // One read is enough: the state and the parent stand near the front, so a cut tail does no
    // harm.
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  return ParseProcStat({buffer, static_cast<std::size_t>(got)});
}

}  // namespace

std::vector<pid_t> ProcessesBelow(pid_t root) {
  std::multimap<pid_t, pid_t> children;  // parent to child
  std::map<pid_t, bool> zombie;
  const int procFolder = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFolder < 0) return {};
  DIR* folder = ::fdopendir(procFolder);
  if (folder == nullptr) {
    ::close(procFolder);
    return {};
  }
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are a number throughout are processes; "self" or "meminfo" are passed over.
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    const std::optional<ProcessEntry> read = ReadEntry(procFolder, entry->d_name);
    if (!read) continue;
    children.emplace(read->parent, static_cast<pid_t>(pid));
    zombie[static_cast<pid_t>(pid)] = read->zombie;
  }
  ::closedir(folder);
  std::vector<pid_t> below;
  std::vector<pid_t> next{root};
  std::set<pid_t> seen{root};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    const auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      // A pid used again while /proc was read could close a loop.
      if (!seen.insert(it->second).second) continue;
      // A zombie is not listed, but the walk still goes on to its children.
      if (!zombie[it->second]) below.push_back(it->second);
      next.push_back(it->second);
    }
  }
  return below;
}

bool IsBelow(pid_t pid, pid_t root) {
  const int procFolder = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFolder < 0) return false;
  bool below = false;
  // A chain longer than any real one is no chain.
  for (int depth = 0; depth < 4096 && pid > 1; ++depth) {
    const std::optional<ProcessEntry> entry = ReadEntry(procFolder, std::to_string(pid).c_str());
    if (!entry) break;
    if (entry->parent == root) {
      below = true;
      break;
    }
    pid = entry->parent;
  }
  ::close(procFolder);
  return below;
}

int SignalEach(const std::vector<pid_t>& processes, pid_t root, int signal) {
  int sent = 0;
  for (const pid_t pid : processes) {
    const int held = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (held < 0) {
      // A kernel without pidfds: the plain signal, with its small window.
      if (errno == ENOSYS) sent += IsBelow(pid, root) && ::kill(pid, signal) == 0;
      continue;
    }
    // If the pid changed hands before the open, the climb turns the stranger away; if its process
    // ends after it, the send fails and is not counted.
    if (IsBelow(pid, root) && ::syscall(SYS_pidfd_send_signal, held, signal, nullptr, 0) == 0) {
      ++sent;
    }
    ::close(held);
  }
  return sent;
}

}  // namespace quirn
