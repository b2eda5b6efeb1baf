// What is told of a run's end, beside QRN.LOG: its line in the history, a
// mail through sendmail (QUIRN_MAILTO, QUIRN_MAIL_ON, QUIRN_SENDMAIL) and a
// hook of the user's (QUIRN_NOTIFY). The mail and the hook are sent from a
// short-lived process of their own with a deadline, so that a slow or
// missing mailer never holds up a scan or a keeper; their failures go to
// QRN.LOG and nowhere else.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runner/job_launch.h"
#include "runner/keeper.h"
#include "runner/run_history.h"
#include "schedule/job_record.h"

namespace quirn {

inline constexpr const char* kDefaultSendmail = "/usr/sbin/sendmail";
// The mail carries this much of the end of the job's output.
inline constexpr long kMailOutputBytes = 64 * 1024;
// A mailer or a hook still running after this long is killed, and logged.
inline constexpr int kNoticeDeadlineSeconds = 30;

enum class NoticeEvents { kFailure, kAlways, kNever };

struct NoticeSettings {
  std::vector<std::string> mailTo;        // the addresses that may be used
  std::vector<std::string> badAddresses;  // refused, for the log
  NoticeEvents events = NoticeEvents::kFailure;
  std::string badEvents;  // a QUIRN_MAIL_ON that is none of the three
  std::string sendmail = kDefaultSendmail;
  std::vector<std::string> notify;  // QUIRN_NOTIFY split on blanks
};

// The settings as the environment gives them.
NoticeSettings ReadNoticeSettings(Platform& platform);

// Whether a run's end is told under `events`.
bool IsNoticeDue(NoticeEvents events, const HistoryEntry& end);

// A text made fit for a header from outside text: control bytes (CR and LF
// above all) dropped, so that no header can be added through it, and text
// beyond ASCII as RFC 2047 encoded words.
std::string HeaderText(std::string_view text);

// The whole message for `sendmail -t -oi`: headers, then the log line and
// the end of the job's output.
std::string MailMessage(const std::vector<std::string>& to, const HistoryEntry& end,
                        std::string_view logLine, std::string_view outputTail);

// A run's end, or a due run that did not start: its line in the history
// (RUNS in the home folder `home`, a host path), then the notices it is due,
// from a process of their own. `logText` is what the log said of it.
// Returns at once; a failure is logged in the log at `logPath`.
void RecordRunEnd(Platform& platform, const std::string& home, const std::string& logPath,
                  const HistoryEntry& end, std::string_view logText);

// The keeper's calls. A run that started, at its end.
void RecordJobEnd(Platform& platform, const JobLaunch& launch, const RunOutcome& run,
                  std::string_view logText);
// A run the keeper (or the scan, for want of a keeper) could not start.
void RecordJobNotStarted(Platform& platform, const JobLaunch& launch, std::string_view why,
                         std::string_view logText);

// The scan's: a due job of `record`, number `number`, not started for `why`.
HistoryEntry NotStartedEntry(int number, const JobRecord& record, std::string_view why);

}  // namespace quirn
