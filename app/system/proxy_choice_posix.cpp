/*
 * Reads variables through getenv at each request; internet stays unset, which sends chooseProxy on
 * to https_proxy.
 */
#include <cstdlib>

#include "app/system/proxy_choice.h"

namespace launcher {

ProxySources systemProxySources() {
  ProxySources sources;
  sources.environment = [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
  };
  return sources;
}

}  // namespace launcher
