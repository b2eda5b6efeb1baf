#include "platform/home_dir.h"

namespace quirn {

std::string MakeHomeDir(const std::optional<std::string>& quirn) {
  std::string home = quirn.value_or("");
  if (!home.empty() && home.back() != '\\') home += '\\';
  return home;
}

}  // namespace quirn
