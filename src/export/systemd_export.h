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

// Files written into a folder as a whole: each made beside its name, all
// flushed to the disk with one sync, then each renamed onto its name, so
// that a name holds the old file or the new one, whole, and a link there
// is replaced, never followed.
struct ExportFolderWrite {
  int folder = -1;  // an open handle of the folder
  bool force = false;
  std::vector<std::string> pending;  // names whose new file waits beside them
};
// Makes the new file of DIR/NAME, unless NAME is already there with the
// same bytes; another file there is left alone without `force`. "" when
// done or not needed, else why not.
std::string PrepareExportFile(ExportFolderWrite& write, const std::string& name,
                              const std::string& content);
// Removes the new file of NAME made so far, for a job given up.
void DropExportFile(ExportFolderWrite& write, const std::string& name);
// Syncs the folder's file system; "" or why not (then nothing is renamed).
std::string SyncExportFiles(ExportFolderWrite& write);
// Renames NAME's new file onto it: "" or why not.
std::string CommitExportFile(ExportFolderWrite& write, const std::string& name);

}  // namespace quirn
