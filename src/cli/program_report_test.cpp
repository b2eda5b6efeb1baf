// The command-line programs' failure report on the console streams.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "cli/program_report.h"
#include "testing/scripted_platform.h"

namespace quirn {
namespace {

TEST(ProgramReport, AFailureIsTheMessageAnEmptyLineAndCodeOne) {
  ScriptedPlatform p;
  ProgramStep step = Failure(p, "  File not found.");
  EXPECT_TRUE(step.ends);
  EXPECT_EQ(step.exitCode, 1);
  EXPECT_EQ(p.err, "  File not found.\n\n");
  EXPECT_EQ(p.out, "");
  EXPECT_FALSE(kGoOn.ends);
}

// A console that refuses the write: the run-time error report follows.
struct RefusingConsole : ScriptedPlatform {
  int WriteOut(std::string_view) override { return EPIPE; }
};

TEST(ProgramReport, AFailedConsoleWriteIsARuntimeError) {
  RefusingConsole p;
  EXPECT_EQ(RunToExit([&] {
              PutOut(p, "text", "console write");
              return 0;
            }),
            EPIPE);
  EXPECT_EQ(p.err, "Runtime error " + std::to_string(EPIPE) + " at console write.\n");
}

}  // namespace
}  // namespace quirn
