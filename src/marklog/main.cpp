#include "marklog/marklog.h"
#include "platform/host_platform.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunMarklog(platform, argc, argv);
}
