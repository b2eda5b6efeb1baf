/*
 * Runs RunUnseal on the host platform and exits with its result.
 */
#include "encryptor/unseal.h"
#include "hostfs/host_platform.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunUnseal(platform, argc, argv);
}
