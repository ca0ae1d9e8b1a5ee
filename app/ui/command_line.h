// The launcher's command line. Players start it with none: it updates the
// game folder and starts the game; "--repair" does the same after checking
// every file again. The other options only say things or (on Linux) put
// the game in the desktop's menu; none of them updates.
#pragma once

#include <string>
#include <vector>

#include "app/system/identity.h"

namespace launcher {

enum class Command { kUpdateAndPlay, kRepairAndPlay, kHelp, kVersion, kAddToMenu, kRemoveFromMenu, kUnknown };

// What arguments (without the program's name) ask for; more than one
// option, or one this system does not have, is kUnknown.
Command parseCommandLine(const std::vector<std::string>& arguments);

// "--help": what the program does and its options, in Portuguese.
std::string usageText(const Identity& identity);
// "--version": the title and the launcher's version.
std::string versionText(const Identity& identity);

}  // namespace launcher
