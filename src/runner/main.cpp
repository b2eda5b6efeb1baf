/*
 * Hands the command line to the runner and exits with its code.
 */
#include "hostfs/host_platform.h"
#include "runner/runner.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunRunquirn(platform, argc, argv);
}
