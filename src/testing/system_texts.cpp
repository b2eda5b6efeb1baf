/*
 * Checks a captured stderr in two steps: the expected text must be its exact beginning, and the
 * remainder is cut at line breaks and each line tested for the program's prefix. An empty
 * remainder passes.
 */
#include "testing/system_texts.h"

namespace quirn::testing {

::testing::AssertionResult TextThenProgramLines(const std::string& err, const std::string& text,
                                                const std::string& program,
                                                std::vector<std::string>* lines) {
  if (err.compare(0, text.size(), text) != 0) {
    return ::testing::AssertionFailure()
           << "stderr does not begin with the text\n  text: " << ::testing::PrintToString(text)
           << "\nstderr: " << ::testing::PrintToString(err);
  }
  const std::string rest = err.substr(text.size());
  if (!rest.empty() && rest.back() != '\n') {
    return ::testing::AssertionFailure()
           << "the last line is not whole: " << ::testing::PrintToString(rest);
  }
  const std::string start = program + ": ";
  for (std::size_t at = 0; at < rest.size();) {
    // The check above guarantees a closing line break, so find succeeds for each line. With two
    // lines "p: a" and "p: b" they start at 0 and 5, and at = 10 ends the loop.
    const std::size_t end = rest.find('\n', at);
    const std::string line = rest.substr(at, end - at);
    if (line.compare(0, start.size(), start) != 0) {
      return ::testing::AssertionFailure() << "after the text, a line that does not begin with \""
                                           << start << "\": " << ::testing::PrintToString(line)
                                           << "\nstderr: " << ::testing::PrintToString(err);
    }
    if (lines != nullptr) lines->push_back(line);
    at = end + 1;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quirn::testing
