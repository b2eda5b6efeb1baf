// The scratch home that the runner's process tests share: a folder with a
// jobs/ folder for the command files (C:\JOBS\... once QUIRN_DRIVE_C names
// the home), the test clock's share of libfaketime, the home's files
// written and read whole, and at the end a wait for every keeper a scan
// left running before the folder is removed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runner/faketime_test_support.h"
#include "testing/runner_test_support.h"

namespace quirn::testing {

class RunnerHomeTest : public ::testing::Test {
 protected:
  // Makes "quirn-<name>-XXXXXX"; the folder stays empty (and the test is
  // skipped or failed) when libfaketime or a folder cannot be had, which
  // HomeMade tells a fixture's own SetUp.
  void MakeHome(const std::string& name) {
    if (!HaveFaketimeLibrary()) GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_TRUE(clock_.Ready());
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("quirn-" + name + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Others may read the home, as a user's home folder usually allows; the
    // tests of another user's locks need it too.
    ::chmod(folder_.c_str(), 0755);
    std::filesystem::create_directory(folder_ + "/jobs");
  }
  bool HomeMade() const { return !folder_.empty(); }
  void TearDown() override {
    if (folder_.empty()) return;
    WaitForKeepers();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    WriteWholeFile(PathOf(name), bytes, mode);
  }
  std::string Read(const std::string& name) const { return ReadFileIfThere(PathOf(name)); }
  // Until no keeper holds a job's lock.
  void WaitForKeepers() const { WaitForJobLocks(PathOf("RUNS")); }

  std::string folder_;
  FaketimeShare clock_;
};

}  // namespace quirn::testing
