// A job as a systemd timer and service: the timer's OnCalendar= lines from
// its pattern, the service that starts its command as runquirn would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/export_job.h"

namespace quirn {

// "quirn-NAME-HASH", the stem of the job's two unit files.
std::string SystemdUnitStem(const ExportJob& job);
// The OnCalendar= values (or, for a drifting job, what the timer holds).
std::vector<std::string> SystemdCalendarLines(const ExportPattern& pattern);
std::string SystemdTimer(const ExportJob& job);
std::string SystemdService(const ExportJob& job, const ExportSettings& settings);

// An argument for ExecStart=: in double quotes, with specifiers (%) and
// variables ($) doubled so that neither expands.
std::string SystemdQuoted(std::string_view word);
// A value of a setting that takes it plain (Description=, WorkingDirectory=):
// its specifiers doubled.
std::string SystemdPlain(std::string_view value);
// Whether systemd takes the name as a program's: it refuses quotes and
// backslashes there, quoted or not.
bool SystemdTakesProgram(std::string_view path);

// Writes `content` as DIR/NAME, which must not name another file already
// there with other bytes unless `force`: "" when written or already the
// same, else why not. The file is made beside its name and renamed onto it,
// so a link of that name is replaced, never followed.
std::string WriteExportFile(int folder, const std::string& name, const std::string& content,
                            bool force);

}  // namespace quirn
