// MARKLOG: appends one dated "track mark" line with the command-line words to
// QRN.LOG in the home folder. No console output but the warning of cut
// words; the exit code is always 0. The line goes in through qrnlog/.
#pragma once

#include "platform/platform.h"
#include "qrnlog/qrn_log.h"

namespace quirn {

int RunMarklog(Platform& platform, int argc, char** argv);

}  // namespace quirn
