// SETQUIRN, the job schedule editor.
#include "editor/editor.h"
#include "hostfs/host_platform.h"
#include "terminal/terminal_platform.h"

int main(int argc, char** argv) {
  // --help, --version and a refused option print without taking over the
  // terminal.
  if (quirn::ReadSetquirnCommandLine(argc, argv) != quirn::SetquirnRequest::kEdit) {
    quirn::HostPlatform host;
    host.Exit(quirn::RunSetquirn(host, argc, argv));
  }
  quirn::TerminalPlatform& platform = quirn::TerminalPlatform::Start("setquirn");
  platform.Exit(quirn::RunSetquirn(platform, argc, argv));
}
