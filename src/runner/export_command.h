// runquirn --export: the schedule written for another engine, with the
// report of what each job keeps.
#pragma once

#include "platform/platform.h"

namespace quirn {

// Whether the command line asks for --export (anywhere in it).
bool AsksForExport(int argc, char** argv);
// 0 when every job was exported exactly or approximately, 1 when some job
// could not be (the others are still written), 2 for a usage error.
int RunExportCommand(Platform& platform, int argc, char** argv);

}  // namespace quirn
