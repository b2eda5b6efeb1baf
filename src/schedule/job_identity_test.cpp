// What names a job outside its record: its files' name, its environment's
// description, the words of a command line.
#include "schedule/job_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quirn {
namespace {

TEST(JobRunName, TheDescriptionAndTheCommandMakeTheName) {
  const std::string nightly = JobRunName("NIGHTLY BACKUP                ", "C:\\RUN.BAT   ");
  EXPECT_EQ(nightly.substr(0, 15), "NIGHTLY-BACKUP.");
  EXPECT_EQ(nightly.size(), 15u + 16u);
  // Padding does not make another job; a change of either text does.
  EXPECT_EQ(JobRunName("NIGHTLY BACKUP", "C:\\RUN.BAT"), nightly);
  EXPECT_NE(JobRunName("NIGHTLY BACKUP", "C:\\RUN2.BAT"), nightly);
  EXPECT_NE(JobRunName("NIGHTLY BACKUP2", "C:\\RUN.BAT"), nightly);
  // A character moved from one text to the other is another job.
  EXPECT_NE(JobRunName("AB", "C"), JobRunName("A", "BC"));

  struct NameCase {
    std::string description;
    std::string prefix;
  };
  const NameCase cases[] = {
      {"../../etc/passwd", "etc-passwd."},
      {"   ", "JOB."},
      {"\xAB\xAC r\xE9sum\xE9", "r-sum."},
      {"a/b\\c", "a-b-c."},
  };
  for (const NameCase& c : cases) {
    const std::string name = JobRunName(c.description, "X.BAT");
    EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix) << c.description;
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

TEST(JobTexts, DescriptionsAreTrimmedUtf8) {
  EXPECT_EQ(DescriptionForEnvironment("  BACKUP \xAB DAY   "), "BACKUP \xC2\xBD DAY");
  EXPECT_EQ(DescriptionForEnvironment("\xDB"), "\xE2\x96\x88");
  EXPECT_EQ(DescriptionForEnvironment(""), "");
}

TEST(SplitBlanks, WordsOnBlanksWithoutShellRules) {
  struct SplitCase {
    std::string line;
    std::vector<std::string> words;
  };
  const SplitCase cases[] = {
      {"/bin/sh", {"/bin/sh"}},
      {"  /usr/bin/env   bash  -e ", {"/usr/bin/env", "bash", "-e"}},
      {"sh\t-c", {"sh", "-c"}},
      {"sh 'a b' $HOME;rm", {"sh", "'a", "b'", "$HOME;rm"}},
      {"", {}},
      {"   ", {}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitBlanks(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace quirn
