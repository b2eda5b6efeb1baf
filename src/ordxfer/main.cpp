/*
 * Runs the order transfer on the host platform, its result the exit code.
 */
#include "hostfs/host_platform.h"
#include "ordxfer/ordxfer.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunOrdxfer(platform, argc, argv);
}
