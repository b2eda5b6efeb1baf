/*
 * Prints a status list of the scheduled jobs, as text lines or as one JSON array. ShowStatus first
 * has ReadJobs turn the whole schedule into JobStatus entries, then asks the history once for the
 * last runs of all of them. After that it goes through the jobs in order, adds what the lock file
 * and the output file in RUNS tell, and appends the finished entry to a buffer that is put out in
 * pieces. Schedule, history and locks are read one after the other, so a job that starts or ends
 * meanwhile can show a mix of before and after.
 */
#include "runner/run_status.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "cli/program_report.h"
#include "hostfs/file_hold.h"
#include "hostfs/record_stream.h"
#include "runner/run_history.h"
#include "runner/runner.h"
#include "schedule/job_file.h"
#include "schedule/job_identity.h"
#include "schedule/job_record.h"
#include "schedule/next_run.h"
#include "schedule/schedule_text.h"

namespace quirn {

namespace {

// What --status shows of one job.
struct JobStatus {
  // Counted from 1 by the record's place in the file, which is the number --run takes.
  int number = 0;
  JobIdentity identity;
  std::string runName;  // its files' name in RUNS
  std::optional<WallClock> nextRun;
  std::optional<JobRunning> running;
  // Empty when the history has no entry for the job; an entry whose error is set did not run and
  // has no length to show.
  std::optional<HistoryEntry> last;
  bool hasOutput = false;
};

// Relative to the home folder, for showing; ShowStatus checks the file itself by its host path.
std::string OutputName(const JobStatus& job) {
  return std::string(kRunsFolder) + "/" + job.runName + ".out";
}

// "2026-12-23T01:00:30+01:00" as "2026-12-23 01:00:30".
std::string ShownTime(std::string iso) {
  // The first 19 characters are date and time, which cuts off the zone. A shorter or empty text
  // passes through whole, and the size check below keeps the index inside it.
  iso = iso.substr(0, 19);
  if (iso.size() > 10 && iso[10] == 'T') iso[10] = ' ';
  return iso;
}

// The form must take exactly one double: 12.34 gives "12.3" by default and "12.340" with "%.3f".
std::string SecondsText(double seconds, const char* form = "%.1f") {
  char text[48];
  std::snprintf(text, sizeof text, form, seconds);
  return text;
}

// Missing values get a word or a dash, so that the columns stay in place: a new job without a next
// run reads "1  BACKUP  idle  never run  -  next run never  -".
void PutTextLine(std::string& out, const JobStatus& job) {
  out += std::to_string(job.number) + "  " + job.identity.description + "  ";
  if (job.running) {
    out += "running since " + ShownTime(job.running->start) + ", pid " +
           std::to_string(job.running->pid);
  } else {
    out += "idle";
  }
  out += "  ";
  if (!job.last) {
    out += "never run  -";
  } else {
    out += ResultText(*job.last) + "  ";
    out += job.last->error.empty() ? SecondsText(job.last->seconds) + " s" : "-";
  }
  out += "  next run " + (job.nextRun ? FormatWallClock(*job.nextRun) : "never");
  out += "  " + (job.hasOutput ? OutputName(job) : "-") + "\n";
}

void PutNullableString(std::string& out, const std::string& text) {
  if (text.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, text);
  }
}

// Tests whether a value is there, not what it is, so exit status 0 comes out as 0 and not as null.
void PutNullableInt(std::string& out, const std::optional<int>& value) {
  out += value ? std::to_string(*value) : "null";
}

void PutJsonObject(std::string& out, const JobStatus& job) {
  // An empty entry stands in for a job that never ran, so that its object carries the same keys as
  // the others. The reference below may point to it, so it must live as long as the function.
  const HistoryEntry none;
  const HistoryEntry& last = job.last ? *job.last : none;
  // False also for a start that failed, whose seconds are then null rather than a run of length 0.
  const bool ran = job.last && last.error.empty();
  out += "{\"number\": " + std::to_string(job.number) + ", \"description\": ";
  AppendJsonString(out, job.identity.description);
  out += ", \"command\": ";
  AppendJsonString(out, job.identity.command);
  out += job.running ? ", \"running\": true, \"pid\": " + std::to_string(job.running->pid)
                     : ", \"running\": false, \"pid\": null";
  out += ", \"lastStart\": ";
  PutNullableString(out, last.start);
  out += ", \"lastEnd\": ";
  PutNullableString(out, last.end);
  out += ", \"exit\": ";
  PutNullableInt(out, last.exitStatus);
  out += ", \"signal\": ";
  PutNullableInt(out, last.signal);
  out += last.timeout ? ", \"timeout\": true" : ", \"timeout\": false";
  out += ", \"seconds\": ";
  out += ran ? SecondsText(last.seconds, "%.3f") : "null";
  out += ", \"nextRun\": ";
  if (job.nextRun) {
    AppendJsonString(out, FormatIsoWallClock(*job.nextRun));
  } else {
    out += "null";
  }
  out += ", \"output\": ";
  PutNullableString(out, job.hasOutput ? OutputName(job) : std::string());
  out += "}";
}

// The jobs of JOBS.CMD, in its order; an error code when it cannot be read.
int ReadJobs(Platform& platform, const std::string& jobsPath, std::vector<JobStatus>& jobs) {
  OwnedFile file(platform);
  // A schedule that does not exist is an empty one, not an error: the JSON form then gives "[]".
  if (int error = file.OpenForReading(jobsPath); error != 0) return error == ENOENT ? 0 : error;
  RecordReader reader(platform, file.Handle());
  JobRecord record;
  for (;;) {
    const long got = reader.Read(&record, kJobRecordBytes);
    if (got < 0) return static_cast<int>(-got);
    // The end of the file, or a fragment shorter than a record, ends the list without an error.
    if (got < static_cast<long>(kJobRecordBytes)) return 0;
    JobStatus job;
    job.number = static_cast<int>(jobs.size()) + 1;
    job.identity.description = TrimmedText(record.description.View());
    job.identity.command = TrimmedText(record.commandPath.View());
    // Made from the untrimmed fields, as the scan makes it; any difference would look for the lock
    // and the output under another name.
    job.runName = JobRunName(record.description.View(), record.commandPath.View());
    job.nextRun = RecordNextRun(record);
    jobs.push_back(std::move(job));
  }
}

}  // namespace

int ShowStatus(Platform& platform, const std::string& jobsPath, const std::string& home,
               bool json) {
  std::vector<JobStatus> jobs;
  if (int error = ReadJobs(platform, jobsPath, jobs); error != 0) {
    PutErr(platform, "runquirn: " + ShownPath(platform, jobsPath) +
                         ": unreadable: " + std::strerror(error) + "\n");
    return 1;
  }
  const std::string runsFolder = home + "/" + std::string(kRunsFolder);
  std::vector<JobIdentity> identities;
  identities.reserve(jobs.size());
  // Same order as jobs, because last[i] is matched to jobs[i] by index below.
  for (const JobStatus& job : jobs) identities.push_back(job.identity);
  std::vector<std::optional<HistoryEntry>> last = LastHistoryEntries(runsFolder, identities);
  std::string out;
  if (json) out += "[";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    JobStatus& job = jobs[i];
    job.last = std::move(last[i]);
    job.running = ReadJobRunning(runsFolder + "/" + job.runName + ".lock");
    struct stat st {};
    job.hasOutput =
        ::stat((runsFolder + "/" + job.runName + ".out").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (json) {
      out += i == 0 ? "\n  " : ",\n  ";
      PutJsonObject(out, job);
    } else {
      PutTextLine(out, job);
    }
    // Beyond 1 MiB the text is put out and the buffer emptied, so that a long schedule does not
    // build up in memory.
    if (out.size() > (1 << 20)) {
      PutOut(platform, out);
      out.clear();
    }
  }
  if (json) out += jobs.empty() ? "]\n" : "\n]\n";
  PutOut(platform, out);
  return 0;
}

}  // namespace quirn
