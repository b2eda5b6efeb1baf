// cli/: the command-line programs' conventions. Here the words every program
// answers alike. --help and -h print the usage and a short description on
// stdout, --version the program's name and the suite's version, both with
// exit code 0; "--" ends the options, so that a file named "-x" can be
// given; a word beginning with '-' that the program does not know gives a
// short usage on stderr and exit code 2. None of them touches a file or the
// terminal's settings. marklog is the exception: it logs any words.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quirn {

inline constexpr int kUnknownOptionExit = 2;

bool IsHelpWord(std::string_view word);     // --help or -h
bool IsVersionWord(std::string_view word);  // --version
bool IsOptionsEnd(std::string_view word);   // --
// A word beginning with '-' (a lone "-" is a name, as it is to most tools).
bool IsOptionWord(std::string_view word);

// The first --help, -h or --version among the words after the program's
// name and before "--": it is answered wherever it stands.
enum class CommonRequest { kNone, kHelp, kVersion };
CommonRequest FindCommonRequest(int argc, char** argv);

// A command line read by the shared rules: the common request; the words
// before "--" that begin with '-' taken as options, those that `knows`
// accepts (none without it) in `options`, the first other one as
// `unknownOption`; every other word, and every word after "--", an operand.
struct CommandWords {
  CommonRequest request = CommonRequest::kNone;
  std::vector<std::string_view> options;
  std::string_view unknownOption;  // empty when every option is known
  std::vector<std::string_view> operands;
};
CommandWords ReadCommandWords(int argc, char** argv, bool (*knows)(std::string_view) = nullptr);

// One entry of a --help text: "  term   text", the text's further lines
// under its first.
struct HelpItem {
  std::string_view term;
  std::string_view text;
};

// The --help text of every program in one style:
//   Usage: program SYNOPSIS          (one line a synopsis)
//          program --help | -h | --version
//   summary
//
//     items, then -h, --help and --version, in one column
//
//   notes
//
//   Manual page: program(1).
struct HelpPage {
  std::string_view program;
  std::span<const std::string_view> synopses;  // after the name; "" for none
  std::string_view summary = {};               // lines, each with its line end
  std::span<const HelpItem> items = {};
  std::string_view notes = {};  // paragraphs, each line with its line end; may be empty
};
std::string FormatHelp(const HelpPage& page);

// Each writes its text and gives the exit code to end the run with.
int AnswerHelp(Platform& platform, std::string_view helpText);
int AnswerVersion(Platform& platform, std::string_view programName);
// "program: WORD: unknown option", the usage, an empty line; on stderr.
int RefuseOption(Platform& platform, std::string_view program, std::string_view word,
                 std::string_view usage);
// "program: PROBLEM", the usage, an empty line; for words other than options.
int RefuseCommandLine(Platform& platform, std::string_view program, std::string_view problem,
                      std::string_view usage);

}  // namespace quirn
