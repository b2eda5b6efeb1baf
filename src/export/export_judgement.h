// What an engine can keep of a job's rules: the calendar pattern that holds
// its runs, and whether that pattern gives the runs that runquirn's scans
// give (exact), gives them but for a said difference (approximate), or
// cannot be written for that engine at all (not exported).
//
// The runs are runquirn's own: the next-run rules are asked slot by slot
// from the record's next run, at the minute a scan would start each, and
// the pattern is read off them once the grid has settled into its week;
// nothing here counts a grid of its own. The local zone's changes of
// daylight saving time are judged apart, since the rules count wall time.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/job_record.h"
#include "schedule/next_run.h"

namespace quirn {

enum class ExportEngine { kSystemd, kCron, kKubernetes };
enum class ExportFidelity { kExact, kApproximate, kNotExported };

std::string_view EngineName(ExportEngine engine);        // "systemd", "cron", "Kubernetes"
std::string_view FidelityName(ExportFidelity fidelity);  // "exact", "approximate", "not exported"

// One time of day of a weekly pattern and the weekdays it runs on (bit 0
// Monday to bit 6 Sunday, as the record's weekday byte).
struct CalendarTime {
  int minute = 0;  // of the day, 0..1439
  std::uint8_t days = 0;
  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

struct ExportPattern {
  enum class Kind { kNone, kWeekly, kMonthly, kSingle, kInterval } kind = Kind::kNone;
  std::vector<CalendarTime> times;  // kWeekly: by minute of the day
  int monthDay = 0;                 // kMonthly: the day of the month
  int minute = 0;                   // kMonthly: minute of the day
  WallClock first;                  // kSingle: the run; kInterval: the first run
  std::int64_t stepMinutes = 0;     // kInterval
};

// A change of the local zone's offset, as the wall clock sees it: the wall
// times [from, to) are skipped (spring) or passed twice (autumn).
struct ZoneChange {
  WallClock from, to;
  bool skipped = false;
};

struct ExportJudgement {
  ExportFidelity fidelity = ExportFidelity::kNotExported;
  std::string why;  // empty for exact
  ExportPattern pattern;
};

// How `engine` can hold `record` when exported at the local time `now`,
// with the zone's coming changes `zone`.
ExportJudgement JudgeExport(const JobRecord& record, ExportEngine engine, const WallClock& now,
                            std::span<const ZoneChange> zone);

// The local zone's (TZ's) changes of offset between two instants.
std::vector<ZoneChange> LocalZoneChanges(std::time_t from, std::time_t to);

// The shortest time between two runs of a pattern, in seconds; a single run
// counts a year (cron and Kubernetes repeat its date each year).
std::int64_t ShortestGapSeconds(const ExportPattern& pattern);

// Minutes counted as the records count wall time, from 1 January 1970.
std::int64_t WallMinutes(const WallClock& t);
WallClock WallClockOfMinutes(std::int64_t minutes);

}  // namespace quirn
