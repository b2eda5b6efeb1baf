#include "hostfs/host_platform.h"
#include "qrnlog/qrn_log.h"

int main(int argc, char** argv) {
  quirn::HostPlatform platform;
  return quirn::RunMarklog(platform, argc, argv);
}
