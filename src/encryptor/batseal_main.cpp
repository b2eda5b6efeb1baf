#include "encryptor/batseal.h"
#include "platform/host_platform.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunBatseal(platform, argc, argv);
}
