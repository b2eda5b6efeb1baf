// Whether a name is that of an existing plain file, asked without opening it
// and without a word to the user whatever goes wrong.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "platform/short_string.h"

namespace quirn {

// True when the name, up to its first blank, is an existing file whose
// attributes hold at most the archive bit: read-only, hidden and system
// files, folders and missing drives all give false. The name is used whole,
// never cut to a DOS length, since a cut name would test another file.
bool FileExists(Platform& platform, std::string_view name);

template <std::size_t N>
bool FileExists(Platform& platform, const ShortString<N>& name) {
  return FileExists(platform, name.View());
}

// True when the name, up to its first blank, is a plain file that this user
// can read, whether or not it can be written: a file that is only run or
// read (a script under /usr/local/bin, root's 0755) is there for those who
// use it. Hidden and system files and folders still give false.
bool ReadableFileExists(Platform& platform, std::string_view name);

}  // namespace quirn
