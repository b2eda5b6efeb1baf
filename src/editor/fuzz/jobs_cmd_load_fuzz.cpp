// The editor started on any JOBS.CMD: it loads, sorts and draws the job list,
// is paged through and left with Esc. Nothing was changed, so the file must
// be exactly as it was, whatever it held.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/editor.h"
#include "platform/keys.h"
#include "testing/scripted_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string jobs(reinterpret_cast<const char*>(data), size);
  quirn::ScriptedPlatform platform;
  platform.WriteHostFile("JOBS.CMD", jobs);
  // Space bars for any notice, a walk through the list, then Esc to leave.
  platform.PushKeys("   ");
  for (std::uint8_t scan : {quirn::kScanDown, quirn::kScanPgDn, quirn::kScanEnd, quirn::kScanPgUp,
                            quirn::kScanHome, quirn::kScanUp}) {
    platform.PushExtended(scan);
  }
  platform.PushKeys("\x1b\x1b");
  char name[] = "setquirn";
  char* argv[] = {name, nullptr};
  try {
    quirn::RunToExit([&] { return quirn::RunSetquirn(platform, 1, argv); });
  } catch (const quirn::KeysExhausted&) {
    // An empty schedule opens the form for a first job and waits for more.
  }
  if (platform.ReadHostFile("JOBS.CMD") != jobs) std::abort();
  return 0;
}
