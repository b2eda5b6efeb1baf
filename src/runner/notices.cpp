/*
 * Writes a job's end into the history and then, if the settings ask for it, sends a mail and runs
 * a hook about it. RecordJobEnd and RecordJobNotStarted build a HistoryEntry and pass it to
 * RecordRunEnd, which appends it, reads the settings from the environment and forks twice, so that
 * the caller does not wait for a mailer or hook. The detached process runs SendNotices, where
 * SendMail and RunHook both go through RunHelper. Helpers return an empty string for success and a
 * description of the problem otherwise; by then the log is the one place left to report it.
 */
#include "runner/notices.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "runner/run_log.h"
#include "runner/runner.h"
#include "schedule/job_identity.h"

namespace quirn {

namespace {

// ---- The settings ------------------------------------------------------------

// An address as a To: header may carry it: printable ASCII with no blank
// and none of the characters that would make it a phrase or a group.
bool IsPlainAddress(std::string_view address) {
  // Addresses reach the mailer only through the To: header, which it reads for its recipients, so
  // a character with a meaning there could change who gets the mail.
  if (address.empty() || address.size() > 254) return false;
  for (unsigned char c : address) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>,;:\\\"[]", c) != nullptr) return false;
  }
  return true;
}

// ---- The message ---------------------------------------------------------------

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters of six bits each, and missing bytes become '='. "Hi" is 0x48
// 0x69, so group is 0x486900, its sixes are 18, 6 and 36, and the result is "SGk=".
std::string Base64(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[(group >> 18) & 63];
    out += kBase64[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[group & 63] : '=';
  }
  return out;
}

// The output as a mail's body may carry it: text lines of at most 998 bytes
// and no control bytes but the tab.
std::string BodyText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 64);
  std::size_t column = 0;
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += '\n';
      column = 0;
      continue;
    }
    // Carriage returns go too, so CRLF becomes a plain newline. Of a colour sequence only the
    // escape byte is dropped; its printable rest, such as "[31m", stays.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) continue;
    // An overlong line is broken before its 991st byte, which keeps it below the limit of 998.
    if (column >= 990) {
      out += '\n';
      column = 0;
    }
    out += c;
    ++column;
  }
  // Text that isn't empty ends in a newline, which MailMessage needs to put its next paragraph on
  // a new line. Empty input stays empty.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// The last `count` bytes of a file, empty when it cannot be read.
std::string FileTail(const std::string& path, long count) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW refuses a
  // symbolic link as the last part of the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  std::string out;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size > 0) {
    // A file of 2500 bytes with a count of 1000 is read from offset 1500; a shorter file is read
    // from 0. The tail may therefore begin in the middle of a line.
    const off_t from = size > count ? size - count : 0;
    out.resize(static_cast<std::size_t>(size - from));
    const ssize_t got = ::pread(fd, out.data(), out.size(), from);
    // The file may have shrunk since its size was taken, so only the bytes really read are kept.
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  ::close(fd);
  return out;
}

// ---- Running a mailer or a hook ----------------------------------------------------

void SleepMilliseconds(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the time left back into pause, so a nap cut short by a signal goes on with
  // the rest instead of starting again.
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Runs `argv` with `input` (a handle, or -1 for /dev/null) as its standard
// input and `extraEnv` added, for at most the deadline. Empty when it ended
// with exit status 0, else what went wrong, its first line of output with it.
std::string RunHelper(const std::vector<std::string>& argv, int input,
                      const std::vector<std::string>& extraEnv) {
  // The helper's output goes to a memory file, not a pipe: nobody has to drain it while the helper
  // runs, and a process the helper leaves behind cannot keep this one waiting for end of file.
  const int output = ::memfd_create("quirn-notice-output", MFD_CLOEXEC);
  int report[2];
  if (output < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    if (output >= 0) ::close(output);
    return std::strerror(errno);
  }
  // The argument array is built before the fork, so the child only has to use its copy of it.
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(output);
    ::close(report[0]);
    ::close(report[1]);
    return std::strerror(error);
  }
  if (child == 0) {
    ::setpgid(0, 0);
    // The handles are close-on-exec, but the copies dup2 makes are not, so the helper starts with
    // 0, 1 and 2 and without the originals.
    const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(in, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    // putenv keeps the pointer, not a copy; the strings in extraEnv live until execvp replaces the
    // process.
    for (const std::string& setting : extraEnv) ::putenv(const_cast<char*>(setting.c_str()));
    ::execvp(words[0], words.data());
    // Reached only when execvp failed. The error number goes through the report pipe, as exit
    // status 127 alone could also come from the helper itself.
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int execError = 0;
  ssize_t got;
  // A successful exec closes the child's end of the pipe, so read returns 0; a failed one delivers
  // a whole int. Either way the child has passed its setpgid by then, so the group kill below
  // finds its group. This end of the pipe's writer must be closed first, or the read would never
  // see the end.
  do {
    got = ::read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  bool ended = false;
  // Twenty naps of 50 ms make one second, so the deadline is counted in naps rather than read from
  // a clock.
  for (int waited = 0; waited < kNoticeDeadlineSeconds * 20; ++waited) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) {
      ended = true;
      break;
    }
    SleepMilliseconds(50);
  }
  std::string problem;
  if (!ended) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    // The wait may block here, since SIGKILL cannot be caught; it keeps the child from staying a
    // zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    problem = "still running after " + std::to_string(kNoticeDeadlineSeconds) + " s, killed";
  } else if (got == static_cast<ssize_t>(sizeof execError)) {
    problem = std::strerror(execError);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    problem = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    problem = "killed by signal " + std::to_string(WTERMSIG(status));
  }
  if (!problem.empty()) {
    char first[200] = {};
    // The child's writes moved the file offset both processes share, so the start is read with
    // pread at 0. At most 199 bytes are taken, then cut at the first newline.
    const ssize_t n = ::pread(output, first, sizeof first - 1, 0);
    std::string line(first, n > 0 ? static_cast<std::size_t>(n) : 0);
    line = line.substr(0, line.find('\n'));
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    if (!line.empty()) problem += ": " + line;
  }
  ::close(output);
  return problem;
}

std::string SendMail(const NoticeSettings& settings, const HistoryEntry& end,
                     const std::string& home, std::string_view logLine) {
  const std::string tail =
      end.output.empty() ? std::string() : FileTail(home + "/" + end.output, kMailOutputBytes);
  const std::string message = MailMessage(settings.mailTo, end, logLine, tail);
  // The whole message is in a memory file before the mailer starts, so a mailer that doesn't read
  // its input cannot block the writing. The offset is shared with the mailer and must be set back
  // to 0 first.
  const int input = ::memfd_create("quirn-mail", MFD_CLOEXEC);
  if (input < 0) return std::strerror(errno);
  std::size_t at = 0;
  while (at < message.size()) {
    const ssize_t n = ::write(input, message.data() + at, message.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(input);
      return std::strerror(error);
    }
    at += static_cast<std::size_t>(n);
  }
  ::lseek(input, 0, SEEK_SET);
  // With -t the mailer takes the recipients from the headers, and with -oi a line holding a single
  // dot does not end the message.
  std::string problem = RunHelper({settings.sendmail, "-t", "-oi"}, input, {});
  ::close(input);
  return problem.empty() ? problem : settings.sendmail + ": " + problem;
}

std::string RunHook(const NoticeSettings& settings, const HistoryEntry& end,
                    const std::string& home) {
  // QUIRN_OUTPUT is set even without an output file, to an empty value, which also overrides one
  // inherited from the caller.
  const std::vector<std::string> environment = {
      "QUIRN_JOB=" + std::to_string(end.job),
      "QUIRN_JOB_DESCRIPTION=" + end.description,
      "QUIRN_RESULT=" + ResultText(end),
      "QUIRN_OUTPUT=" + (end.output.empty() ? std::string() : home + "/" + end.output),
  };
  // The hook gets /dev/null as its input. Taking notify[0] needs a non-empty command, which
  // SendNotices checks before the call.
  std::string problem = RunHelper(settings.notify, -1, environment);
  return problem.empty() ? problem : settings.notify[0] + ": " + problem;
}

std::string JobName(const HistoryEntry& end) {
  return "job " + std::to_string(end.job) + " (" + end.description + ")";
}

// In a process of its own, out of the caller's session and holding none of
// its handles, above all no lock: the mail and the hook, each with its
// deadline, their failures logged.
[[noreturn]] void SendNotices(Platform& platform, const NoticeSettings& settings,
                              const std::string& home, const std::string& logPath,
                              const HistoryEntry& end, const std::string& logLine) {
  RunLog log{&platform, logPath, {}};
  for (const std::string& address : settings.badAddresses) {
    LogNow(log, "QUIRN_MAILTO: not an address, no mail to it: " + address);
  }
  if (!settings.badEvents.empty()) {
    LogNow(log, "QUIRN_MAIL_ON is not failure, always or never: " + settings.badEvents);
  }
  // Mail and hook run one after the other, and a failed mail is logged without keeping the hook
  // from running.
  if (!settings.mailTo.empty()) {
    if (std::string problem = SendMail(settings, end, home, logLine); !problem.empty()) {
      LogNow(log, "mail on " + JobName(end) + " not sent: " + problem);
    }
  }
  if (!settings.notify.empty()) {
    if (std::string problem = RunHook(settings, end, home); !problem.empty()) {
      LogNow(log, "QUIRN_NOTIFY on " + JobName(end) + " failed: " + problem);
    }
  }
  ::_exit(0);
}

}  // namespace

NoticeSettings ReadNoticeSettings(Platform& platform) {
  NoticeSettings settings;
  const std::string to = platform.GetEnv("QUIRN_MAILTO").value_or("");
  std::size_t from = 0;
  // The last item sets comma to the size and from to one beyond it, which ends the loop. For "a,
  // b" from goes 0, 2, 5. Empty items, as after a trailing comma, are passed over silently.
  while (from <= to.size()) {
    std::size_t comma = to.find(',', from);
    if (comma == std::string::npos) comma = to.size();
    std::string address = to.substr(from, comma - from);
    while (!address.empty() && (address.front() == ' ' || address.front() == '\t')) {
      address.erase(0, 1);
    }
    while (!address.empty() && (address.back() == ' ' || address.back() == '\t')) {
      address.pop_back();
    }
    if (IsPlainAddress(address)) {
      settings.mailTo.push_back(address);
    } else if (!address.empty()) {
      // Rejected addresses are kept so that SendNotices can log them; the good ones still get
      // their mail.
      settings.badAddresses.push_back(HeaderText(address));
    }
    from = comma + 1;
  }
  const std::string on = platform.GetEnv("QUIRN_MAIL_ON").value_or("");
  if (on == "always") {
    settings.events = NoticeEvents::kAlways;
  } else if (on == "never") {
    settings.events = NoticeEvents::kNever;
  } else if (!on.empty() && on != "failure") {
    // An unknown word leaves events at its initial value and is kept for the log.
    settings.badEvents = HeaderText(on);
  }
  if (std::optional<std::string> sendmail = platform.GetEnv("QUIRN_SENDMAIL");
      sendmail && !sendmail->empty()) {
    settings.sendmail = *sendmail;
  }
  // The command is split into words and handed to execvp, so no shell expands variables or
  // wildcards in it.
  settings.notify = SplitBlanks(platform.GetEnv("QUIRN_NOTIFY").value_or(""));
  return settings;
}

bool IsNoticeDue(NoticeEvents events, const HistoryEntry& end) {
  switch (events) {
    case NoticeEvents::kAlways: return true;
    case NoticeEvents::kNever: return false;
    case NoticeEvents::kFailure: return IsFailure(end);
  }
  // Reached only with a value outside the enumeration.
  return false;
}

std::string HeaderText(std::string_view text) {
  std::string clean;
  bool ascii = true;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Dropping newlines keeps a job's description from starting a header of its own.
    if (byte < 0x20 || byte == 0x7F) continue;
    if (byte >= 0x80) ascii = false;
    clean += c;
  }
  if (ascii) return clean;
  // Encoded words of at most 75 characters, each whole UTF-8 characters,
  // on lines of their own.
  std::string out;
  std::size_t at = 0;
  while (at < clean.size()) {
    std::size_t end = at;
    while (end < clean.size()) {
      std::size_t next = end + 1;
      while (next < clean.size() && (static_cast<unsigned char>(clean[next]) & 0xC0) == 0x80) {
        ++next;
      }
      // 45 bytes become 60 characters of Base64, 72 with the 12 around them, which stays within
      // 75. The test of end > at lets the first character in whatever its length, so each round
      // moves forward.
      if (next - at > 45 && end > at) break;
      end = next;
    }
    // A newline followed by a blank continues the same header.
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + Base64(std::string_view(clean).substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

std::string MailMessage(const std::vector<std::string>& to, const HistoryEntry& end,
                        std::string_view logLine, std::string_view outputTail) {
  std::string message = "To: ";
  for (std::size_t i = 0; i < to.size(); ++i) message += (i > 0 ? ", " : "") + to[i];
  message += "\nSubject: " + HeaderText("runquirn: " + end.description + ": " + ResultText(end));
  message += "\nX-Quirn-Job: " + std::to_string(end.job);
  message += "\nX-Quirn-Result: " + HeaderText(ResultCode(end));
  // The empty line ends the headers. The 8bit encoding is declared because BodyText passes bytes
  // from 0x80 up unchanged.
  message +=
      "\nAuto-Submitted: auto-generated"
      "\nMIME-Version: 1.0"
      "\nContent-Type: text/plain; charset=UTF-8"
      "\nContent-Transfer-Encoding: 8bit"
      "\n\n";
  message += BodyText(logLine);
  if (!end.output.empty()) {
    message += "\nThe end of its output, " + end.output + " (at most the last 64 KiB):\n\n";
    message += BodyText(outputTail);
  }
  return message;
}

void RecordRunEnd(Platform& platform, const std::string& home, const std::string& logPath,
                  const HistoryEntry& end, std::string_view logText) {
  const std::string runsFolder = home + "/RUNS";
  // The history comes first and its failure is only logged, so a notice can still go out.
  if (std::string problem = AppendRunEnd(runsFolder, end); !problem.empty()) {
    RunLog log{&platform, logPath, {}};
    LogNow(log, "RUNS/" + problem + "; the end of " + JobName(end) + " is not in the history");
  }
  NoticeSettings settings = ReadNoticeSettings(platform);
  if (!IsNoticeDue(settings.events, end)) return;
  // Without a mail, a hook or a bad address to report there is no need to fork.
  if (settings.mailTo.empty() && settings.notify.empty() && settings.badAddresses.empty()) return;
  // The line is made before the fork, so it carries the time of this call and not that of the
  // sending, and is cut to a single line for the mail.
  const std::string logLine = RunLogLine(LocalWallClock(std::time(nullptr)), logText);
  const std::string line = logLine.substr(0, logLine.find_first_of("\r\n"));
  const pid_t middle = ::fork();
  if (middle < 0) {
    RunLog log{&platform, logPath, {}};
    LogNow(log, "no notice of " + JobName(end) + ": " + std::strerror(errno));
    return;
  }
  // The middle process leaves the caller's session and exits at once, so the sender is neither the
  // caller's child to reap nor a session leader. Closing the handles from 3 up matters because an
  // inherited one would keep a flock lock held while the mailer runs. SIGCHLD goes back to its
  // default because, if it were ignored, waitpid in RunHelper would get no exit status.
  if (middle == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    }
    ::close_range(3, ~0U, 0);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    const pid_t sender = ::fork();
    if (sender == 0) SendNotices(platform, settings, home, logPath, end, line);
    ::_exit(0);
  }
  // This wait is short, as the middle process only forks and exits; it reaps that process and not
  // the sender.
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
}

namespace {

// The end time is set to now as a starting value, which RecordJobEnd replaces with the run's own.
HistoryEntry LaunchEntry(const JobLaunch& launch, std::time_t start) {
  HistoryEntry end;
  end.job = launch.number;
  end.description = launch.shownName;
  end.command = launch.command;
  end.trigger = launch.trigger;
  end.start = IsoLocalTime(start);
  end.end = IsoLocalTime(std::time(nullptr));
  return end;
}

}  // namespace

void RecordJobEnd(Platform& platform, const JobLaunch& launch, const RunOutcome& run,
                  std::string_view logText) {
  HistoryEntry end = LaunchEntry(launch, run.started);
  end.end = IsoLocalTime(run.jobEnded);
  end.seconds = run.seconds;
  // A wait status is one or the other: 3 << 8 gives exit status 3, while a bare 9 gives signal 9.
  if (WIFEXITED(run.status)) end.exitStatus = WEXITSTATUS(run.status);
  if (WIFSIGNALED(run.status)) end.signal = WTERMSIG(run.status);
  end.timeout = run.timedOut;
  end.output = launch.outputName;
  RecordRunEnd(platform, launch.home, launch.logPath, end, logText);
}

// For a job that has no JobLaunch, so the texts come trimmed from its record and start and end are
// the same moment.
HistoryEntry NotStartedEntry(int number, const JobRecord& record, std::string_view why) {
  HistoryEntry end;
  end.job = number;
  end.description = TrimmedText(record.description.View());
  end.command = TrimmedText(record.commandPath.View());
  end.start = end.end = IsoLocalTime(std::time(nullptr));
  end.error = why;
  return end;
}

void RecordJobNotStarted(Platform& platform, const JobLaunch& launch, std::string_view why,
                         std::string_view logText) {
  HistoryEntry end = LaunchEntry(launch, std::time(nullptr));
  // An empty reason gets a default text, so the entry's error is not left empty.
  end.error = why.empty() ? "not started" : std::string(why);
  RecordRunEnd(platform, launch.home, launch.logPath, end, logText);
}

}  // namespace quirn
