/*
 * Answers `runquirn --plan`: it works out which runs would start and which slots would be missed
 * in a window of local time, without starting a job. The command line becomes a PlanOptions, open
 * ends of the window are filled in, JOBS.CMD is read whole into records, and PlanRuns hands
 * planned runs to a callback that turns them into text lines or JSON objects. The output gathers
 * in one string and goes out in chunks. Usage errors and an unreadable schedule end the command
 * before a byte of the plan is printed.
 */
#include "runner/plan_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/home_dir.h"
#include "cli/program_report.h"
#include "runner/runner.h"
#include "schedule/job_file.h"
#include "schedule/run_plan.h"
#include "schedule/schedule_text.h"

namespace quirn {

namespace {

// The window's length in seconds, 604800, when no --to is given.
constexpr std::int64_t kWeek = 7 * 24 * 3600;
// Once the gathered text reaches this size it is printed, so a long window does not have to fit in
// memory.
constexpr std::size_t kOutputChunk = 256 * 1024;

struct PlanOptions {
  // Unset stands for now in `from` and for a week after `from` in `to`; RunPlanCommand fills them
  // in.
  std::optional<WallClock> from, to;
  bool json = false;
  // As the scans would take it: the runs a scan starts at most.
  int maxJobs = kDefaultMaxJobs;
  // Tells an explicit count from the default, as the two may be the same number.
  bool maxJobsGiven = false;
};

// Fills `options` and returns kGoOn, or returns a step that ends the program with the refusal's
// exit code. An option given twice keeps its last value.
ProgramStep ReadPlanOptions(Platform& platform, int argc, char** argv, std::string_view usage,
                            PlanOptions& options) {
  auto refuse = [&](const std::string& message) {
    return EndRun(RefuseCommandLine(platform, "runquirn", message, usage));
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--plan") continue;
    if (word == "--json") {
      options.json = true;
    } else if (word == "--from" || word == "--to") {
      if (i + 1 >= argc) return refuse(std::string(word) + " needs a value.");
      const std::string value = argv[++i];
      const std::optional<WallClock> t = ParseWallClock(value);
      if (!t)
        return refuse(std::string(word) + " takes a local time \"YYYY-MM-DD HH:MM:SS\": " + value +
                      ".");
      (word == "--from" ? options.from : options.to) = t;
    } else if (word == "--max-jobs") {
      if (i + 1 >= argc) return refuse("--max-jobs needs a value.");
      const std::string value = argv[++i];
      const std::optional<int> jobs = ParseMaxJobs(value);
      if (!jobs) {
        return refuse("--max-jobs takes a count of jobs, 1 to " + std::to_string(kMostMaxJobs) +
                      ": " + value + ".");
      }
      options.maxJobs = *jobs;
      options.maxJobsGiven = true;
    } else if (word == "--once" || word == "--due" || word == "--run" || word == "--status" ||
               word == "--wait" || word == "--max-minutes" || word == "--at" || word == "--force" ||
               word == "--image" || word == "--namespace") {
      // Options known to the program but not to the plan are named as such, rather than refused as
      // unknown.
      return refuse("--plan and " + std::string(word) + " do not go together.");
    } else if (IsOptionWord(word)) {
      return EndRun(RefuseOption(platform, "runquirn", word, usage));
    } else {
      return refuse("runquirn takes no words: " + std::string(word) + ".");
    }
  }
  // Equal ends are refused too, since they leave an empty window. With --to alone there is nothing
  // to compare yet; RunPlanCommand does that once `from` is known.
  if (options.from && options.to && *options.to <= *options.from) {
    return refuse("--to must come after --from.");
  }
  // The command line wins over the environment: with --max-jobs given, QUIRN_MAX_JOBS is not read
  // at all, so a bad value in it is not refused. An empty value counts as unset.
  if (!options.maxJobsGiven) {
    if (std::optional<std::string> value = platform.GetEnv("QUIRN_MAX_JOBS");
        value && !value->empty()) {
      const std::optional<int> jobs = ParseMaxJobs(*value);
      if (!jobs) return refuse("QUIRN_MAX_JOBS is not a count of jobs: " + *value + ".");
      options.maxJobs = *jobs;
    }
  }
  return kGoOn;
}

// The whole of JOBS.CMD, read without a lock, as a dry run reads it. An
// empty list and 0 when there is no schedule; 1 when it cannot be read or
// the scans would refuse it, told on stderr.
int ReadSchedule(Platform& platform, std::vector<JobRecord>& records) {
  const std::string path = MakeHomeDir(platform.GetEnv("QUIRN")) + "JOBS.CMD";
  JobFileReader reader(platform);
  auto fail = [&](const std::string& problem) {
    PutErr(platform, "runquirn: " + ShownPath(platform, path) + ": " + problem + "\n");
    return 1;
  };
  if (int error = OpenJobFileReader(platform, path, reader); error != 0) {
    return fail(FileErrorText(error));
  }
  if (!reader.present) return 0;
  // A schedule that others may write, the scans run nothing of.
  TrustJudge judge = MakeTrustJudge();
  // Judged through the reader's open handle, so that the file judged is the very one the records
  // are read from.
  if (const TrustVerdict verdict =
          JudgeFile(reader.file.Handle(), ShownPath(platform, path), false, judge);
      !verdict.Trusted()) {
    return fail("refused: " + verdict.reason + "; the scans run none of its jobs");
  }
  while (ReadJobRun(reader))
    records.insert(records.end(), &reader.run[0], &reader.run[reader.runCount]);
  // The loop above ends on a read error as well as at the end of the file; without this test a
  // schedule read halfway would be planned as if it were whole.
  if (reader.error != 0) return fail(FileErrorText(reader.error));
  return 0;
}

// A description as a JSON string: CP437 as UTF-8, trailing blanks cut.
void PutJsonText(std::string& out, std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
  out += '"';
  AppendRecordJson(out, bytes);
  out += '"';
}

// "2026-12-24 02:00  job 3  Nightly backup  missed: not on its weekdays"
void PutTextLine(std::string& out, const PlannedRun& run, const JobRecord& record) {
  // Cut to the minute: 16 characters are "YYYY-MM-DD HH:MM".
  out += FormatWallClock(run.time).substr(0, 16);
  out += "  job ";
  out += std::to_string(run.job);
  out += "  ";
  out += TrimmedText(record.description.View());
  if (run.verdict == RunVerdict::kMissed) {
    out += "  missed: ";
    out += run.reason;
  } else {
    out += "  run";
    if (!run.reason.empty()) out += " (" + run.reason + ")";
  }
  out += '\n';
}

// The separator goes before the object, since the callback cannot know whether another run will
// follow. The caller adds the brackets around the list.
void PutJsonLine(std::string& out, const PlannedRun& run, const JobRecord& record, bool first) {
  const std::string time = FormatIsoWallClock(run.time);
  out += first ? "\n  " : ",\n  ";
  out += "{\"time\": \"" + time + "\", \"job\": " + std::to_string(run.job) + ", \"description\": ";
  PutJsonText(out, record.description.View());
  out += run.verdict == RunVerdict::kRun ? ", \"verdict\": \"run\", \"reason\": "
                                         : ", \"verdict\": \"missed\", \"reason\": ";
  if (run.reason.empty()) {
    out += "null";
  } else {
    PutJsonText(out, run.reason);
  }
  out += '}';
}

}  // namespace

// The place does not matter: `runquirn --json --plan` asks for the plan as well.
bool AsksForPlan(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--plan") return true;
  }
  return false;
}

int RunPlanCommand(Platform& platform, int argc, char** argv, std::string_view usage) {
  PlanOptions options;
  if (ProgramStep step = ReadPlanOptions(platform, argc, argv, usage, options); step.ends) {
    return step.exitCode;
  }
  const WallClock from = options.from.value_or(LocalWallClock(std::time(nullptr)));
  const WallClock to = options.to.value_or(AddSeconds(from, kWeek));
  // Catches what ReadPlanOptions could not: a --to already past when no --from was given.
  if (to <= from)
    return RefuseCommandLine(platform, "runquirn", "--to must come after now.", usage);
  std::vector<JobRecord> records;
  // Read before any output, so a failure leaves stdout empty instead of holding an opened JSON
  // list.
  if (int code = ReadSchedule(platform, records); code != 0) return code;
  std::string out;
  bool first = true;
  if (options.json) out += '[';
  PlanRuns(
      records, from, to,
      [&](const PlannedRun& run) {
        // Job numbers count from 1 and records from 0: job 3 is records[2].
        const JobRecord& record = records[run.job - 1];
        if (options.json) {
          PutJsonLine(out, run, record, first);
        } else {
          PutTextLine(out, run, record);
        }
        // Kept apart from `out`, which is emptied at each chunk and so cannot tell whether a
        // separator is due.
        first = false;
        if (out.size() >= kOutputChunk) {
          PutOut(platform, out);
          out.clear();
        }
      },
      options.maxJobs);
  // With no runs the list is "[]"; otherwise the closing bracket gets a line of its own.
  if (options.json) out += first ? "]\n" : "\n]\n";
  PutOut(platform, out);
  return 0;
}

}  // namespace quirn
