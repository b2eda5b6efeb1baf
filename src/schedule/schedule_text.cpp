#include "schedule/schedule_text.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "calendar/calendar.h"
#include "cli/home_dir.h"
#include "cli/program_report.h"
#include "console/console.h"
#include "hostfs/name_cache.h"
#include "platform/cp437.h"
#include "schedule/frequency.h"
#include "schedule/job_checks.h"
#include "schedule/job_file.h"
#include "schedule/next_run.h"

namespace quirn {

namespace {

constexpr std::string_view kDayNames[7] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
constexpr std::string_view kWindowDash = "\u2013";
constexpr std::string_view kNever = "000000";

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

constexpr char kHexDigits[] = "0123456789abcdef";

// What each byte becomes, worked out once: the listing and the JSON of a
// million jobs convert every byte of them. Eight bytes a glyph, copied
// whole; a size of 0 marks a byte whose form depends on what follows it.
struct Glyph {
  char bytes[7] = {};
  std::uint8_t size = 0;
};
static_assert(sizeof(Glyph) == 8);
struct GlyphTables {
  Glyph visible[256];  // a backslash: size 0
  Glyph quoted[256];   // the same in a quoted text, where a quote is \"
  Glyph json[256];
  std::uint8_t columns[256];  // the columns of a visible byte; a backslash: 0
};

GlyphTables MakeGlyphTables() {
  GlyphTables t;
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<unsigned char>(code);
    Glyph& v = t.visible[code];
    Glyph& j = t.json[code];
    if (IsControl(c)) {
      v = {{'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]}, 4};
      j = {{'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]}, 6};
    } else if (c == '"' || c == '\\') {
      v = {{static_cast<char>(c)}, static_cast<std::uint8_t>(c == '\\' ? 0 : 1)};
      j = {{'\\', static_cast<char>(c)}, 2};
    } else {
      v.size = static_cast<std::uint8_t>(PutUtf8(v.bytes, Cp437ToUnicode(c)) - v.bytes);
      j = v;
    }
    t.quoted[code] = v;
    t.columns[code] = static_cast<std::uint8_t>(IsControl(c) ? 4 : c == '\\' ? 0 : 1);
  }
  t.quoted[static_cast<unsigned char>('"')] = {{'\\', '"'}, 2};
  return t;
}

const GlyphTables kGlyphs = MakeGlyphTables();

// The length of the whole UTF-8 character at `at`, 0 for none.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned long code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// The most that one job's line, or one finding, can take: every byte of
// every field at its widest escape, and the words around them.
constexpr std::size_t kLineRoom = 4096;

// Text on its way to stdout, a bounded buffer at a time: memory stays the
// same whatever the size of the schedule. A failure of the stream is kept
// and ends the run.
struct TextOut {
  explicit TextOut(Platform& p) : platform(p), buffer(new char[kBufferBytes]) { at = buffer.get(); }
  static constexpr std::size_t kBufferBytes = 256 * 1024;
  Platform& platform;
  std::unique_ptr<char[]> buffer;
  char* at;
  int error = 0;
};

void Flush(TextOut& out) {
  const std::size_t used = static_cast<std::size_t>(out.at - out.buffer.get());
  if (used > 0 && out.error == 0) {
    out.error = out.platform.WriteOut(std::string_view(out.buffer.get(), used));
  }
  out.at = out.buffer.get();
}

// Room for one more line at `out.at`.
char*& Room(TextOut& out) {
  if (static_cast<std::size_t>(out.buffer.get() + TextOut::kBufferBytes - out.at) < kLineRoom)
    Flush(out);
  return out.at;
}

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* PutNumber(char* at, std::size_t n) {
  char digits[24];
  char* d = digits + sizeof digits;
  do {
    *--d = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return Put(at, std::string_view(d, static_cast<std::size_t>(digits + sizeof digits - d)));
}

std::size_t DigitCount(std::size_t n) {
  std::size_t count = 1;
  while (n >= 10) n /= 10, ++count;
  return count;
}

// CP437 bytes as UTF-8 with visible escapes. A backslash is doubled only
// where it would start what reads as an escape (before an x, a backslash or
// an escaped byte; in a quoted text also before a quote), so that DOS paths
// stay as they are written and a text \x01 is still no escape of a byte. In
// a quoted text a quote is shown as \".
bool DoublesBackslash(unsigned char next, bool quoted) {
  return next == 'x' || next == '\\' || IsControl(next) || (quoted && next == '"');
}

char* PutVisible(char* at, std::string_view bytes, bool quoted = false) {
  const Glyph* table = quoted ? kGlyphs.quoted : kGlyphs.visible;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Glyph& g = table[static_cast<unsigned char>(bytes[i])];
    std::memcpy(at, &g, sizeof g);
    at += g.size;
    if (g.size == 0) {  // a backslash
      *at++ = '\\';
      if (i + 1 < n && DoublesBackslash(static_cast<unsigned char>(bytes[i + 1]), quoted))
        *at++ = '\\';
    }
  }
  return at;
}

// The columns PutVisible's text takes, without writing it.
std::size_t VisibleColumns(std::string_view bytes) {
  std::size_t columns = 0;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    columns += kGlyphs.columns[c];
    if (kGlyphs.columns[c] == 0) {
      columns += 1;
      if (i + 1 < n && DoublesBackslash(static_cast<unsigned char>(bytes[i + 1]), false))
        columns += 1;
    }
  }
  return columns;
}

char* PutJson(char* at, std::string_view bytes) {
  *at++ = '"';
  for (char ch : bytes) {
    const Glyph& g = kGlyphs.json[static_cast<unsigned char>(ch)];
    std::memcpy(at, &g, sizeof g);
    at += g.size;
  }
  *at++ = '"';
  return at;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A stored text as the job form's fields would hold it: blank-padded to its
// capacity, which is their width.
template <std::size_t N>
struct FormField {
  char text[N];
  std::string_view View() const { return {text, N}; }
  std::string_view Sub(std::size_t at, std::size_t size) const { return View().substr(at, size); }
};

template <std::size_t N>
FormField<N> FormText(const ShortString<N>& stored) {
  FormField<N> field;
  std::memset(field.text, ' ', N);
  std::memcpy(field.text, stored.text, stored.Size());
  return field;
}

bool AllDigits(std::string_view text, std::size_t size) {
  if (text.size() != size) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Width on the terminal: one column a character, as every CP437 glyph takes.
std::size_t Columns(const char* from, const char* to) {
  std::size_t n = 0;
  for (; from < to; ++from) n += (static_cast<unsigned char>(*from) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

char* PutClock(char* at, std::string_view hhmm) {
  at = Put(at, hhmm.substr(0, 2));
  *at++ = ':';
  return Put(at, hhmm.substr(2, 2));
}

// A date MMDDYY and a time HHMMSS as YYYY-MM-DD HH:MM:SS; "never" for a
// date of "000000"; texts of another form as they stand.
char* PutMoment(char* at, std::string_view date, std::string_view time) {
  if (date == kNever) return Put(at, "never");
  if (AllDigits(date, 6)) {
    const int twoDigits = (date[4] - '0') * 10 + (date[5] - '0');
    at = PutNumber(
        at, static_cast<std::size_t>(twoDigits + (twoDigits >= kCenturyPivot ? 1900 : 2000)));
    *at++ = '-';
    at = Put(at, date.substr(0, 2));
    *at++ = '-';
    at = Put(at, date.substr(2, 2));
  } else {
    at = PutVisible(at, date);
  }
  *at++ = ' ';
  if (AllDigits(time, 6)) {
    at = PutClock(at, time);
    *at++ = ':';
    at = Put(at, time.substr(4, 2));
  } else {
    at = PutVisible(at, time);
  }
  return at;
}

// HH:MM–HH:MM, blank for a job without a window, else the texts as stored.
char* PutWindow(char* at, const JobRecord& job) {
  const std::string_view start = job.startTime.View();
  const std::string_view end = job.endTime.View();
  if (TrimBlanks(start).empty() && TrimBlanks(end).empty()) return at;
  if (AllDigits(start, 4) && AllDigits(end, 4)) {
    at = PutClock(at, start);
    at = Put(at, kWindowDash);
    return PutClock(at, end);
  }
  at = PutVisible(at, start);
  at = Put(at, kWindowDash);
  return PutVisible(at, end);
}

char* PutDays(char* at, std::uint8_t mask) {
  for (int d = 0; d < 7; ++d) {
    if (d > 0) *at++ = ' ';
    at = Put(at, (mask & (1u << d)) ? kDayNames[d] : std::string_view(". "));
  }
  return at;
}

std::string HostName(Platform& platform, const std::string& dosName) {
  return platform.HostPath(dosName).value_or(dosName);
}

void TellReadError(Platform& platform, const std::string& path, int error) {
  // A folder, a FIFO or a device is named for what it is, whichever way its
  // read failed.
  platform.WriteErr(
      PathReportLine(
          platform,
          {.program = "setquirn", .dosName = path, .error = error, .use = FileUse::kRead}) +
      "\n");
}

// Where JOBS.CMD was looked for, and that QUIRN names that folder; nothing
// for a drive that is not set, which the line tells of already.
std::string LookedIn(Platform& platform, const std::string& path) {
  const std::optional<std::string> found = platform.HostPath(path);
  if (!found) return {};
  const std::string& host = *found;
  const std::size_t slash = host.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : host.substr(0, slash);
  const std::optional<std::string> quirn = platform.GetEnv("QUIRN");
  if (quirn && !quirn->empty()) return "looked for in " + folder + ", the folder that QUIRN names";
  return "looked for in the current folder, " + folder +
         ", as QUIRN is not set: set QUIRN to the folder of the schedule";
}

// The listing or the findings written; a stdout that cannot take them (a
// full disk, a closed pipe) is told, not taken for a run that went well.
int FinishOutput(TextOut& out, int exitCode) {
  Flush(out);
  if (out.error != 0) {
    out.platform.WriteErr(std::string("setquirn: standard output: ") + std::strerror(out.error) +
                          "\n");
    return 1;
  }
  return exitCode;
}

// Opens JOBS.CMD of the home folder; false after telling on stderr why there
// is nothing to go through.
bool OpenSchedule(Platform& platform, JobFileReader& reader, std::string& path,
                  std::string_view purpose) {
  path = MakeHomeDir(platform.GetEnv("QUIRN")) + "JOBS.CMD";
  if (int error = OpenJobFileReader(platform, path, reader); error != 0) {
    TellReadError(platform, path, error);
    return false;
  }
  if (!reader.present) {
    const std::string reason = "not found, no jobs to " + std::string(purpose);
    const std::string lookedIn = LookedIn(platform, path);
    platform.WriteErr(PathReportLine(platform, {.program = "setquirn",
                                                .dosName = path,
                                                .error = ENOENT,
                                                .use = FileUse::kRead,
                                                .reason = reason,
                                                .hint = lookedIn}) +
                      "\n");
    return false;
  }
  return true;
}

void TellTrailingBytes(Platform& platform, const JobFileReader& reader, const std::string& path) {
  const std::size_t size = reader.trailing.size();
  if (size == 0) return;
  platform.WriteErr("setquirn: " + HostName(platform, path) + ": " + std::to_string(size) +
                    (size == 1 ? " byte" : " bytes") + " after the last whole job, not a job\n");
}

// ---- Lines on several cores ---------------------------------------------------------

// A few helper threads that write the lines of a run of jobs, each a slice
// into a buffer of its own, while the caller writes the first; the caller
// then sends the buffers out in order. The jobs are independent and every
// slice has its own memory, so no two threads ever share a byte but the
// work's own description. Without helpers (one core, a short file) the
// caller writes every line itself, through the output buffer.
struct LineWorkers {
  static constexpr int kMostSlices = 4;
  explicit LineWorkers(int helperCount);
  ~LineWorkers();
  LineWorkers(const LineWorkers&) = delete;
  LineWorkers& operator=(const LineWorkers&) = delete;

  // Runs work(slice) for every slice and returns when all are done.
  void Run(const std::function<void(int)>& work);
  int Slices() const { return static_cast<int>(helpers.size()) + 1; }

  std::vector<std::thread> helpers;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  const std::function<void(int)>* job = nullptr;
  std::uint64_t generation = 0;
  int unfinished = 0;
  bool stopping = false;
  // The slices' buffers, kept from run to run: room for sliceJobs lines.
  struct Slice {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
  };
  Slice slices[kMostSlices];
  std::size_t sliceJobs = 0;
};

void HelpWithLines(LineWorkers& w, int slice) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* job = nullptr;
    {
      std::unique_lock<std::mutex> held(w.lock);
      w.wake.wait(held, [&] { return w.stopping || w.generation != seen; });
      if (w.stopping) return;
      seen = w.generation;
      job = w.job;
    }
    (*job)(slice);
    std::lock_guard<std::mutex> held(w.lock);
    if (--w.unfinished == 0) w.done.notify_one();
  }
}

LineWorkers::LineWorkers(int helperCount) {
  if (helperCount > 0) {
    sliceJobs = (kJobFileRunRecords + static_cast<std::size_t>(helperCount)) /
                static_cast<std::size_t>(helperCount + 1);
    for (int i = 0; i <= helperCount; ++i) slices[i].bytes.reset(new char[sliceJobs * kLineRoom]);
  }
  for (int i = 0; i < helperCount; ++i) helpers.emplace_back(HelpWithLines, std::ref(*this), i + 1);
}

LineWorkers::~LineWorkers() {
  {
    std::lock_guard<std::mutex> held(lock);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : helpers) t.join();
}

void LineWorkers::Run(const std::function<void(int)>& work) {
  {
    std::lock_guard<std::mutex> held(lock);
    job = &work;
    unfinished = static_cast<int>(helpers.size());
    ++generation;
  }
  wake.notify_all();
  work(0);
  std::unique_lock<std::mutex> held(lock);
  done.wait(held, [&] { return unfinished == 0; });
}

// Helpers for a file of `bytes`: none for a short one, or on one core.
int LineHelpersFor(std::int64_t bytes) {
  if (bytes < static_cast<std::int64_t>(4 * kJobFileRunRecords * kJobRecordBytes)) return 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return std::clamp(CPU_COUNT(&set), 1, LineWorkers::kMostSlices) - 1;
}

// The lines of `count` jobs, put(at, i) writing the line of job i: on the
// helpers, a slice each, or by the caller alone.
template <typename PutLine>
void WriteLines(TextOut& out, LineWorkers& workers, std::size_t count, const PutLine& put) {
  if (workers.helpers.empty()) {
    for (std::size_t i = 0; i < count && out.error == 0; ++i) {
      char*& at = Room(out);
      at = put(at, i);
    }
    return;
  }
  const int slices = workers.Slices();
  const std::size_t most =
      (count + static_cast<std::size_t>(slices) - 1) / static_cast<std::size_t>(slices);
  if (most > workers.sliceJobs) {  // a run longer than the reader's: never, but safe
    workers.sliceJobs = most;
    for (int i = 0; i < slices; ++i) workers.slices[i].bytes.reset(new char[most * kLineRoom]);
  }
  LineWorkers::Slice* made = workers.slices;
  const std::function<void(int)> work = [&](int s) {
    const std::size_t begin =
        count * static_cast<std::size_t>(s) / static_cast<std::size_t>(slices);
    const std::size_t end =
        count * static_cast<std::size_t>(s + 1) / static_cast<std::size_t>(slices);
    char* at = made[s].bytes.get();
    for (std::size_t i = begin; i < end; ++i) at = put(at, i);
    made[s].used = static_cast<std::size_t>(at - made[s].bytes.get());
  };
  workers.Run(work);
  Flush(out);
  for (int s = 0; s < slices && out.error == 0; ++s) {
    if (made[s].used > 0)
      out.error = out.platform.WriteOut(std::string_view(made[s].bytes.get(), made[s].used));
  }
}

// ---- The listing -------------------------------------------------------------------

constexpr int kListColumns = 8;
constexpr std::size_t kDaysColumns = 20;  // "Mo Tu We Th Fr Sa Su", a dot for a day not chosen
constexpr std::string_view kListHeader[kListColumns] = {
    "JOB", "DESCRIPTION", "FREQUENCY", "WINDOW", "DAYS", "LAST RUN", "NEXT RUN", "COMMAND"};

// Column c (1 to 7) of a job's line.
char* PutListField(char* at, const JobRecord& job, int c) {
  switch (c) {
    case 1: return PutVisible(at, TrimBlanks(job.description.View()));
    case 2: return PutVisible(at, TrimBlanks(job.frequency.View()));
    case 3: return PutWindow(at, job);
    case 4: return PutDays(at, job.dayMask);
    case 5: return PutMoment(at, job.lastRunDate.View(), job.lastRunTime.View());
    case 6: return PutMoment(at, job.nextRunDate.View(), job.nextRunTime.View());
    default: return PutVisible(at, TrimBlanks(job.commandPath.View()));
  }
}

// Columns two blanks apart, each as wide as its widest entry, the numbers to
// the right; the first pass over the file finds the widths, the second
// writes the lines, so that a schedule of any size is aligned as a whole.
struct ListWidths {
  std::size_t column[kListColumns] = {};
};

// The usual forms have widths known beforehand; any other is measured as
// it would be written.
std::size_t MomentColumns(std::string_view date, std::string_view time) {
  if (date == kNever) return 5;
  if (AllDigits(date, 6) && AllDigits(time, 6)) return 19;
  char scratch[kLineRoom];
  return Columns(scratch, PutMoment(scratch, date, time));
}

void WidenForJob(ListWidths& widths, const JobRecord& job) {
  std::size_t* w = widths.column;
  w[1] = std::max(w[1], VisibleColumns(TrimBlanks(job.description.View())));
  w[2] = std::max(w[2], VisibleColumns(TrimBlanks(job.frequency.View())));
  const std::string_view start = job.startTime.View();
  const std::string_view end = job.endTime.View();
  std::size_t window = 11;
  if (!AllDigits(start, 4) || !AllDigits(end, 4)) {
    char scratch[kLineRoom];
    window = Columns(scratch, PutWindow(scratch, job));
  }
  w[3] = std::max(w[3], window);
  // The days always take 20 columns, the command needs no width: it is last.
  w[5] = std::max(w[5], MomentColumns(job.lastRunDate.View(), job.lastRunTime.View()));
  w[6] = std::max(w[6], MomentColumns(job.nextRunDate.View(), job.nextRunTime.View()));
}

char* Pad(char* at, const char* fieldStart, std::size_t width) {
  const std::size_t used = Columns(fieldStart, at);
  if (used < width) {
    std::memset(at, ' ', width - used);
    at += width - used;
  }
  return at;
}

// One line; `job` null for the header. Trailing blanks are cut.
char* PutListLine(char* at, const JobRecord* job, std::size_t number, const ListWidths& widths) {
  char* line = at;
  const std::size_t numberWidth = job != nullptr ? DigitCount(number) : kListHeader[0].size();
  if (numberWidth < widths.column[0]) {
    std::memset(at, ' ', widths.column[0] - numberWidth);
    at += widths.column[0] - numberWidth;
  }
  at = job != nullptr ? PutNumber(at, number) : Put(at, kListHeader[0]);
  for (int c = 1; c < kListColumns; ++c) {
    at = Put(at, "  ");
    char* field = at;
    at = job != nullptr ? PutListField(at, *job, c) : Put(at, kListHeader[c]);
    if (c + 1 < kListColumns) at = Pad(at, field, widths.column[c]);
  }
  while (at > line && at[-1] == ' ') --at;
  *at++ = '\n';
  return at;
}

int WriteTable(TextOut& out, JobFileReader& reader, const std::string& path) {
  ListWidths widths;
  for (int c = 0; c < kListColumns; ++c) {
    widths.column[c] =
        Columns(kListHeader[c].data(), kListHeader[c].data() + kListHeader[c].size());
  }
  widths.column[4] = std::max<std::size_t>(widths.column[4], kDaysColumns);
  std::int64_t size = 0;
  reader.platform->FileSize(reader.file.Handle(), size);
  LineWorkers workers(LineHelpersFor(size));
  while (ReadJobRun(reader)) {
    if (workers.helpers.empty()) {
      for (std::size_t i = 0; i < reader.runCount; ++i) WidenForJob(widths, reader.run[i]);
      continue;
    }
    // Each slice its own widths, the widest of them kept.
    const int slices = workers.Slices();
    ListWidths found[LineWorkers::kMostSlices];
    const std::size_t runCount = reader.runCount;
    workers.Run([&](int slice) {
      const auto n = static_cast<std::size_t>(slices);
      const auto at = static_cast<std::size_t>(slice);
      for (std::size_t i = runCount * at / n; i < runCount * (at + 1) / n; ++i)
        WidenForJob(found[slice], reader.run[i]);
    });
    for (int slice = 0; slice < slices; ++slice) {
      for (int c = 0; c < kListColumns; ++c)
        widths.column[c] = std::max(widths.column[c], found[slice].column[c]);
    }
  }
  if (reader.error != 0) {
    TellReadError(out.platform, path, reader.error);
    return 1;
  }
  const std::size_t count = reader.firstIndex;
  widths.column[0] = std::max(widths.column[0], DigitCount(count));
  TellTrailingBytes(out.platform, reader, path);

  if (int error = RewindJobFileReader(reader); error != 0) {
    TellReadError(out.platform, path, error);
    return 1;
  }
  {
    char*& at = Room(out);
    at = PutListLine(at, nullptr, 0, widths);
  }
  // Only the jobs that the widths were found for.
  while (out.error == 0 && reader.firstIndex + reader.runCount < count && ReadJobRun(reader)) {
    const std::size_t take = std::min(reader.runCount, count - reader.firstIndex);
    WriteLines(out, workers, take, [&](char* at, std::size_t i) {
      return PutListLine(at, &reader.run[i], reader.firstIndex + i + 1, widths);
    });
  }
  if (reader.error != 0) {
    Flush(out);
    TellReadError(out.platform, path, reader.error);
    return 1;
  }
  return FinishOutput(out, 0);
}

// ---- The JSON ----------------------------------------------------------------------

// A real date MMDDYY and time HHMMSS as ISO 8601 local time; null for a job
// never run ("000000") and for stored texts that are no real moment.
char* PutJsonMoment(char* at, std::string_view date, std::string_view time) {
  CalendarState calendar;
  if (date == kNever || !AllDigits(date, 6) || NextRunDay(calendar, date) == 0 ||
      !AllDigits(time, 6) ||
      JudgeTime(time.substr(0, 2), time.substr(2, 2), time.substr(4, 2)) != TimeVerdict::kSound) {
    return Put(at, "null");
  }
  *at++ = '"';
  const int twoDigits = (date[4] - '0') * 10 + (date[5] - '0');
  at = PutNumber(at,
                 static_cast<std::size_t>(twoDigits + (twoDigits >= kCenturyPivot ? 1900 : 2000)));
  *at++ = '-';
  at = Put(at, date.substr(0, 2));
  *at++ = '-';
  at = Put(at, date.substr(2, 2));
  *at++ = 'T';
  at = PutClock(at, time);
  *at++ = ':';
  at = Put(at, time.substr(4, 2));
  *at++ = '"';
  return at;
}

bool IsClockTime(std::string_view hhmm) {
  return AllDigits(hhmm, 4) &&
         JudgeTime(hhmm.substr(0, 2), hhmm.substr(2, 2)) == TimeVerdict::kSound;
}

// {"start": "08:00", "end": "17:00"}, or null when the job has no window or
// its bounds are no times of day.
char* PutJsonWindow(char* at, const JobRecord& job) {
  const std::string_view start = job.startTime.View();
  const std::string_view end = job.endTime.View();
  if (!IsClockTime(start) || !IsClockTime(end)) return Put(at, "null");
  at = Put(at, "{\"start\": \"");
  at = PutClock(at, start);
  at = Put(at, "\", \"end\": \"");
  at = PutClock(at, end);
  return Put(at, "\"}");
}

char* PutJsonJob(char* at, const JobRecord& job, std::size_t number) {
  at = Put(at, "  {\"number\": ");
  at = PutNumber(at, number);
  at = Put(at, ", \"description\": ");
  at = PutJson(at, TrimBlanks(job.description.View()));
  at = Put(at, ", \"frequency\": ");
  at = PutJson(at, TrimBlanks(job.frequency.View()));
  at = Put(at, ", \"window\": ");
  at = PutJsonWindow(at, job);
  at = Put(at, ", \"days\": [");
  bool first = true;
  for (int d = 0; d < 7; ++d) {
    if ((job.dayMask & (1u << d)) == 0) continue;
    if (!first) at = Put(at, ", ");
    first = false;
    *at++ = '"';
    at = Put(at, kDayNames[d]);
    *at++ = '"';
  }
  at = Put(at, "], \"lastRun\": ");
  at = PutJsonMoment(at, job.lastRunDate.View(), job.lastRunTime.View());
  at = Put(at, ", \"nextRun\": ");
  at = PutJsonMoment(at, job.nextRunDate.View(), job.nextRunTime.View());
  at = Put(at, ", \"commandPath\": ");
  at = PutJson(at, TrimBlanks(job.commandPath.View()));
  at = Put(at, ", \"raw\": {\"description\": ");
  at = PutJson(at, job.description.View());
  at = Put(at, ", \"frequency\": ");
  at = PutJson(at, job.frequency.View());
  at = Put(at, ", \"startTime\": ");
  at = PutJson(at, job.startTime.View());
  at = Put(at, ", \"endTime\": ");
  at = PutJson(at, job.endTime.View());
  at = Put(at, ", \"lastRunDate\": ");
  at = PutJson(at, job.lastRunDate.View());
  at = Put(at, ", \"lastRunTime\": ");
  at = PutJson(at, job.lastRunTime.View());
  at = Put(at, ", \"nextRunDate\": ");
  at = PutJson(at, job.nextRunDate.View());
  at = Put(at, ", \"nextRunTime\": ");
  at = PutJson(at, job.nextRunTime.View());
  at = Put(at, ", \"commandPath\": ");
  at = PutJson(at, job.commandPath.View());
  at = Put(at, ", \"dayMask\": ");
  at = PutNumber(at, job.dayMask);
  return Put(at, "}}");
}

// One job a line, so that line tools still serve.
int WriteJson(TextOut& out, JobFileReader& reader, const std::string& path) {
  std::int64_t size = 0;
  reader.platform->FileSize(reader.file.Handle(), size);
  LineWorkers workers(LineHelpersFor(size));
  bool any = false;
  while (out.error == 0 && ReadJobRun(reader)) {
    WriteLines(out, workers, reader.runCount, [&](char* at, std::size_t i) {
      const std::size_t index = reader.firstIndex + i;
      return PutJsonJob(Put(at, index > 0 ? ",\n" : "[\n"), reader.run[i], index + 1);
    });
    any = true;
  }
  if (reader.error != 0) {
    Flush(out);
    TellReadError(out.platform, path, reader.error);
    return 1;
  }
  {
    char*& at = Room(out);
    at = Put(at, any ? "\n]\n" : "[]\n");
  }
  TellTrailingBytes(out.platform, reader, path);
  return FinishOutput(out, 0);
}

// ---- The check ---------------------------------------------------------------------

// The answers of the command file test for the paths met in the run, so
// that a schedule of a million jobs that run a few batch files asks the
// host a few times: a fixed table, a path to a slot by its hash, a newer
// path taking the slot of an older one.
struct CommandAnswers {
  static constexpr std::size_t kSlots = 4096;
  struct Slot {
    std::uint8_t size = 0xFF;  // 0xFF: empty
    char path[39];
    bool exists;
  };
  std::unique_ptr<Slot[]> slots{new Slot[kSlots]};
};

bool CommandFileFound(Platform& platform, CommandAnswers& answers, std::string_view path) {
  std::uint32_t hash = 2166136261u;
  for (char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  CommandAnswers::Slot& slot = answers.slots[hash % CommandAnswers::kSlots];
  if (slot.size == path.size() && std::memcmp(slot.path, path.data(), path.size()) == 0)
    return slot.exists;
  slot.exists = CommandFileExists(platform, path);
  slot.size = static_cast<std::uint8_t>(path.size());
  std::memcpy(slot.path, path.data(), path.size());
  return slot.exists;
}

// The runner's judgement of the kinds of record already seen, by the bytes
// it reads (the frequency, the window, the next run), so that a schedule of
// a million alike jobs is judged a few times: a fixed table as above.
constexpr std::size_t kJudgedFirst = offsetof(JobRecord, frequency);
constexpr std::size_t kJudgedWindowEnd = offsetof(JobRecord, lastRunDate);
constexpr std::size_t kJudgedNextFirst = offsetof(JobRecord, nextRunDate);
constexpr std::size_t kJudgedEnd = offsetof(JobRecord, commandPath);
constexpr std::size_t kJudgedBytes =
    (kJudgedWindowEnd - kJudgedFirst) + (kJudgedEnd - kJudgedNextFirst);

struct RefusalAnswers {
  static constexpr std::size_t kSlots = 256;
  struct Slot {
    bool used = false;
    char key[kJudgedBytes];
    std::string refusal;
  };
  std::unique_ptr<Slot[]> slots{new Slot[kSlots]};
};

const std::string& RunnersRefusal(RefusalAnswers& answers, const JobRecord& job) {
  char key[kJudgedBytes];
  const char* bytes = reinterpret_cast<const char*>(&job);
  std::memcpy(key, bytes + kJudgedFirst, kJudgedWindowEnd - kJudgedFirst);
  std::memcpy(key + (kJudgedWindowEnd - kJudgedFirst), bytes + kJudgedNextFirst,
              kJudgedEnd - kJudgedNextFirst);
  std::uint32_t hash = 2166136261u;
  for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  RefusalAnswers::Slot& slot = answers.slots[hash % RefusalAnswers::kSlots];
  if (!slot.used || std::memcmp(slot.key, key, kJudgedBytes) != 0) {
    slot.refusal = RecordRefusal(job);
    std::memcpy(slot.key, key, kJudgedBytes);
    slot.used = true;
  }
  return slot.refusal;
}

// One job under check, its findings written as they are found.
struct JobCheck {
  Platform& platform;
  const CheckClock& clock;
  const JobRecord& job;
  std::size_t number;
  TextOut& out;
  bool& errors;
  CommandAnswers& answers;
  RefusalAnswers& refusals;
  // JOBS.CMD job N "description": , made at the job's first finding
  char prefix[256];
  std::size_t prefixSize = 0;
};

// Starts a finding's line: JOBS.CMD job N "description": [warning: ]
char* BeginFinding(JobCheck& c, bool warning) {
  if (c.prefixSize == 0) {
    char* p = PutNumber(Put(c.prefix, "JOBS.CMD job "), c.number);
    p = PutVisible(Put(p, " \""), TrimBlanks(c.job.description.View()), true);
    c.prefixSize = static_cast<std::size_t>(Put(p, "\": ") - c.prefix);
  }
  char* at = Put(Room(c.out), std::string_view(c.prefix, c.prefixSize));
  if (warning) at = Put(at, "warning: ");
  if (!warning) c.errors = true;
  return at;
}

void EndFinding(JobCheck& c, char* at) {
  *at++ = '\n';
  c.out.at = at;
}

char* PutQuoted(char* at, std::string_view text) {
  *at++ = '"';
  at = PutVisible(at, text, true);
  *at++ = '"';
  return at;
}

// "<what> "<stored text>" <verdict>", the simple form most findings take.
void AddQuotedFinding(JobCheck& c, bool warning, std::string_view what, std::string_view stored,
                      std::string_view verdict) {
  char* at = BeginFinding(c, warning);
  at = Put(at, what);
  at = PutQuoted(at, stored);
  EndFinding(c, Put(at, verdict));
}

// False when the frequency is refused: what follows from it is not checked.
bool CheckFrequencyOf(JobCheck& c, std::string_view frequency, std::uint8_t& kind) {
  switch (JudgeFrequency(frequency, kind)) {
    case FrequencyVerdict::kNoKeyword:
      AddQuotedFinding(c, true, "frequency ", c.job.frequency.View(), " is not a known frequency");
      return false;
    case FrequencyVerdict::kNoCount:
      AddQuotedFinding(c, true, "frequency ", c.job.frequency.View(), " has no count");
      return false;
    case FrequencyVerdict::kSound: break;
  }
  return kind != 0;
}

void CheckWindowOf(JobCheck& c) {
  const FormField<4> start = FormText(c.job.startTime);
  const FormField<4> end = FormText(c.job.endTime);
  // A blank window is none: the runner runs the job all day.
  if (start.View() == "    " && end.View() == "    ") return;
  bool sound = true;
  if (JudgeTime(start.Sub(0, 2), start.Sub(2, 2)) != TimeVerdict::kSound) {
    AddQuotedFinding(c, true, "start time ", c.job.startTime.View(), " is not a time");
    sound = false;
  }
  if (JudgeTime(end.Sub(0, 2), end.Sub(2, 2)) != TimeVerdict::kSound) {
    AddQuotedFinding(c, true, "end time ", c.job.endTime.View(), " is not a time");
    sound = false;
  }
  if (sound && StartsAfterEnd(start.Sub(0, 2), start.Sub(2, 2), end.Sub(0, 2), end.Sub(2, 2))) {
    char* at = BeginFinding(c, true);
    at = PutClock(Put(at, "start time "), start.View());
    EndFinding(c, PutClock(Put(at, " is after end time "), end.View()));
  }
}

void CheckDaysOf(JobCheck& c, std::string_view frequency, bool frequencySound) {
  const std::uint8_t days = c.job.dayMask & static_cast<std::uint8_t>(~kNoDayBit);
  if (frequencySound && PicksDays(frequency) && ChosenDays(days) != days) {
    EndFinding(c, Put(BeginFinding(c, true),
                      "no weekday chosen, which a job of this frequency needs; it runs Monday to "
                      "Friday"));
  }
  if (c.job.dayMask & kNoDayBit) {
    char* at = PutNumber(Put(BeginFinding(c, true), "weekday byte "), c.job.dayMask);
    EndFinding(c, Put(at, " has bit 7 set, which names no day"));
  }
}

void CheckNextRunOf(JobCheck& c) {
  const FormField<6> date = FormText(c.job.nextRunDate);
  const FormField<6> time = FormText(c.job.nextRunTime);
  // "000000": never runs again, as a SINGLE RUN is left once it ran.
  if (date.View() == "000000") return;
  CalendarState calendar;
  const DayNumber day = NextRunDay(calendar, date.View());
  if (day == 0)
    AddQuotedFinding(c, true, "next-run date ", c.job.nextRunDate.View(), " is not a real date");
  const bool timeSound =
      JudgeTime(time.Sub(0, 2), time.Sub(2, 2), time.Sub(4, 2)) == TimeVerdict::kSound;
  if (!timeSound)
    AddQuotedFinding(c, true, "next-run time ", c.job.nextRunTime.View(), " is not a time");
  if (day == 0 || !timeSound) return;
  char clock[8];
  char* at = PutClock(clock, time.View());
  *at++ = ':';
  Put(at, time.Sub(4, 2));
  if (DayIsPast(day, c.clock) ||
      TimeIsPastToday(date.View(), std::string_view(clock, sizeof clock), c.clock)) {
    char* line = PutMoment(Put(BeginFinding(c, true), "next run "), date.View(), time.View());
    EndFinding(c, Put(line, " is in the past"));
  }
}

// The runner's judgement first, the only one that makes an error, with the
// runner's own reason; then the form's checks, in the order of its fields,
// on the texts as the form would hold them: warnings, since the form is
// stricter than the runner (they tell what the form would ask to mend).
void CheckJob(JobCheck& c) {
  if (const std::string& refusal = RunnersRefusal(c.refusals, c.job); !refusal.empty()) {
    EndFinding(c, Put(Put(BeginFinding(c, false), "runquirn refuses it: "), refusal));
  }
  const FormField<10> frequency = FormText(c.job.frequency);
  std::uint8_t kind = 0;
  const bool frequencySound = CheckFrequencyOf(c, frequency.View(), kind);
  if (frequencySound && FrequencyRuleOf(kind).opensWindow) CheckWindowOf(c);
  CheckDaysOf(c, frequency.View(), frequencySound);
  CheckNextRunOf(c);
  if (!CommandFileFound(c.platform, c.answers, c.job.commandPath.View())) {
    AddQuotedFinding(c, true, "command file ", TrimBlanks(c.job.commandPath.View()), " not found");
  }
}

// The clock as the form reads it: today MMDDYY and its day number, the time.
struct CheckClockTexts {
  ShortString<6> today;
  ShortString<8> now;
};

CheckClock ReadClockForCheck(Platform& platform, CheckClockTexts& texts) {
  Console console(platform);
  CalendarState calendar;
  DayNumber todayNumber = 0;
  ReadCheckClock(console, calendar, texts.today, texts.now, todayNumber);
  return {texts.today.View(), todayNumber, texts.now.View()};
}

}  // namespace

std::string VisibleText(std::string_view bytes) {
  std::string out(bytes.size() * 4 + 8, '\0');
  out.resize(static_cast<std::size_t>(PutVisible(out.data(), bytes) - out.data()));
  return out;
}

int ListSchedule(Platform& platform, bool json) {
  JobFileReader reader(platform);
  std::string path;
  if (!OpenSchedule(platform, reader, path, "list")) return 1;
  TextOut out(platform);
  return json ? WriteJson(out, reader, path) : WriteTable(out, reader, path);
}

int CheckSchedule(Platform& platform) {
  JobFileReader reader(platform);
  std::string path;
  if (!OpenSchedule(platform, reader, path, "check")) return 1;
  CheckClockTexts texts;
  const CheckClock clock = ReadClockForCheck(platform, texts);
  // Each folder that the command files are looked up in is read once a run,
  // not once a job.
  NameCache names;
  KeptNameLookups keep(platform, names);
  CommandAnswers answers;
  RefusalAnswers refusals;

  TextOut out(platform);
  bool errors = false;
  while (out.error == 0 && ReadJobRun(reader)) {
    for (std::size_t i = 0; i < reader.runCount; ++i) {
      JobCheck c{platform, clock, reader.run[i], reader.firstIndex + i + 1, out, errors, answers,
                 refusals, {}};
      CheckJob(c);
    }
  }
  if (reader.error != 0) {
    Flush(out);
    TellReadError(platform, path, reader.error);
    return 1;
  }
  if (!reader.trailing.empty()) {
    char*& at = Room(out);
    at = PutNumber(Put(at, "JOBS.CMD job "), reader.firstIndex + 1);
    at = PutNumber(Put(at, ": only "), reader.trailing.size());
    at = Put(at, " of 123 bytes, not a whole job\n");
    errors = true;
  }
  return FinishOutput(out, errors ? 1 : 0);
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

void AppendRecordJson(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    const Glyph& g = kGlyphs.json[static_cast<unsigned char>(ch)];
    out.append(g.bytes, g.size);
  }
}

}  // namespace quirn
