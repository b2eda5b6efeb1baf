/*
 * Turns a job's DOS name into something the runner can start, or into a sentence that tells why it
 * cannot. PrepareCommandFile resolves the name to a host path, opens the file together with its
 * folders and has those open handles judged; only then does it choose between running the file
 * itself and running it under QUIRN_BATCH. The outcome and the two handles that stay open travel
 * in the JobLaunch until CloseCommand. A refusal after the open closes what was opened.
 */
#include "runner/command_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "hostfs/name_walk.h"
#include "runner/runner.h"

namespace quirn {

namespace {

std::string Refused(const std::string& path, const TrustVerdict& verdict) {
  return "command file " + TrimmedText(path) + " refused: " + verdict.reason +
         (verdict.advice.empty() ? "" : "; " + verdict.advice);
}

// The drive's variable, for a name that has a drive.
std::string DriveVariable(std::string_view dosName) {
  if (dosName.size() < 2 || dosName[1] != ':') return "QUIRN_DRIVE_X";
  return "QUIRN_DRIVE_" +
         std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(dosName[0]))));
}

// pread leaves the handle's offset where it was, so whoever uses the handle next still starts at
// the first byte. A file shorter than two bytes is no script.
bool BeginsWithHashBang(int fd) {
  char start[2];
  return ::pread(fd, start, sizeof start, 0) == 2 && start[0] == '#' && start[1] == '!';
}

}  // namespace

// The fields go back to -1, so a second call closes nothing, not even a descriptor of the same
// number opened since.
void CloseCommand(JobLaunch& launch) {
  if (launch.commandHandle >= 0) ::close(launch.commandHandle);
  if (launch.folderHandle >= 0) ::close(launch.folderHandle);
  launch.commandHandle = -1;
  launch.folderHandle = -1;
}

// Handles already in `launch` are overwritten, not closed: a launch used again must go through
// CloseCommand first.
std::string PrepareCommandFile(Platform& platform, TrustJudge& judge, std::string_view dosName,
                               JobLaunch& launch, int& openError) {
  openError = 0;
  std::string host;
  switch (const int error = platform.ResolveName(dosName, host); error) {
    case 0: break;
    case ENOENT: return "the drive of " + TrimmedText(dosName) + " is not set (QUIRN_DRIVE_X)";
    case kErrorRelativeDrive: {
      // A relative folder would be taken from wherever the scan was started.
      const std::string variable = DriveVariable(dosName);
      return "the drive of " + TrimmedText(dosName) + " is no absolute path (" + variable + "=" +
             platform.GetEnv(variable).value_or("") + "); give " + variable + " an absolute one";
    }
    default: return "command file " + TrimmedText(dosName) + " " + FileErrorText(error);
  }
  host_rules::OpenedWithFolders opened;
  if (int error = host_rules::OpenWithFolders(host, opened); error != 0) {
    openError = error;
    const std::string reason = FileErrorText(error);
    return "command file " + TrimmedText(host) + (IsFileRefusal(error) ? " " : ": ") + reason;
  }
  auto refuse = [&](const std::string& why) {
    host_rules::CloseOpened(opened);
    return why;
  };
  if (TrustVerdict verdict = JudgeFile(opened.file, opened.path, true, judge); !verdict.Trusted()) {
    return refuse(Refused(opened.path, verdict));
  }
  std::vector<PathFolder> folders;
  for (std::size_t i = 0; i < opened.folders.size(); ++i) {
    folders.push_back({opened.folders[i], opened.folderPaths[i]});
  }
  if (TrustVerdict verdict = JudgePath(folders, opened.file, judge); !verdict.Trusted()) {
    return refuse(Refused(opened.path, verdict));
  }
  launch.argv.clear();
  launch.underBatch = false;
  launch.commandIsScript = false;
  // The empty path with AT_EMPTY_PATH asks about the open file, not about whatever the name leads
  // to now. With QUIRN_BATCH as "sh -e", a file that is not executable gets the argv "sh", "-e",
  // path.
  if (::faccessat(opened.file, "", X_OK, AT_EMPTY_PATH) != 0) {
    launch.argv = SplitBlanks(platform.GetEnv("QUIRN_BATCH").value_or(""));
    if (launch.argv.empty()) {
      return refuse("command file " + TrimmedText(opened.path) +
                    " is not executable and QUIRN_BATCH is not set");
    }
    launch.underBatch = true;
  } else {
    launch.commandIsScript = BeginsWithHashBang(opened.file);
  }
  launch.argv.push_back(opened.path);
  launch.folder = opened.folderPaths.back();
  launch.commandHandle = opened.file;
  launch.folderHandle = opened.folders.back();
  // The last folder's handle belongs to `launch` now; off the list, it escapes the loop that
  // closes the others.
  opened.folders.pop_back();
  for (int fd : opened.folders) ::close(fd);
  return {};
}

}  // namespace quirn
