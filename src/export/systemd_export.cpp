/*
 * Writes a job as the text of a systemd timer and service, and puts files into a folder by way of
 * temporary ones. The timer takes its start times from SystemdCalendarLines; the service's words
 * are escaped according to how systemd reads each setting. For the files, the caller runs
 * PrepareExportFile for each name, SyncExportFiles once and CommitExportFile for each name, with
 * DropExportFile for a name given up before that. These share ExportFolderWrite, whose pending
 * list says which new files wait for their rename.
 */
#include "export/systemd_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quirn {

namespace {

constexpr const char* kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// "Mon..Fri", "Mon,Wed..Fri"; empty for every day.
std::string WeekdayText(std::uint8_t days) {
  // Bit 0 is Monday. The text for some days ends in a blank, so callers can put the date straight
  // after it, and none is needed when it is empty.
  if ((days & 0x7F) == 0x7F) return "";
  std::string text;
  for (int d = 0; d < 7;) {
    if (((days >> d) & 1) == 0) {
      ++d;
      continue;
    }
    int end = d;
    while (end + 1 < 7 && ((days >> (end + 1)) & 1)) ++end;
    if (!text.empty()) text += ',';
    text += kDayNames[d];
    // Two days running are written as a pair: mask 6 gives Tue,Wed. The week does not wrap, so
    // Sunday and Monday give Mon,Sun.
    if (end == d + 1) {
      text += std::string(",") + kDayNames[end];
    } else if (end > d + 1) {
      text += std::string("..") + kDayNames[end];
    }
    d = end + 1;
  }
  return text + " ";
}

std::string TimeText(int minute) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:00", minute / 60, minute % 60);
  return text;
}

std::string DateTimeText(const WallClock& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", t.year, t.month, t.day, t.hour,
                t.minute);
  return text;
}

// Percent signs are doubled in every case, dollars only where the setting expands variables. With
// dollars on, 5%$x becomes 5%%$$x.
std::string Escaped(std::string_view word, bool dollars) {
  std::string out;
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$' && dollars) out += '$';
    out += c;
  }
  return out;
}

std::string EnvironmentWord(std::string_view assignment) {
  return "\"" + Escaped(assignment, false) + "\"";
}

std::string StepText(std::int64_t minutes) { return std::to_string(minutes) + "min"; }

}  // namespace

std::string SystemdUnitStem(const ExportJob& job) {
  std::string stem = "quirn-" + job.runName;
  std::replace(stem.begin(), stem.end(), '.', '-');
  return stem;
}

std::vector<std::string> SystemdCalendarLines(const ExportPattern& p) {
  std::vector<std::string> lines;
  switch (p.kind) {
    case ExportPattern::Kind::kWeekly: {
      // A minute of the hour that runs every hour on the same days is one
      // line; every other time of day a line of its own.
      std::vector<std::pair<int, std::string>> keyed;
      // rest holds the times not yet written; p.times stays whole, since the loop over it is still
      // running while entries leave rest.
      std::vector<CalendarTime> rest = p.times;
      for (int mm = 0; mm < 60; ++mm) {
        for (const CalendarTime& t : p.times) {
          // Only times in the first hour can match, as minute counts from midnight and mm stops at
          // 59. That is enough, since an hourly set must include that hour.
          if (t.minute != mm) continue;
          const int hours =
              static_cast<int>(std::count_if(rest.begin(), rest.end(), [&](const CalendarTime& u) {
                return u.minute % 60 == mm && u.days == t.days;
              }));
          // 24 entries with the same minute of the hour and the same days cover the whole day: 15,
          // 75 and so on to 1395 with Monday to Friday become Mon..Fri *-*-* *:15:00.
          if (hours != 24) continue;
          char text[32];
          std::snprintf(text, sizeof text, "*:%02d:00", mm);
          keyed.emplace_back(mm, WeekdayText(t.days) + "*-*-* " + text);
          std::erase_if(
              rest, [&](const CalendarTime& u) { return u.minute % 60 == mm && u.days == t.days; });
        }
      }
      for (const CalendarTime& t : rest) {
        keyed.emplace_back(t.minute, WeekdayText(t.days) + "*-*-* " + TimeText(t.minute));
      }
      // A merged line has its first minute of the day as key, so it sorts among the single times
      // by its first start.
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [key, line] : keyed) lines.push_back(std::move(line));
      break;
    }
    case ExportPattern::Kind::kMonthly: {
      char text[32];
      std::snprintf(text, sizeof text, "*-*-%02d ", p.monthDay);
      lines.push_back(text + TimeText(p.minute));
      break;
    }
    case ExportPattern::Kind::kSingle:
    // For an interval this is just the first start; SystemdTimer adds the repeat.
    case ExportPattern::Kind::kInterval: lines.push_back(DateTimeText(p.first)); break;
    case ExportPattern::Kind::kNone: break;
  }
  return lines;
}

std::string SystemdQuoted(std::string_view word) {
  // A lone semicolon would part two commands.
  if (word == ";") return "\\;";
  return "\"" + Escaped(word, true) + "\"";
}

std::string SystemdPlain(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool SystemdTakesProgram(std::string_view path) {
  return path.find_first_of("'\"\\") == std::string_view::npos;
}

std::string SystemdTimer(const ExportJob& job) {
  std::string text = "# Made by runquirn --export systemd from job " + std::to_string(job.number) +
                     " of JOBS.CMD.\n[Unit]\nDescription=" + SystemdPlain(job.description) +
                     " (QUIRN job " + std::to_string(job.number) + ", timer)\n\n[Timer]\n";
  for (const std::string& line : SystemdCalendarLines(job.judgement.pattern)) {
    text += "OnCalendar=" + line + "\n";
  }
  // OnUnitActiveSec counts from the last time the service was activated, so it cannot bring the
  // first start; the OnCalendar line does that.
  if (job.judgement.pattern.kind == ExportPattern::Kind::kInterval) {
    text += "OnUnitActiveSec=" + StepText(job.judgement.pattern.stepMinutes) + "\n";
  }
  // Persistent makes up a calendar start missed while the timer was not running, and AccuracySec
  // replaces the default leeway of one minute.
  text += "Persistent=true\nAccuracySec=1s\n\n[Install]\nWantedBy=timers.target\n";
  return text;
}

std::string SystemdService(const ExportJob& job, const ExportSettings& settings) {
  std::string text = "# Made by runquirn --export systemd from job " + std::to_string(job.number) +
                     " of JOBS.CMD.\n[Unit]\nDescription=" + SystemdPlain(job.description) +
                     " (QUIRN job " + std::to_string(job.number) + ")\n\n[Service]\nType=oneshot\n";
  text += "WorkingDirectory=" + SystemdPlain(job.folder) + "\n";
  text += "Environment=" + EnvironmentWord("QUIRN=" + settings.home) + " " +
          EnvironmentWord("QUIRN_JOB=" + std::to_string(job.number)) + " " +
          EnvironmentWord("QUIRN_JOB_DESCRIPTION=" + job.description) + "\n";
  text += "ExecStart=";
  for (std::size_t i = 0; i < job.argv.size(); ++i) {
    // systemd expands no variable in the program's own name.
    text += i == 0 ? "\"" + Escaped(job.argv[i], false) + "\"" : " " + SystemdQuoted(job.argv[i]);
  }
  // A oneshot service counts as starting until its command ends, so the start timeout limits the
  // whole run.
  text += "\nTimeoutStartSec=" +
          (settings.maxMinutes > 0 ? std::to_string(settings.maxMinutes) + "min" : "infinity") +
          "\n";
  // As runquirn's keeper: SIGTERM at the limit, SIGKILL 30 s later.
  text += "TimeoutStopSec=30s\n";
  return text;
}

namespace {

std::string TemporaryName(const std::string& name) { return "." + name + ".new"; }

}  // namespace

std::string PrepareExportFile(ExportFolderWrite& write, const std::string& name,
                              const std::string& content) {
  const int folder = write.folder;
  const int old = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (old >= 0) {
    std::string bytes;
    char buffer[8192];
    ssize_t got = 0;
    while ((got = ::read(old, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    ::close(old);
    // got is 0 only when the read reached the end; a read that failed, as on a folder, does not
    // count as the same content.
    if (got == 0 && bytes == content) return {};
    if (!write.force) return name + " is there with other content (--force replaces it)";
  } else if (errno != ENOENT) {
    if (!write.force) return name + " is there and is no plain file (--force replaces it)";
  }
  // A file left by an interrupted run is removed first, because O_EXCL refuses a name that exists.
  const std::string temporary = TemporaryName(name);
  ::unlinkat(folder, temporary.c_str(), 0);
  const int fd = ::openat(folder, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return name + ": " + std::strerror(errno);
  int error = 0;
  std::size_t done = 0;
  while (done < content.size() && error == 0) {
    const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing ends the loop as a full disk would, or it could turn forever.
    if (put <= 0) {
      error = put < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(put);
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return name + ": " + std::strerror(error);
  }
  write.pending.push_back(name);
  return {};
}

void DropExportFile(ExportFolderWrite& write, const std::string& name) {
  auto it = std::find(write.pending.begin(), write.pending.end(), name);
  if (it == write.pending.end()) return;
  ::unlinkat(write.folder, TemporaryName(name).c_str(), 0);
  write.pending.erase(it);
}

std::string SyncExportFiles(ExportFolderWrite& write) {
  if (write.pending.empty() || ::syncfs(write.folder) == 0) return {};
  // Saved first, since unlinkat may change errno.
  const int error = errno;
  for (const std::string& name : write.pending) {
    ::unlinkat(write.folder, TemporaryName(name).c_str(), 0);
  }
  // With the list empty, later CommitExportFile calls do nothing and return an empty string, so
  // the caller has to heed the error returned here.
  write.pending.clear();
  return std::strerror(error);
}

std::string CommitExportFile(ExportFolderWrite& write, const std::string& name) {
  auto it = std::find(write.pending.begin(), write.pending.end(), name);
  if (it == write.pending.end()) return {};
  // Taken off the list whether or not the rename works, as the temporary file is then either
  // renamed or removed. name must not refer into pending, because it is still used after this.
  write.pending.erase(it);
  const std::string temporary = TemporaryName(name);
  if (::renameat(write.folder, temporary.c_str(), write.folder, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(write.folder, temporary.c_str(), 0);
    return name + ": " + std::strerror(error);
  }
  return {};
}

}  // namespace quirn
