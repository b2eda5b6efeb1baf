// Runs a program's entry on a scripted platform with a command line, as its
// main would; args[0] is the program's name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/scripted_platform.h"

namespace quirn::testing {

using ProgramEntry = int (*)(Platform&, int, char**);

// The exit code, whether the entry returned it or ended through Exit.
inline int RunEntry(Platform& p, ProgramEntry entry, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunToExit([&] { return entry(p, static_cast<int>(args.size()), argv.data()); });
}

// The same with the name in front of the words.
inline int RunEntry(Platform& p, ProgramEntry entry, std::string name,
                    std::vector<std::string> words) {
  words.insert(words.begin(), std::move(name));
  return RunEntry(p, entry, std::move(words));
}

}  // namespace quirn::testing
