// setquirn --check and the runner judge a record alike, as real processes
// on one file: a schedule the runner wrote passes the check, and every
// record the runner refuses is the check's error with the runner's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runner/faketime_test_support.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/scratch_folder.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::RecordBytes;
using testing::RecordText;

// 27 December 2026 is a Sunday.
constexpr const char* kSunday = "2026-12-27 02:00:30";

RecordText Due(const std::string& description, const std::string& frequency) {
  return {.description = description,
          .frequency = frequency,
          .nextRunDate = "122726",
          .nextRunTime = "020000",
          .commandPath = "C:\\JOBS\\RUN.SH",
          .dayMask = 127};
}

class CheckAndRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveFaketimeLibrary()) GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_TRUE(clock_.Ready());
    ::chmod(home_.Path().c_str(), 0755);  // the runner refuses a home others may write
    fs::create_directory(home_.PathOf("jobs"));
    std::ofstream(home_.PathOf("jobs/run.sh")) << "#!/bin/sh\n";
    ::chmod(home_.PathOf("jobs/run.sh").c_str(), 0755);
  }
  void Schedule(const std::vector<RecordText>& jobs) const {
    std::string bytes;
    for (const RecordText& job : jobs) bytes += RecordBytes(job);
    std::ofstream(home_.PathOf("JOBS.CMD"), std::ios::binary) << bytes;
    ::chmod(home_.PathOf("JOBS.CMD").c_str(), 0644);
  }
  ProcessResult Run(const std::string& program, std::vector<std::string> args) {
    testing::ProcessRequest request{.program = testing::QuirnProgram(program),
                                    .args = std::move(args),
                                    .folder = home_.Path(),
                                    .environment = {{"QUIRN", home_.Path()},
                                                    {"QUIRN_DRIVE_C", home_.Path()},
                                                    {"QUIRN_MAX_MINUTES", std::nullopt},
                                                    {"QUIRN_BATCH", std::nullopt},
                                                    {"TZ", "UTC"}},
                                    .timeLimitSeconds = 60};
    for (auto& setting : clock_.Environment("@" + std::string(kSunday))) {
      request.environment.push_back(std::move(setting));
    }
    return testing::RunProcess(request);
  }

  testing::ScratchFolder home_{"check"};
  testing::FaketimeShare clock_;
};

TEST_F(CheckAndRunner, AScheduleTheRunnerWrotePassesTheCheck) {
  RecordText weekdays = Due("Weekdays", "DAILY");
  weekdays.dayMask = 31;  // missed on a Sunday, moved on
  Schedule({Due("Once", "SINGLE RUN"), Due("Daily", "DAILY"), Due("All day", "HOURLY"),
            Due("Two hours", "2 HOURS"), Due("Monthly", "MONTHLY"), weekdays});
  const ProcessResult scan = Run("runquirn", {"--once", "--wait"});
  ASSERT_EQ(scan.code, 0) << scan.err;
  // The single run now stands at "000000": it does not run again.
  ASSERT_NE(testing::ReadWholeFile(home_.PathOf("JOBS.CMD"))
                .find("\x06"
                      "000000\x06"
                      "000000"),
            std::string::npos);
  const ProcessResult check = Run("setquirn", {"--check"});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "");
}

TEST_F(CheckAndRunner, EveryRecordTheRunnerRefusesFailsTheCheckWithTheRunnersReason) {
  RecordText badDate = Due("Bad date", "DAILY");
  badDate.nextRunDate = "023027";
  RecordText badTime = Due("Bad time", "DAILY");
  badTime.nextRunTime = "025960";
  RecordText badWindow = Due("Bad window", "HOURLY");
  badWindow.startTime = "0900";
  badWindow.endTime = "0800";
  RecordText badStart = Due("Bad start", "2 HOURS");
  badStart.startTime = "2500";
  badStart.endTime = "2300";
  const std::vector<RecordText> jobs = {Due("Negative", "-2 HOURS"),
                                        Due("Zero", "0 DAYS"),
                                        Due("Unknown", "EVERY DAY"),
                                        Due("No count", "HOURS"),
                                        badDate,
                                        badTime,
                                        badWindow,
                                        badStart,
                                        Due("Sound", "DAILY")};
  Schedule(jobs);
  const ProcessResult scan = Run("runquirn", {"--once", "--wait"});
  ASSERT_EQ(scan.code, 0) << scan.err;
  // The runner's reasons, from its log: "job N (description) refused, left unchanged: reason".
  std::map<int, std::string> refused;
  const std::regex line(R"(runquirn : job (\d+) \(([^)]*)\) refused, left unchanged: (.*)\r)");
  std::istringstream log(testing::ReadWholeFile(home_.PathOf("QRN.LOG")));
  for (std::string text; std::getline(log, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) refused[std::stoi(m[1])] = m[3];
  }
  ASSERT_EQ(refused.size(), jobs.size() - 1) << testing::ReadWholeFile(home_.PathOf("QRN.LOG"));

  const ProcessResult check = Run("setquirn", {"--check"});
  EXPECT_EQ(check.code, 1);
  std::map<int, std::string> errors;
  const std::regex finding(R"(JOBS\.CMD job (\d+) "[^"]*": (.*))");
  std::istringstream out(check.out);
  for (std::string text; std::getline(out, text);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, finding)) << text;
    const std::string what = m[2];
    if (what.rfind("warning: ", 0) == 0) continue;
    ASSERT_EQ(what.rfind("runquirn refuses it: ", 0), 0u) << text;
    errors[std::stoi(m[1])] = what.substr(std::string("runquirn refuses it: ").size());
  }
  EXPECT_EQ(errors, refused);
}

}  // namespace
}  // namespace quirn
