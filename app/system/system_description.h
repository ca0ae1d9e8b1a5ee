// The system the launcher runs on, for the support log.
#pragma once

#include <string>

namespace launcher {

// One line naming the system, without a line break. Linux: the kernel's
// name, release and machine, then the distribution's name when
// /etc/os-release gives one: "Linux 6.1.0-18-amd64 x86_64 (Debian GNU/Linux
// 12 (bookworm))". Windows: the real version and build (whatever the
// program's compatibility settings claim), the system's architecture, and
// Wine's version under Wine: "Windows 10.0.19045 x64 (Wine 8.0)".
std::string systemDescription();

}  // namespace launcher
