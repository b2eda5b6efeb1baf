#include "export/cron_export.h"

#include <algorithm>
#include <map>

namespace quirn {

namespace {

// Cron counts Sunday 0; the weekday byte's bit 0 is Monday.
std::string CronWeekdays(std::uint8_t days) {
  if ((days & 0x7F) == 0x7F) return "*";
  bool on[7];
  for (int cronDay = 0; cronDay < 7; ++cronDay) on[cronDay] = (days >> ((cronDay + 6) % 7)) & 1;
  std::string text;
  for (int d = 0; d < 7;) {
    if (!on[d]) {
      ++d;
      continue;
    }
    int end = d;
    while (end + 1 < 7 && on[end + 1]) ++end;
    if (!text.empty()) text += ',';
    text += std::to_string(d);
    if (end > d) text += (end == d + 1 ? "," : "-") + std::to_string(end);
    d = end + 1;
  }
  return text;
}

std::string NumberList(const std::vector<int>& values, int all) {
  if (static_cast<int>(values.size()) == all) return "*";
  std::string text;
  for (int v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

}  // namespace

std::vector<std::string> CronExpressions(const ExportPattern& p) {
  std::vector<std::string> lines;
  switch (p.kind) {
    case ExportPattern::Kind::kWeekly: {
      // By weekdays, then the minutes of the hour that share the same hours.
      std::map<std::uint8_t, std::map<int, std::vector<int>>> hoursOf;  // days -> minute -> hours
      for (const CalendarTime& t : p.times) hoursOf[t.days][t.minute % 60].push_back(t.minute / 60);
      std::vector<std::pair<int, std::string>> keyed;
      for (auto& [days, minutes] : hoursOf) {
        std::map<std::vector<int>, std::vector<int>> minutesOf;  // hours -> minutes
        for (auto& [minute, hours] : minutes) minutesOf[hours].push_back(minute);
        for (auto& [hours, mins] : minutesOf) {
          keyed.emplace_back(
              hours.front() * 60 + mins.front(),
              NumberList(mins, 60) + " " + NumberList(hours, 24) + " * * " + CronWeekdays(days));
        }
      }
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [key, line] : keyed) lines.push_back(std::move(line));
      break;
    }
    case ExportPattern::Kind::kMonthly:
      lines.push_back(std::to_string(p.minute % 60) + " " + std::to_string(p.minute / 60) + " " +
                      std::to_string(p.monthDay) + " * *");
      break;
    case ExportPattern::Kind::kSingle:
      lines.push_back(std::to_string(p.first.minute) + " " + std::to_string(p.first.hour) + " " +
                      std::to_string(p.first.day) + " " + std::to_string(p.first.month) + " *");
      break;
    case ExportPattern::Kind::kInterval:
    case ExportPattern::Kind::kNone: break;
  }
  return lines;
}

std::string ShellQuoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string CrontabEscaped(std::string_view command) {
  std::string out;
  for (char c : command) {
    if (c == '%') out += '\\';
    out += c;
  }
  return out;
}

std::string CrontabLines(const ExportJob& job, const ExportSettings& settings) {
  std::string command =
      "mkdir -p -m 700 " + ShellQuoted(settings.runsFolder) + " && cd " + ShellQuoted(job.folder) +
      " && QUIRN=" + ShellQuoted(settings.home) + " QUIRN_JOB=" + std::to_string(job.number) +
      " QUIRN_JOB_DESCRIPTION=" + ShellQuoted(job.description) + " exec flock -n " +
      ShellQuoted(settings.runsFolder + "/" + job.runName + ".lock");
  if (settings.maxMinutes > 0) {
    // As runquirn's keeper: SIGTERM at the limit, SIGKILL 30 s later.
    command += " timeout -k 30s " + std::to_string(settings.maxMinutes) + "m";
  }
  for (const std::string& word : job.argv) command += " " + ShellQuoted(word);
  std::string text = "# job " + std::to_string(job.number) + ": " + job.description + "\n";
  for (const std::string& when : CronExpressions(job.judgement.pattern)) {
    text += when + " " + CrontabEscaped(command) + "\n";
  }
  return text;
}

}  // namespace quirn
