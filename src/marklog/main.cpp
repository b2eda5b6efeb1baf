/*
 * Runs marklog on the real host and exits with RunMarklog's result.
 */
#include "hostfs/host_platform.h"
#include "marklog/marklog.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunMarklog(platform, argc, argv);
}
