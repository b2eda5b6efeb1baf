/*
 * Sorts a command line into requests, options and operands, builds the help text and writes the
 * answers. The word tests at the top are shared by the scan for a common request and by the full
 * reading, so both stop taking options at the same "--". The answering and refusing functions only
 * write and return an exit code; ending the run is left to the caller.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <string>

#include "cli/program_report.h"
#include "platform/version.h"

namespace quirn {

bool IsHelpWord(std::string_view word) { return word == "--help" || word == "-h"; }

bool IsVersionWord(std::string_view word) { return word == "--version"; }

bool IsOptionsEnd(std::string_view word) { return word == "--"; }

bool IsOptionWord(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Starts at 1 to pass over the program's name. In "x -- --help" the scan ends at "--", so the help
// word there stays an operand.
CommonRequest FindCommonRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (IsOptionsEnd(argv[i])) break;
    if (IsHelpWord(argv[i])) return CommonRequest::kHelp;
    if (IsVersionWord(argv[i])) return CommonRequest::kVersion;
  }
  return CommonRequest::kNone;
}

CommandWords ReadCommandWords(int argc, char** argv, bool (*knows)(std::string_view)) {
  CommandWords words;
  words.request = FindCommonRequest(argc, argv);
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string_view word = argv[i];
    // Only the first "--" is dropped; a second one falls to the next branch and becomes an
    // operand.
    if (!optionsEnded && IsOptionsEnd(word)) {
      optionsEnded = true;
    } else if (optionsEnded || !IsOptionWord(word)) {
      words.operands.push_back(word);
    } else if (knows != nullptr && knows(word)) {
      // The views point into argv, which must outlive the result.
      words.options.push_back(word);
    } else if (words.unknownOption.empty() && !IsHelpWord(word) && !IsVersionWord(word)) {
      // The help and version words are already covered by the request, so they must not be
      // reported as unknown.
      words.unknownOption = word;
    }
  }
  return words;
}

namespace {

constexpr HelpItem kCommonItems[] = {
    {"-h, --help", "prints this help"},
    {"--version", "prints the program's name and version"},
};

void AddItem(std::string& text, const HelpItem& item, std::size_t column) {
  // The caller's column is at least four wider than the term; a narrower one would make resize cut
  // the term.
  std::string line = "  " + std::string(item.term);
  line.resize(column, ' ');
  std::string_view rest = item.text;
  bool first = true;
  // The test of first gives an item without text its one line.
  while (!rest.empty() || first) {
    const std::size_t end = rest.find('\n');
    const std::string_view part = rest.substr(0, end);
    text += first ? line : std::string(column, ' ');
    text += part;
    text += '\n';
    first = false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
}

}  // namespace

std::string FormatHelp(const HelpPage& page) {
  const std::string_view name = page.program;
  constexpr std::string_view kUsageWord = "Usage: ";
  constexpr std::string_view kIndent = "       ";
  static_assert(kUsageWord.size() == kIndent.size());
  std::string text;
  bool first = true;
  // Appended piece by piece: GCC 12 takes "x" + std::string(...) at -O3 for
  // an overlapping copy (-Wrestrict).
  for (std::string_view synopsis : page.synopses) {
    text.append(first ? kUsageWord : kIndent).append(name);
    if (!synopsis.empty()) text.append(" ").append(synopsis);
    text += '\n';
    first = false;
  }
  // Without a synopsis this line is the first and takes the usage word itself.
  text.append(first ? kUsageWord : kIndent).append(name).append(" --help | -h | --version\n");
  text += page.summary;
  text += '\n';
  std::size_t column = 0;
  for (const HelpItem& item : page.items) column = std::max(column, item.term.size());
  for (const HelpItem& item : kCommonItems) column = std::max(column, item.term.size());
  // With the common items alone the longest term has 10 characters, so the texts begin after 14.
  column += 4;  // two blanks before the term, two after the longest
  for (const HelpItem& item : page.items) AddItem(text, item, column);
  for (const HelpItem& item : kCommonItems) AddItem(text, item, column);
  if (!page.notes.empty()) {
    text += '\n';
    text += page.notes;
  }
  text.append("\nManual page: ").append(name).append("(1).\n");
  return text;
}

int AnswerHelp(Platform& platform, std::string_view helpText) {
  PutOut(platform, helpText);
  return 0;
}

int AnswerVersion(Platform& platform, std::string_view programName) {
  PutOut(platform, std::string(programName) + " " QUIRN_VERSION "\n");
  return 0;
}

int RefuseOption(Platform& platform, std::string_view program, std::string_view word,
                 std::string_view usage) {
  return RefuseCommandLine(platform, program, std::string(word) + ": unknown option", usage);
}

int RefuseCommandLine(Platform& platform, std::string_view program, std::string_view problem,
                      std::string_view usage) {
  // RefuseOption also ends here, so both refusals share one layout and exit code.
  PutErr(platform,
         std::string(program) + ": " + std::string(problem) + "\n" + std::string(usage) + "\n\n");
  return kUnknownOptionExit;
}

}  // namespace quirn
