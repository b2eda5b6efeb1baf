// Any 123 bytes as a job record, any time as the export's now, any engine,
// with or without a zone change near now: the judgement ends, says why
// whenever it is not exact, and gives a pattern every engine's writer can
// write, in fields cron and systemd take.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "export/cron_export.h"
#include "export/export_judgement.h"
#include "export/kubernetes_export.h"
#include "export/systemd_export.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// Takes a cron field apart at commas, then each part at its dash: "1,3-5" tests 1, 3 and 5. The
// digits test comes before atoi, so a sign or a day's name fails instead of being read as some
// number.
bool InRange(const std::string& field, int low, int high) {
  if (field == "*") return true;
  std::stringstream parts(field);
  for (std::string part; std::getline(parts, part, ',');) {
    const std::size_t dash = part.find('-');
    for (const std::string& n :
         {part.substr(0, dash), dash == std::string::npos ? part : part.substr(dash + 1)}) {
      if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return false;
      const int v = std::atoi(n.c_str());
      if (v < low || v > high) return false;
    }
  }
  return true;
}

void CheckCron(const std::string& expression) {
  std::stringstream words(expression);
  // Six slots for five fields: a sixth word makes n 6, so an expression too long fails the count
  // as one too short does.
  std::string f[6];
  int n = 0;
  while (n < 6 && words >> f[n]) ++n;
  Check(n == 5);
  Check(InRange(f[0], 0, 59) && InRange(f[1], 0, 23) && InRange(f[2], 1, 31) &&
        InRange(f[3], 1, 12) && InRange(f[4], 0, 6));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t image[sizeof(quirn::JobRecord)] = {};
  // A short input leaves the rest of the record zero. The size test keeps memcpy from a null
  // pointer, which an empty input may bring.
  if (size > 0) std::memcpy(image, data, size < sizeof image ? size : sizeof image);
  quirn::JobRecord record;
  std::memcpy(&record, image, sizeof record);
  std::uint8_t clock[9] = {};
  if (size > sizeof record) {
    const std::size_t rest = size - sizeof record;
    std::memcpy(clock, data + sizeof record, rest < sizeof clock ? rest : sizeof clock);
  }
  quirn::WallClock now;
  // Each field is folded into its own range, so every input gives a real date: years run from 1975
  // to 2090, and days stop at 28, which every month has.
  now.year = 1975 + (clock[0] | clock[1] << 8) % 116;
  now.month = 1 + clock[2] % 12;
  now.day = 1 + clock[3] % 28;
  now.hour = clock[4] % 24;
  now.minute = clock[5] % 60;
  now.second = clock[6] % 60;
  const auto engine = static_cast<quirn::ExportEngine>(clock[7] % 3);
  // A spring hour skipped, or an autumn one repeated, a few days on.
  quirn::ZoneChange change;
  // Bit 0 decides whether the change is passed at all, bit 1 whether it skips, and the upper six
  // bits the hours ahead, 0 to 63: 0x67 passes a skipped hour 25 hours on.
  change.skipped = clock[8] & 2;
  change.from = quirn::AddSeconds(now, (clock[8] >> 2) * 3600);
  change.from.minute = change.from.second = 0;
  change.to = quirn::AddSeconds(change.from, 3600);
  const std::span<const quirn::ZoneChange> zone(&change, (clock[8] & 1) ? 1 : 0);

  const quirn::ExportJudgement j = quirn::JudgeExport(record, engine, now, zone);
  Check(j.why.empty() == (j.fidelity == quirn::ExportFidelity::kExact));
  if (j.fidelity == quirn::ExportFidelity::kNotExported) return 0;
  using Kind = quirn::ExportPattern::Kind;
  Check(j.pattern.kind != Kind::kNone);
  Check(j.pattern.kind != Kind::kInterval || engine == quirn::ExportEngine::kSystemd);
  Check(!quirn::SystemdCalendarLines(j.pattern).empty());
  for (const quirn::CalendarTime& t : j.pattern.times) {
    // days is a mask of seven bits with at least one set, and minute counts from midnight up to
    // 1439.
    Check(t.minute >= 0 && t.minute < 1440 && t.days != 0 && t.days < 128);
  }
  if (j.pattern.kind != Kind::kInterval) {
    const std::vector<std::string> cron = quirn::CronExpressions(j.pattern);
    Check(!cron.empty());
    for (const std::string& expression : cron) CheckCron(expression);
    // KubernetesCronJobs multiplies this gap into its deadline, so zero would leave no time to
    // start.
    Check(quirn::ShortestGapSeconds(j.pattern) > 0);
  }
  quirn::ExportJob job;
  job.number = 1;
  job.description = "JOB";
  job.runName = "JOB.0123456789abcdef";
  job.argv = {"/bin/true"};
  job.folder = "/";
  job.judgement = j;
  quirn::ExportSettings settings;
  Check(quirn::SystemdTimer(job).find("OnCalendar=") != std::string::npos);
  if (j.pattern.kind != Kind::kInterval) {
    std::set<std::string> taken;
    Check(quirn::KubernetesCronJobs(job, settings, taken).find("schedule: ") != std::string::npos);
    // If the job had one schedule, its name quirn-job-0123456789ab is already in taken, so this
    // call has to go on to quirn-job-0123456789ab-j1.
    Check(quirn::KubernetesName(job, 1, 1, taken).size() <= quirn::kKubernetesNameMost);
  }
  return 0;
}
