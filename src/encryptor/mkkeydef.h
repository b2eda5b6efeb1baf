// MKKEYDEF: writes a key definition file for BATSEAL from a block size, a
// repeat digit and two keys read without echo (never from the command line).
#pragma once

#include "platform/platform.h"

namespace quirn {

int RunMkkeydef(Platform& platform, int argc, char** argv);

}  // namespace quirn
