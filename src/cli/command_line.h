// cli/: the command-line programs' conventions. Here the words every program
// answers alike. --help and -h print
// the usage and a short description on stdout, --version the program's name
// and the suite's version, both with exit code 0; an option the program does
// not know gives a short usage on stderr and exit code 2. None of them
// touches a file or the terminal's settings. marklog is the exception: it
// logs any words.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace quirn {

inline constexpr int kUnknownOptionExit = 2;

bool IsHelpWord(std::string_view word);     // --help or -h
bool IsVersionWord(std::string_view word);  // --version
// A word beginning with '-' (a lone "-" is a name, as it is to most tools).
bool IsOptionWord(std::string_view word);

// The first --help, -h or --version among the words after the program's
// name: it is answered wherever it stands.
enum class CommonRequest { kNone, kHelp, kVersion };
CommonRequest FindCommonRequest(int argc, char** argv);

// Each writes its text and gives the exit code to end the run with.
int AnswerHelp(Platform& platform, std::string_view helpText);
int AnswerVersion(Platform& platform, std::string_view programName);
int RefuseOption(Platform& platform, std::string_view word, std::string_view usage);
// `message`, then the usage, on stderr; for words other than options.
int RefuseCommandLine(Platform& platform, std::string_view message, std::string_view usage);

}  // namespace quirn
