// The editor on the scripted platform, as a program of its own, so that the
// fault tests can preload their library into a real editor save: in the
// current folder it deletes the first job of JOBS.CMD and leaves with Esc.
// The script runs out only when the editor asks for more than that.
// What the editor wrote on stdout and stderr is passed on; the exit code is
// the editor's.
#include <unistd.h>

#include <string>

#include "editor/editor.h"
#include "platform/keys.h"
#include "testing/scripted_platform.h"

int main() {
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) return 126;
  // The current folder, never one of its own: the fault tests kill this
  // program at every step, and a kill would leave that folder behind.
  quirn::ScriptedPlatform platform{std::string(here)};
  platform.PushKeys("\r");
  platform.PushExtended(quirn::kScanF9);
  platform.PushKeys("y\x1b ");  // the space bar for a notice of a failed save
  char name[] = "setquirn";
  char* argv[] = {name, nullptr};
  int code = 0;
  try {
    code = quirn::RunToExit([&] { return quirn::RunSetquirn(platform, 1, argv); });
  } catch (const quirn::KeysExhausted&) {
    platform.err += "the editor asked for more keys than the script holds\n";
    code = 125;
  }
  if (::write(STDOUT_FILENO, platform.out.data(), platform.out.size()) < 0) code = 124;
  if (::write(STDERR_FILENO, platform.err.data(), platform.err.size()) < 0) code = 124;
  return code;
}
