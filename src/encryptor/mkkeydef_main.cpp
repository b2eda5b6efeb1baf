/*
 * Runs MKKEYDEF on the host platform and returns its exit code.
 */
#include "encryptor/mkkeydef.h"
#include "hostfs/host_platform.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunMkkeydef(platform, argc, argv);
}
