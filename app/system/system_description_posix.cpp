#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "app/system/system_description.h"

namespace launcher {

namespace {

// PRETTY_NAME of os-release, or empty. Its value may be quoted, with
// backslashes before quotes and backslashes.
std::string distributionName() {
  std::ifstream file("/etc/os-release");
  std::string line;
  const std::string key = "PRETTY_NAME=";
  while (std::getline(file, line)) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string name;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      // A line break would split the log's line.
      if (value[i] != '\n' && value[i] != '\r') name += value[i];
    }
    return name;
  }
  return "";
}

}  // namespace

std::string systemDescription() {
  utsname names{};
  std::string description = "Linux";
  if (::uname(&names) == 0) {
    description = std::string(names.sysname) + " " + names.release + " " + names.machine;
  }
  std::string distribution = distributionName();
  if (!distribution.empty()) description += " (" + distribution + ")";
  return description;
}

}  // namespace launcher
