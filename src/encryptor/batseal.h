// BATSEAL: enciphers one file, block by block, into a copy whose name ends in
// "EBF", under the block size, repeat count and keys of a key definition file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quirn {

int RunBatseal(Platform& platform, int argc, char** argv);

// The input path without its last three characters, then "EBF", all in upper
// case (only a to z change).
std::string SealedName(std::string_view inputPath);

// "37.50%   ": the share done, right-aligned in 5 with 2 decimals.
std::string ProgressFigure(std::int64_t remaining, std::int64_t size);

}  // namespace quirn
