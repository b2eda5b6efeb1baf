// UNSEAL: reads a file sealed by BATSEAL back into its original bytes, with
// the key definition file it was sealed with.
#pragma once

#include "platform/platform.h"

namespace quirn {

int RunUnseal(Platform& platform, int argc, char** argv);

}  // namespace quirn
