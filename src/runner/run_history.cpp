/*
 * Keeps the ends of runs as one JSON object a line, reads them back newest first, and handles a
 * job's numbered older outputs and the lock file that shows it running. AppendRunEnd writes what
 * HistoryLine builds and renames a full history to the older name; ReadHistoryBackwards goes
 * through both files and gives what ParseHistoryLine accepts to a visitor, as LastHistoryEntries
 * uses it. HistoryLine and ReadField must agree on the field names, and MarkJobRunning and
 * ReadJobRunning on the lock file's text and record lock.
 */
#include "runner/run_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "schedule/schedule_text.h"

namespace quirn {

namespace {

// ---- Writing -----------------------------------------------------------------

// The length of the UTF-8 sequence at `at`, or 0 when it is none.
void PutOptionalInt(std::string& out, const std::optional<int>& value) {
  out += value ? std::to_string(*value) : "null";
}

// ---- Reading -------------------------------------------------------------------

// A reader of one flat JSON object: strings, numbers, true, false, null.
struct JsonCursor {
  std::string_view text;
  // Never goes past text.size(): the readers test before they step. TakeWord and ReadString count
  // on it, as substr throws for a start beyond the end.
  std::size_t at = 0;
  bool bad = false;

  void SkipBlanks() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
      ++at;
    }
  }
  bool Take(char c) {
    SkipBlanks();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // Matches the letters without looking at what follows. Of "nullx" it takes "null", and the line
  // is then refused at the "x", where a comma or a brace has to come. On a mismatch only blanks
  // are passed over.
  bool TakeWord(std::string_view word) {
    SkipBlanks();
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }
};

// Either case of letter is taken; -1 says the character is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Code points below 0x80, 0x800 and 0x10000 take one, two and three bytes, the rest four. For
// example 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void PutUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The length is tested first, so the loop cannot run off the text. After a bad digit the cursor
// stays partway, which is harmless because the callers give up the whole line.
bool ReadHex4(JsonCursor& in, unsigned long& code) {
  if (in.at + 4 > in.text.size()) return false;
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(in.text[in.at++]);
    if (digit < 0) return false;
    code = code * 16 + static_cast<unsigned long>(digit);
  }
  return true;
}

// Returns the string with its escapes resolved and the cursor behind the closing quote. Nothing
// comes back for a missing quote, an unknown escape or text that ends too early, which is how a
// torn line is noticed.
std::optional<std::string> ReadString(JsonCursor& in) {
  if (!in.Take('"')) return std::nullopt;
  std::string out;
  while (in.at < in.text.size()) {
    const char c = in.text[in.at++];
    if (c == '"') return out;
    // JSON allows control characters in a string only as escapes. The cast keeps bytes from 0x80
    // up, which may be negative as char, from being taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (in.at >= in.text.size()) return std::nullopt;
    const char e = in.text[in.at++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned long code = 0;
        if (!ReadHex4(in, code)) return std::nullopt;
        // A code point beyond 0xFFFF is written as two escapes, a high surrogate and then a low
        // one. D83D with DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (code >= 0xD800 && code <= 0xDBFF) {
          unsigned long low = 0;
          if (in.text.substr(in.at, 2) != "\\u") return std::nullopt;
          in.at += 2;
          if (!ReadHex4(in, low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          // A low surrogate with no high one before it stands for no character and has no valid
          // UTF-8 form.
          return std::nullopt;
        }
        PutUtf8(out, code);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Gathers the characters a number may have and leaves the judging to strtod, which must use them
// all: "1-2" is gathered whole but refused, as strtod stops at the minus.
std::optional<double> ReadNumber(JsonCursor& in) {
  in.SkipBlanks();
  const std::size_t begin = in.at;
  // strchr also finds the string's closing NUL, so a NUL byte in the text needs the test of its
  // own.
  while (in.at < in.text.size() && std::strchr("+-0123456789.eE", in.text[in.at]) != nullptr &&
         in.text[in.at] != '\0') {
    ++in.at;
  }
  if (in.at == begin || in.at - begin > 40) return std::nullopt;
  // Copied because strtod needs a terminated string and a string_view has no terminator.
  const std::string digits(in.text.substr(begin, in.at - begin));
  char* stop = nullptr;
  const double value = std::strtod(digits.c_str(), &stop);
  if (stop != digits.c_str() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// An int field: a whole number in range, or null.
bool ReadOptionalInt(JsonCursor& in, std::optional<int>& value) {
  if (in.TakeWord("null")) {
    value.reset();
    return true;
  }
  const std::optional<double> number = ReadNumber(in);
  // The bound is tested before the cast, since casting a double that does not fit an int is
  // undefined. 3.0 passes as 3; 3.5 is refused.
  if (!number || *number != std::floor(*number) || std::fabs(*number) > 1e9) return false;
  value = static_cast<int>(*number);
  return true;
}

// null and "" both come back as an empty string, which is how the entry says that a text is
// absent.
bool ReadOptionalString(JsonCursor& in, std::string& value) {
  if (in.TakeWord("null")) {
    value.clear();
    return true;
  }
  std::optional<std::string> text = ReadString(in);
  if (!text) return false;
  value = std::move(*text);
  return true;
}

// Skips a value of a field this reader does not know.
bool SkipValue(JsonCursor& in) {
  if (in.TakeWord("null") || in.TakeWord("true") || in.TakeWord("false")) return true;
  in.SkipBlanks();
  if (in.at < in.text.size() && in.text[in.at] == '"') return ReadString(in).has_value();
  // Only flat values can be skipped: an unknown field holding an object or an array makes the
  // whole line unreadable.
  return ReadNumber(in).has_value();
}

// Reads the value of `key` into `end`; false gives up the line. Unknown keys are skipped, so a
// line with added fields of simple types can still be read. A key that comes twice keeps its later
// value, except that null or false leaves `seconds` or `timeout` as it was.
bool ReadField(JsonCursor& in, const std::string& key, HistoryEntry& end, bool& sawJob) {
  if (key == "job") {
    std::optional<int> number;
    // A null job is refused here, unlike a null exit or signal: a line must say whose run it tells
    // of.
    if (!ReadOptionalInt(in, number) || !number) return false;
    end.job = *number;
    sawJob = true;
    return true;
  }
  if (key == "description") return ReadOptionalString(in, end.description);
  if (key == "command") return ReadOptionalString(in, end.command);
  if (key == "trigger") return ReadOptionalString(in, end.trigger);
  if (key == "start") return ReadOptionalString(in, end.start);
  if (key == "end") return ReadOptionalString(in, end.end);
  if (key == "output") return ReadOptionalString(in, end.output);
  if (key == "error") return ReadOptionalString(in, end.error);
  if (key == "exit") return ReadOptionalInt(in, end.exitStatus);
  if (key == "signal") return ReadOptionalInt(in, end.signal);
  if (key == "seconds") {
    if (in.TakeWord("null")) return true;
    const std::optional<double> number = ReadNumber(in);
    if (!number) return false;
    // Kept to what a line writes back the same.
    end.seconds = std::clamp(*number, 0.0, 1e9);
    return true;
  }
  if (key == "timeout") {
    if (in.TakeWord("true")) {
      end.timeout = true;
      return true;
    }
    return in.TakeWord("false");
  }
  return SkipValue(in);
}

// ---- The file ----------------------------------------------------------------------

void SleepMilliseconds(long ms) {
  // nanosleep writes the time left back into `pause`, so after a signal only the rest is slept.
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The history's lock, taken within a few seconds or not at all (-1): RUNS
// is the user's own, but a stuck holder must not stall a keeper.
int TakeHistoryLock(const std::string& runsFolder) {
  const std::string path = runsFolder + "/" + std::string(kHistoryLockName);
  // The lock has a file of its own because the history itself is renamed when full, and a lock on
  // it would move away with it. O_CLOEXEC keeps a program started meanwhile from inheriting the
  // handle and holding the lock on.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  // 300 tries 10 ms apart make about three seconds. The caller owns the handle returned, and
  // closing it gives up the lock.
  for (int tries = 0; tries < 300; ++tries) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    SleepMilliseconds(10);
  }
  ::close(fd);
  return -1;
}

int OpenHistoryForAppend(const std::string& path) {
  // Opened for reading too, as EndsWithNewline has to read the last byte. O_APPEND puts each write
  // at the file's end at that moment, even when another process has appended since the open.
  return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Whether the file's last byte ends a line (an empty file does too): a line
// torn by a full disk must not swallow the next one.
bool EndsWithNewline(int fd, off_t size) {
  if (size == 0) return true;
  char last = 0;
  // A failed read counts as no line end. At worst that adds an empty line, which the reader passes
  // over.
  return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

}  // namespace

// Gives the form ParseIsoTime reads back, or an empty string when the instant cannot be converted.
std::string IsoLocalTime(std::time_t instant) {
  tm local{};
  if (::localtime_r(&instant, &local) == nullptr) return {};
  char text[96];
  const long offset = local.tm_gmtoff;
  // The sign is printed apart, so the division works on a positive number: an offset of -12600
  // seconds gives 210 minutes and is written "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

// The key names here are those ReadField looks for; a name changed on one side only would be
// skipped as unknown on reading. The closing line end is part of the result.
std::string HistoryLine(const HistoryEntry& end) {
  std::string out = "{\"job\": " + std::to_string(end.job) + ", \"description\": ";
  AppendJsonString(out, end.description);
  out += ", \"command\": ";
  AppendJsonString(out, end.command);
  out += ", \"trigger\": ";
  AppendJsonString(out, end.trigger);
  out += ", \"start\": ";
  AppendJsonString(out, end.start);
  out += ", \"end\": ";
  AppendJsonString(out, end.end);
  char seconds[48];
  // JSON has no form for infinity or NaN, so they are written as 0.000.
  std::snprintf(seconds, sizeof seconds, "%.3f", std::isfinite(end.seconds) ? end.seconds : 0.0);
  out += ", \"seconds\": ";
  out += seconds;
  out += ", \"exit\": ";
  PutOptionalInt(out, end.exitStatus);
  out += ", \"signal\": ";
  PutOptionalInt(out, end.signal);
  out += end.timeout ? ", \"timeout\": true" : ", \"timeout\": false";
  out += ", \"output\": ";
  if (end.output.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, end.output);
  }
  // Written only for a run that has an error; a line without the field reads back as an empty
  // error.
  if (!end.error.empty()) {
    out += ", \"error\": ";
    AppendJsonString(out, end.error);
  }
  out += "}\n";
  return out;
}

// Strict about the whole line: one object, nothing but blanks after it, with a job number and a
// start that is not empty. Anything else gives nullopt, so damaged lines drop out one by one and
// leave their neighbours readable.
std::optional<HistoryEntry> ParseHistoryLine(std::string_view line) {
  JsonCursor in{line};
  HistoryEntry end;
  // A line without a trigger must come back with none, not with whatever a new entry starts with.
  end.trigger.clear();
  bool sawJob = false;
  if (!in.Take('{')) return std::nullopt;
  if (!in.Take('}')) {
    do {
      std::optional<std::string> key = ReadString(in);
      if (!key || !in.Take(':') || !ReadField(in, *key, end, sawJob)) return std::nullopt;
    } while (in.Take(','));
    if (!in.Take('}')) return std::nullopt;
  }
  in.SkipBlanks();
  if (in.at != line.size() || !sawJob || end.start.empty()) return std::nullopt;
  return end;
}

// Returns an empty string on success, else the problem as text for the caller to tell. Without the
// lock the line is still appended, but the history is not turned over and a partial write is not
// taken back.
std::string AppendRunEnd(const std::string& runsFolder, const HistoryEntry& end) {
  const std::string line = HistoryLine(end);
  const std::string path = runsFolder + "/" + std::string(kHistoryName);
  const int lock = TakeHistoryLock(runsFolder);
  int fd = OpenHistoryForAppend(path);
  if (fd < 0) {
    const std::string problem = std::string(kHistoryName) + ": " + std::strerror(errno);
    if (lock >= 0) ::close(lock);
    return problem;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) st.st_size = 0;
  // Only under the lock: two keepers must not both turn the file over.
  if (lock >= 0 && st.st_size > 0 &&
      st.st_size + static_cast<off_t>(line.size()) > static_cast<off_t>(kHistoryLimit)) {
    const std::string old = runsFolder + "/" + std::string(kOldHistoryName);
    // The rename replaces the older history, so two files are the most there are. If it fails, the
    // line goes into the full file rather than being lost.
    if (::rename(path.c_str(), old.c_str()) == 0) {
      ::close(fd);
      // The handle follows the file through the rename, so writing on through it would add to the
      // old history. The path has to be opened again to start a new one.
      fd = OpenHistoryForAppend(path);
      if (fd < 0) {
        const std::string problem = std::string(kHistoryName) + ": " + std::strerror(errno);
        ::close(lock);
        return problem;
      }
      st.st_size = 0;
    }
  }
  // The leading line end shuts off a torn line before this one, so that damage stays with that
  // line and the new entry is still read.
  const std::string whole = EndsWithNewline(fd, st.st_size) ? line : "\n" + line;
  // One write, so that a reader or another appender never sees half a line.
  ssize_t wrote;
  do {
    wrote = ::write(fd, whole.data(), whole.size());
  } while (wrote < 0 && errno == EINTR);
  std::string problem;
  if (wrote != static_cast<ssize_t>(whole.size())) {
    problem = std::string(kHistoryName) + ": " + (wrote < 0 ? std::strerror(errno) : "disk full");
    // What went in of the line goes out again, where the lock says no one
    // else appended meanwhile.
    if (wrote > 0 && lock >= 0) {
      [[maybe_unused]] int ignored = ::ftruncate(fd, st.st_size);
    }
  }
  ::close(fd);
  if (lock >= 0) ::close(lock);
  return problem;
}

// Returns whether a history file could be opened at all, even one without entries, so no history
// differs from an empty one. A `visit` that returns false ends the walk across both files.
bool ReadHistoryBackwards(const std::string& runsFolder,
                          const std::function<bool(const HistoryEntry&)>& visit) {
  bool readAny = false;
  // The current file comes first, as it holds the newer runs.
  for (std::string_view name : {kHistoryName, kOldHistoryName}) {
    const std::string path = runsFolder + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      continue;
    }
    readAny = true;
    constexpr std::size_t kBlock = 64 * 1024;
    // `tail` holds the bytes after the last line end found so far: the
    // start of a line whose beginning lies in a block not yet read.
    std::string tail;
    std::vector<char> block(kBlock);
    off_t at = st.st_size;
    bool more = true;
    bool first = true;
    while (more && at > 0) {
      // Blocks are taken from the end: a file of 150000 bytes is read as 65536, 65536 and then the
      // first 18928.
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(at, kBlock));
      at -= static_cast<off_t>(want);
      ssize_t got;
      do {
        got = ::pread(fd, block.data(), want, at);
      } while (got < 0 && errno == EINTR);
      // Fewer bytes than the size promised means the file has shrunk meanwhile, and the pieces
      // would no longer fit together.
      if (got != static_cast<ssize_t>(want)) break;
      std::string text(block.data(), want);
      text += tail;
      // Lines from the newest back; the piece before the first line end
      // waits for the block before it.
      std::size_t stop = text.size();
      // The file's last line end closes the newest line; left in, it would give an empty line
      // after it.
      if (first && stop > 0 && text[stop - 1] == '\n') --stop;
      first = false;
      for (;;) {
        const std::size_t newline = stop == 0 ? std::string::npos : text.rfind('\n', stop - 1);
        if (newline == std::string::npos) break;
        const std::string_view line(text.data() + newline + 1, stop - newline - 1);
        // A line that cannot be parsed is passed over without a call to `visit`, and the walk goes
        // on.
        if (std::optional<HistoryEntry> end = ParseHistoryLine(line); end && !visit(*end)) {
          more = false;
          break;
        }
        stop = newline;
      }
      tail = text.substr(0, stop);
      // A line longer than the history keeps of one is no run's end.
      if (tail.size() > 4 * kBlock) tail.clear();
    }
    // The file's first line has no line end before it, so the loop leaves it in `tail`.
    if (more && at == 0 && !tail.empty()) {
      if (std::optional<HistoryEntry> end = ParseHistoryLine(tail); end && !visit(*end))
        more = false;
    }
    ::close(fd);
    if (!more) break;
  }
  return readAny;
}

// With keep 3, "out.2" is removed, "out.1" becomes "out.2" and "out" becomes "out.1", which leaves
// the plain name free for the next run. With keep 1 the plain file is simply removed.
void RotateOutputs(const std::string& outputPath, int keep) {
  // Oldest first, so that each rename has its target free; a gap left by a
  // removed file moves up with the rest.
  const auto nameOf = [&](int generation) {
    return generation == 0 ? outputPath : outputPath + "." + std::to_string(generation);
  };
  if (keep < 1) keep = 1;
  ::unlink(nameOf(keep - 1).c_str());
  for (int generation = keep - 2; generation >= 0; --generation) {
    ::rename(nameOf(generation).c_str(), nameOf(generation + 1).c_str());
  }
  // Outputs of a larger setting before: gone with the setting.
  for (int generation = keep; generation < 100; ++generation) {
    // The numbers are taken to have no gap here, so the first missing file ends the search.
    if (::unlink(nameOf(generation).c_str()) != 0 && errno == ENOENT) break;
  }
}

// An unset, empty, unreadable or too small setting gives 5, and so does one too big for a long;
// others are cut to 100, so "250" gives 100.
int KeepOutputsCount(const char* text) {
  if (text == nullptr || *text == '\0') return 5;
  char* stop = nullptr;
  errno = 0;
  const long count = std::strtol(text, &stop, 10);
  if (errno != 0 || *stop != '\0' || count < 1) return 5;
  return count > 100 ? 100 : static_cast<int>(count);
}

// Marks the job as running for ReadJobRunning. The text is written before the record lock is
// taken, so whoever finds that lock also finds the process number and the start.
void MarkJobRunning(int lockHandle, long pid, std::time_t start) {
  const std::string text = std::to_string(pid) + " " + IsoLocalTime(start) + "\n";
  // Emptied first, or the end of a longer text from an earlier run would stay behind the new one.
  if (::ftruncate(lockHandle, 0) == 0) {
    [[maybe_unused]] ssize_t ignored = ::pwrite(lockHandle, text.data(), text.size(), 0);
  }
  // Zeroed on purpose: start 0 and length 0 cover the whole file however it grows, and the OFD
  // calls require l_pid to be 0.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ::fcntl(lockHandle, F_OFD_SETLK, &whole);
}

// Gives a value only while someone holds the record lock. The text alone proves nothing, since it
// stays in the file after the job has ended.
std::optional<JobRunning> ReadJobRunning(const std::string& lockPath) {
  // O_NONBLOCK keeps the open from waiting should the path be a pipe.
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  char text[128] = {};
  // The probe takes no lock: it reports one that would stand in the way, or F_UNLCK when there is
  // none. Asking as a writer makes a shared lock count as well.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  const ssize_t got = held ? ::pread(fd, text, sizeof text - 1, 0) : -1;
  ::close(fd);
  // Held with nothing in it yet: the job is starting, not yet running.
  if (!held || got <= 0) return std::nullopt;
  JobRunning running;
  const std::string_view content(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t blank = content.find(' ');
  const std::size_t newline = content.find('\n');
  // "4711 2026-12-23T01:00:30+01:00" gives pid 4711 and the rest as the start. If the text has
  // another form, the job still counts as running, with neither of them filled in.
  if (blank != std::string_view::npos && newline != std::string_view::npos && blank < newline) {
    running.pid = std::strtol(std::string(content.substr(0, blank)).c_str(), nullptr, 10);
    running.start = std::string(content.substr(blank + 1, newline - blank - 1));
  }
  return running;
}

// The result has one place for each of `jobs`, in the same order, left empty where the history has
// no run of it.
std::vector<std::optional<HistoryEntry>> LastHistoryEntries(const std::string& runsFolder,
                                                            const std::vector<JobIdentity>& jobs) {
  std::vector<std::optional<HistoryEntry>> found(jobs.size());
  // Jobs of the same identity share their history.
  std::unordered_map<std::string, std::vector<std::size_t>> wanted;
  const auto keyOf = [](std::string_view description, std::string_view command) {
    std::string key(description);
    // The NUL keeps the two parts apart; without it "ab" with "c" and "a" with "bc" would make the
    // same key.
    key += '\0';
    key += command;
    return key;
  };
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    wanted[keyOf(jobs[i].description, jobs[i].command)].push_back(i);
  }
  if (wanted.empty()) return found;
  ReadHistoryBackwards(runsFolder, [&](const HistoryEntry& end) {
    const auto it = wanted.find(keyOf(end.description, end.command));
    if (it == wanted.end()) return true;
    for (std::size_t i : it->second) found[i] = end;
    // The walk goes from new to old, so the first match is the last run. Erasing the key keeps
    // older runs from overwriting it and lets the walk stop once all are found.
    wanted.erase(it);
    return !wanted.empty();
  });
  return found;
}

// Takes exactly the form IsoLocalTime writes, 25 characters with a numeric offset; a "Z" or
// fractions of a second are refused.
std::optional<std::time_t> ParseIsoTime(std::string_view text) {
  // 2026-12-23T01:00:30+01:00
  if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || (text[19] != '+' && text[19] != '-') || text[22] != ':') {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      // -1 for a character that is no digit falls outside each range tested below, so one check
      // covers both bad digits and bad values.
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  tm fields{};
  fields.tm_year = number(0, 4) - 1900;
  fields.tm_mon = number(5, 2) - 1;
  fields.tm_mday = number(8, 2);
  fields.tm_hour = number(11, 2);
  fields.tm_min = number(14, 2);
  fields.tm_sec = number(17, 2);
  const int offsetHours = number(20, 2), offsetMinutes = number(23, 2);
  if (fields.tm_year < -1899 || fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 ||
      fields.tm_mday > 31 || fields.tm_hour < 0 || fields.tm_hour > 23 || fields.tm_min < 0 ||
      fields.tm_min > 59 || fields.tm_sec < 0 || fields.tm_sec > 60 || offsetHours < 0 ||
      offsetMinutes < 0 || offsetMinutes > 59) {
    return std::nullopt;
  }
  const long offset = (offsetHours * 60L + offsetMinutes) * 60L * (text[19] == '-' ? -1 : 1);
  // timegm reads the fields as UTC, so the offset is taken off to get the instant: 01:00:30+01:00
  // is 00:00:30 UTC. The machine's own time zone plays no part.
  return ::timegm(&fields) - offset;
}

// The order decides when several fields are set: a run that hit its time limit and was ended by a
// signal reads "timeout". ResultCode and this one must keep the same order, or the two would tell
// different ends of one run.
std::string ResultText(const HistoryEntry& end) {
  if (!end.error.empty()) return "not started: " + end.error;
  if (end.timeout) return "timeout";
  if (end.signal) return "killed by signal " + std::to_string(*end.signal);
  if (end.exitStatus) return "exit status " + std::to_string(*end.exitStatus);
  return "ended";
}

std::string ResultCode(const HistoryEntry& end) {
  if (!end.error.empty()) return "not started";
  if (end.timeout) return "timeout";
  if (end.signal) return "signal " + std::to_string(*end.signal);
  if (end.exitStatus) return "exit " + std::to_string(*end.exitStatus);
  return "ended";
}

// An entry with no error, timeout, signal or exit status, which ResultText calls "ended", is not a
// failure.
bool IsFailure(const HistoryEntry& end) {
  return !end.error.empty() || end.timeout || end.signal.has_value() ||
         (end.exitStatus && *end.exitStatus != 0);
}

}  // namespace quirn
