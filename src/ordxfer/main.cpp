#include "ordxfer/ordxfer.h"
#include "platform/host_platform.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunOrdxfer(platform, argc, argv);
}
