// What a failed run writes on stderr, as a script that reads it sees it: the
// system's own text first, byte for byte (its line breaks and empty lines
// included), then only whole lines of this host's, each beginning with
// "program: ".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quirn::testing {

// Success when `err` is `text` followed by nothing but whole lines that
// begin with `program` and ": "; the lines go to `lines` when it is given.
::testing::AssertionResult TextThenProgramLines(const std::string& err, const std::string& text,
                                                const std::string& program,
                                                std::vector<std::string>* lines = nullptr);

}  // namespace quirn::testing
