/*
 * Stores the runner's state files, reads them back and checks what it reads, so that damaged
 * content is dropped instead of acted on. Refusals, planned starts and job marks share one way in
 * and out: ReplaceStateFile writes, ReadStateFile reads. For refusals one RefusalTelling passes
 * through a scan: the clock is set and LoadToldRefusals called before the first TellRefusal, and
 * SaveToldRefusals comes last. A job's mark moves from starting through started to ended under one
 * start token, while a separate descriptor carries one line that ParseStartReport understands.
 */
#include "runner/run_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quirn {

namespace {

// Loading compares this header byte for byte, so a changed text makes existing files count as
// damaged.
constexpr std::string_view kToldHeader = "runquirn refusals told 1\n";
constexpr std::string_view kStartsHeader = "runquirn starts 1\n";

int WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that takes nothing and reports no error would otherwise keep the loop going forever.
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty parts are kept: "a\n" split on a newline gives "a" and "". The parts point into the
// caller's text, which must outlive them.
std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool ParseNumber(std::string_view text, long long& value) {
  // Eighteen characters, a minus sign included, stay below 10^18, so the sum cannot overflow a
  // long long. On failure `value` is left as it was.
  if (text.empty() || text.size() > 18) return false;
  long long v = 0;
  bool negative = false;
  if (text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
    if (text.empty()) return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

// A name of RUNS as the runner makes them: no separator, no blank.
bool PlainName(std::string_view name) {
  // "." and ".." would name a folder instead of a file, and a blank or tab would shift the fields
  // that SplitOn cuts from a mark or a start line.
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c != '/' && c != '\t' && c != '\n' && c != ' ' && c != '\0';
  });
}

std::uint64_t RefusalKey(std::size_t number, const JobRecord& record, std::string_view reason) {
  std::uint64_t hash = RecordHash(record);
  const std::string numberText = std::to_string(number);
  hash = HashBytes(numberText, hash);
  // The zero byte parts number from reason: without it, number 1 with reason "2x" and number 12
  // with reason "x" would feed the same bytes. The explicit length is needed because the literal
  // alone would give an empty view.
  hash = HashBytes(std::string_view("\0", 1), hash);
  return HashBytes(reason, hash);
}

}  // namespace

int ReplaceStateFile(const std::string& path, std::string_view bytes) {
  // mkostemp fills in the six X in place. The new file lies beside the old one because rename
  // cannot cross file systems.
  std::string temporary = path + ".new-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = WriteAllBytes(fd, bytes);
  // The flush comes before the rename; otherwise a power loss could leave the final name on a file
  // whose bytes never reached the disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename changes the folder, not the file, so the folder needs its own flush for the new
  // name to last.
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  if (::fsync(folder) != 0) error = errno;
  ::close(folder);
  return error;
}

void SweepStateLeftovers(const std::string& folder) {
  constexpr std::string_view kTag = ".new-";
  constexpr time_t kOldSeconds = 600;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const std::size_t at = name.rfind(kTag);
    // Matches only a tag followed by exactly the six characters mkostemp chose, as in
    // "starts.list.new-a1B2c3"; other files in the folder are left alone.
    if (at == std::string_view::npos || name.size() != at + kTag.size() + 6) continue;
    struct stat st {};
    // A symbolic link is judged as itself and then fails the regular-file test, so its target's
    // age plays no part.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && now - st.st_mtime > kOldSeconds) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

bool ReadStateFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // errno from the failed open must reach the caller: LoadStartEntries uses it to tell a missing
  // file from an unreadable one.
  if (fd < 0) return false;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Passing one result as the next seed hashes the pieces as if they were joined, which RefusalKey
// relies on. Stored keys depend on this arithmetic, so changing it makes them stop matching.
std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed) {
  std::uint64_t hash = seed;
  // Unsigned, because a sign-extended byte of 0x80 or more would also flip the upper bits of the
  // hash.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::uint64_t RecordHash(const JobRecord& record) {
  // Hashes the object's memory, any padding included, so a new layout of JobRecord gives new
  // hashes for the same job.
  return HashBytes({reinterpret_cast<const char*>(&record), sizeof record});
}

// ---- Refusals told --------------------------------------------------------

void LoadToldRefusals(const std::string& path, RefusalTelling& telling) {
  telling.before.clear();
  std::string bytes;
  if (!ReadStateFile(path, bytes)) return;
  if (!std::string_view(bytes).starts_with(kToldHeader)) {
    telling.changed = true;  // damaged: written afresh
    return;
  }
  std::string_view rest = std::string_view(bytes).substr(kToldHeader.size());
  // An entry is 8 bytes of key, then 8 of time, in the machine's own byte order, as
  // SaveToldRefusals appends them. A rest of 40 bytes leaves 8 over, and the whole file is
  // dropped.
  constexpr std::size_t kEntry = 16;
  if (rest.size() % kEntry != 0) {
    telling.changed = true;
    return;
  }
  telling.before.reserve(rest.size() / kEntry);
  for (std::size_t at = 0; at < rest.size(); at += kEntry) {
    ToldRefusal told;
    std::memcpy(&told.key, rest.data() + at, 8);
    std::memcpy(&told.at, rest.data() + at + 8, 8);
    telling.before.push_back(told);
  }
  // TellRefusal searches by halving, which needs the keys in order.
  if (!std::is_sorted(telling.before.begin(), telling.before.end(),
                      [](const ToldRefusal& a, const ToldRefusal& b) { return a.key < b.key; })) {
    std::sort(telling.before.begin(), telling.before.end(),
              [](const ToldRefusal& a, const ToldRefusal& b) { return a.key < b.key; });
    telling.changed = true;
  }
}

bool TellRefusal(RefusalTelling& telling, std::size_t number, const JobRecord& record,
                 std::string_view reason) {
  const std::uint64_t key = RefusalKey(number, record, reason);
  const auto found =
      std::lower_bound(telling.before.begin(), telling.before.end(), key,
                       [](const ToldRefusal& told, std::uint64_t k) { return told.key < k; });
  if (found != telling.before.end() && found->key == key) {
    const std::int64_t since = telling.clock - found->at;
    // A clock set back by more than a day counts as a day gone by too.
    if (since < kRetellSeconds && since > -kRetellSeconds) {
      // The old time is carried over. Storing this scan's time instead would put off the retelling
      // at every scan, and a lasting refusal would never be told again.
      telling.now.push_back(*found);
      return false;
    }
  }
  telling.changed = true;
  telling.now.push_back({key, telling.clock});
  // With 25 refusals due and a limit of 20, the first 20 return true and `more` ends at 5. Those 5
  // were already stored above with this scan's time, so they too wait a day.
  if (telling.lines < kMostRefusalLines) {
    ++telling.lines;
    return true;
  }
  ++telling.more;
  return false;
}

std::string MoreRefusalsLine(const RefusalTelling& telling) {
  if (telling.more == 0) return {};
  return "and " + std::to_string(telling.more) +
         " more records refused: setquirn --check names them";
}

int SaveToldRefusals(const std::string& path, RefusalTelling& telling) {
  // A refusal told before that the scan did not meet again is gone: its
  // record was mended or deleted, and a new refusal of it is told afresh.
  if (telling.now.size() != telling.before.size()) telling.changed = true;
  if (!telling.changed) return 0;
  std::sort(telling.now.begin(), telling.now.end(),
            [](const ToldRefusal& a, const ToldRefusal& b) { return a.key < b.key; });
  std::string bytes(kToldHeader);
  bytes.reserve(kToldHeader.size() + telling.now.size() * 16);
  for (const ToldRefusal& told : telling.now) {
    bytes.append(reinterpret_cast<const char*>(&told.key), 8);
    bytes.append(reinterpret_cast<const char*>(&told.at), 8);
  }
  if (telling.now.empty()) {
    // Nothing told and nothing to remember: no file at all.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  return ReplaceStateFile(path, bytes);
}

// ---- Jobs about to start ----------------------------------------------------

std::string StartEntriesText(const std::vector<StartEntry>& entries) {
  std::string text(kStartsHeader);
  for (const StartEntry& entry : entries) {
    char hash[24];
    // Zero-padded to the 16 digits the parser insists on: 255 becomes 00000000000000ff.
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(entry.recordBefore));
    text += entry.token + "\t" + std::to_string(entry.number) + "\t" + entry.trigger + "\t" +
            entry.runName + "\t" + hash + "\n";
  }
  return text;
}

// A damaged line is skipped and makes the result false, but the good lines around it are still
// kept. Wholly empty text counts as an undamaged, empty list.
bool ParseStartEntries(std::string_view text, std::vector<StartEntry>& entries) {
  entries.clear();
  if (!text.starts_with(kStartsHeader)) return text.empty();
  text.remove_prefix(kStartsHeader.size());
  bool whole = true;
  for (std::string_view line : SplitOn(text, '\n')) {
    // The newline that ends the last entry leaves an empty part behind it.
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = SplitOn(line, '\t');
    long long number = 0;
    if (fields.size() != 5 || !PlainName(fields[0]) || !ParseNumber(fields[1], number) ||
        number < 1 || !PlainName(fields[3]) || fields[4].size() != 16 ||
        (fields[2] != "schedule" && fields[2] != "late" && fields[2] != "manual")) {
      whole = false;
      continue;
    }
    StartEntry entry;
    entry.token = fields[0];
    // Capped so that the cast to int cannot overflow: 5000000000 becomes 1073741824.
    entry.number = static_cast<int>(std::min<long long>(number, 1 << 30));
    entry.trigger = fields[2];
    entry.runName = fields[3];
    char* end = nullptr;
    const std::string hex(fields[4]);
    entry.recordBefore = std::strtoull(hex.c_str(), &end, 16);
    // strtoull stops at the first character it cannot use, so an early end means the field was not
    // all hexadecimal.
    if (end != hex.c_str() + hex.size()) {
      whole = false;
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return whole;
}

bool LoadStartEntries(const std::string& path, std::vector<StartEntry>& entries) {
  entries.clear();
  std::string bytes;
  // A missing file is a normal empty list, since SaveStartEntries deletes the file when there are
  // no entries.
  if (!ReadStateFile(path, bytes)) return errno == ENOENT;
  return ParseStartEntries(bytes, entries);
}

int SaveStartEntries(const std::string& path, const std::vector<StartEntry>& entries) {
  if (entries.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  return ReplaceStateFile(path, StartEntriesText(entries));
}

std::string NewStartToken(int index) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + "." +
         std::to_string(::getpid()) + "." + std::to_string(index);
}

// ---- A job's mark -------------------------------------------------------------

std::string JobMarkText(const JobMark& mark) {
  switch (mark.phase) {
    case MarkPhase::kNone: return {};
    case MarkPhase::kStarting: return "starting " + mark.token + "\n";
    case MarkPhase::kStarted: return "started " + mark.token + "\n";
    case MarkPhase::kEnded: return "ended " + mark.token + " " + mark.result + "\n";
  }
  return {};
}

JobMark ParseJobMark(std::string_view text) {
  JobMark mark;
  // Without its final newline the text may be cut short, and a shortened token could look whole.
  // Such text yields phase kNone with no token.
  if (!text.ends_with('\n')) return mark;
  text.remove_suffix(1);
  const std::vector<std::string_view> words = SplitOn(text, ' ');
  if (words.size() < 2 || !PlainName(words[1])) return mark;
  if (words[0] == "starting" && words.size() == 2) {
    mark.phase = MarkPhase::kStarting;
  } else if (words[0] == "started" && words.size() == 2) {
    mark.phase = MarkPhase::kStarted;
  } else if (words[0] == "ended" && words.size() >= 3) {
    mark.phase = MarkPhase::kEnded;
    // The result may hold a blank itself, so it is taken as the rest of the line: in "ended t1
    // exit 3" it starts at 5 + 2 + 2 = 9.
    mark.result = text.substr(words[0].size() + words[1].size() + 2);
    // A fresh mark, because phase and result are already set in this one.
    if (ExitCodeOfResult(mark.result) < 0) return JobMark{};
  } else {
    return mark;
  }
  mark.token = words[1];
  return mark;
}

JobMark ReadJobMark(const std::string& path) {
  std::string bytes;
  if (!ReadStateFile(path, bytes)) return {};
  return ParseJobMark(bytes);
}

std::string EndResult(int status, bool timedOut) {
  // Checked ahead of the status, so a timed-out job that died of a signal is kept as "timeout",
  // not as "signal 9".
  if (timedOut) return "timeout";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "exit 255";
}

// "exit 3" gives 3 and "signal 9" gives 137. ParseJobMark also uses the -1 to reject a malformed
// result. ParseNumber accepts a minus sign, hence the lower bounds.
int ExitCodeOfResult(std::string_view result) {
  if (result == "timeout") return 124;
  long long value = 0;
  if (result.starts_with("exit ") && ParseNumber(result.substr(5), value) && value >= 0 &&
      value <= 255) {
    return static_cast<int>(value);
  }
  if (result.starts_with("signal ") && ParseNumber(result.substr(7), value) && value >= 1 &&
      value <= 127) {
    return 128 + static_cast<int>(value);
  }
  return -1;
}

int MarkJobStarting(const JobLaunch& launch) {
  // An empty path means this launch keeps no mark, which counts as success.
  if (launch.markPath.empty()) return 0;
  return ReplaceStateFile(launch.markPath,
                          JobMarkText({MarkPhase::kStarting, launch.startToken, {}}));
}

std::string MarkProblem(int error) {
  return "its mark in RUNS cannot be written: " + std::string(std::strerror(error));
}

// The mark is tried before the report goes out, so whoever reads "started" finds that step already
// done. The report descriptor is closed here, so ReportNotStarted must not follow for the same
// launch. Only the mark's error is returned.
int MarkJobStarted(const JobLaunch& launch) {
  int error = 0;
  if (!launch.markPath.empty()) {
    error = ReplaceStateFile(launch.markPath,
                             JobMarkText({MarkPhase::kStarted, launch.startToken, {}}));
  }
  if (launch.startReport >= 0) {
    // The job runs: whatever became of the mark, the scan must not put its
    // run back.
    WriteAllBytes(launch.startReport, "started\n");
    ::close(launch.startReport);
  }
  return error;
}

int MarkJobEnded(const JobLaunch& launch, int status, bool timedOut) {
  if (launch.markPath.empty()) return 0;
  return ReplaceStateFile(launch.markPath, JobMarkText({MarkPhase::kEnded, launch.startToken,
                                                        EndResult(status, timedOut)}));
}

void ReportNotStarted(const JobLaunch& launch, std::string_view reason) {
  if (launch.startReport < 0) return;
  std::string line = "not started ";
  line += reason;
  // ParseStartReport ends the reason at the first newline, so a reason of several lines is folded
  // into one.
  std::replace(line.begin(), line.end(), '\n', ' ');
  WriteAllBytes(launch.startReport, line + "\n");
}

StartReport ParseStartReport(std::string_view bytes) {
  if (bytes.starts_with("started\n")) return {StartReport::Kind::kStarted, {}};
  if (bytes.starts_with("not started ")) {
    // 12 is the length of "not started " with its blank. A reason without a closing newline is
    // taken to the end of the bytes.
    std::string_view reason = bytes.substr(12);
    if (const std::size_t end = reason.find('\n'); end != std::string_view::npos) {
      reason = reason.substr(0, end);
    }
    return {StartReport::Kind::kNotStarted, std::string(reason)};
  }
  // Empty or cut-off bytes, such as "star", fall through to the default kind, kSilent.
  return {};
}

}  // namespace quirn
