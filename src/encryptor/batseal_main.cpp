/*
 * Runs RunBatseal on the host platform and exits with its result.
 */
#include "encryptor/batseal.h"
#include "hostfs/host_platform.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunBatseal(platform, argc, argv);
}
