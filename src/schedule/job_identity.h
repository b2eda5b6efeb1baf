// What names a job outside its record: the name its files take, the
// description its environment gets, the words a command line splits into.
// The runner and the exports share them, so that a job keeps one name on
// every engine it runs on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quirn {

// The name, in RUNS, that a job's files take: its description made safe for
// a file name and a hash of its description and command, so that a job keeps
// its files wherever the editor's sort moves it, and two jobs that differ in
// either get files of their own.
std::string JobRunName(std::string_view description, std::string_view command);

// The description for a job's environment: UTF-8, trimmed, every code as
// the glyph the PC showed for it.
std::string DescriptionForEnvironment(std::string_view bytes);

// A record's text as it shows: leading blanks cut, and trailing blanks and
// zero bytes (the padding of its field).
std::string_view TrimRecordText(std::string_view bytes);

// Words of a command line split on blanks and tabs, with no shell rules.
std::vector<std::string> SplitBlanks(std::string_view line);

}  // namespace quirn
