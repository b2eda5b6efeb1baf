#include "cli/command_line.h"

#include <string>

#include "cli/program_report.h"
#include "platform/version.h"

namespace quirn {

bool IsHelpWord(std::string_view word) { return word == "--help" || word == "-h"; }

bool IsVersionWord(std::string_view word) { return word == "--version"; }

bool IsOptionWord(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

CommonRequest FindCommonRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (IsHelpWord(argv[i])) return CommonRequest::kHelp;
    if (IsVersionWord(argv[i])) return CommonRequest::kVersion;
  }
  return CommonRequest::kNone;
}

int AnswerHelp(Platform& platform, std::string_view helpText) {
  PutOut(platform, helpText);
  return 0;
}

int AnswerVersion(Platform& platform, std::string_view programName) {
  PutOut(platform, std::string(programName) + " " QUIRN_VERSION "\n");
  return 0;
}

int RefuseOption(Platform& platform, std::string_view word, std::string_view usage) {
  return RefuseCommandLine(platform, "  Unknown option " + std::string(word) + ".", usage);
}

int RefuseCommandLine(Platform& platform, std::string_view message, std::string_view usage) {
  PutErr(platform, std::string(message) + "\n" + std::string(usage) + "\n\n");
  return kUnknownOptionExit;
}

}  // namespace quirn
