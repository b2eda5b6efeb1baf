// The shared reading of a command line: the common requests, options,
// "--", and the help text's one style.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace quirn {
namespace {

// Stands in for a program's own option check, handed to ReadCommandWords below. It accepts one
// exact word, so in the cases -x and --bogus count as unknown while --force lands among the
// options.
bool KnowsForce(std::string_view word) { return word == "--force"; }

TEST(CommandWords, OptionsOperandsAndTwoDashes) {
  struct Case {
    std::vector<std::string> words;
    CommonRequest request;
    std::string unknown;
    std::vector<std::string> options;
    std::vector<std::string> operands;
  };
  using enum CommonRequest;
  // Word order matters in several rows. Of -x and -y only the first unknown option is kept, and of
  // --version and -h the first request wins. The first "--" is dropped and turns everything after
  // it into operands, so a second "--", --help and --force come through there as plain names.
  const Case cases[] = {
      {{"night.bat", "k.dff"}, kNone, "", {}, {"night.bat", "k.dff"}},
      {{"-"}, kNone, "", {}, {"-"}},  // a lone dash is a name
      {{"--bogus", "night.bat"}, kNone, "--bogus", {}, {"night.bat"}},
      {{"night.bat", "-x", "-y"}, kNone, "-x", {}, {"night.bat"}},
      {{"--", "-x.bat", "--help"}, kNone, "", {}, {"-x.bat", "--help"}},
      {{"a", "--", "--", "b"}, kNone, "", {}, {"a", "--", "b"}},
      {{"a", "--help"}, kHelp, "", {}, {"a"}},
      {{"--version", "-h"}, kVersion, "", {}, {}},
      {{"--force", "k.dff", "--bogus"}, kNone, "--bogus", {"--force"}, {"k.dff"}},
      {{"--", "--force"}, kNone, "", {}, {"--force"}},
  };
  for (const Case& c : cases) {
    // The program name takes slot 0, as in a real argv, and none of the expected operand lists
    // contains it.
    std::vector<char*> argv{const_cast<char*>("prog")};
    std::string trace;
    for (const std::string& w : c.words) {
      // The pointers borrow the strings of c.words, which outlive the call; the cast is there
      // because argv holds non-const char pointers.
      argv.push_back(const_cast<char*>(w.c_str()));
      trace += " " + w;
    }
    SCOPED_TRACE(trace);
    const CommandWords read =
        ReadCommandWords(static_cast<int>(argv.size()), argv.data(), KnowsForce);
    EXPECT_EQ(read.request, c.request);
    EXPECT_EQ(read.unknownOption, c.unknown);
    EXPECT_EQ(std::vector<std::string>(read.options.begin(), read.options.end()), c.options);
    EXPECT_EQ(std::vector<std::string>(read.operands.begin(), read.operands.end()), c.operands);
  }
}

TEST(HelpText, OneStyleWithTheCommonOptionsInOneColumnAndThePage) {
  static constexpr std::string_view kSynopses[] = {"[--] file", "--list"};
  static constexpr HelpItem kItems[] = {{"file", "the file\nover two lines"},
                                        {"--a-long-option N", "a value"}};
  // The longest item, "--a-long-option N", has 17 characters; with two spaces before it and two
  // after, each description starts after 21 characters, and so does the second line of a
  // description that holds a line break. The usage line with the common options and the closing
  // manual page line come from FormatHelp itself, not from the fields given here.
  EXPECT_EQ(FormatHelp({.program = "prog",
                        .synopses = kSynopses,
                        .summary = "Does a thing.\n",
                        .items = kItems,
                        .notes = "A note.\n"}),
            "Usage: prog [--] file\n"
            "       prog --list\n"
            "       prog --help | -h | --version\n"
            "Does a thing.\n"
            "\n"
            "  file               the file\n"
            "                     over two lines\n"
            "  --a-long-option N  a value\n"
            "  -h, --help         prints this help\n"
            "  --version          prints the program's name and version\n"
            "\n"
            "A note.\n"
            "\n"
            "Manual page: prog(1).\n");
}

}  // namespace
}  // namespace quirn
