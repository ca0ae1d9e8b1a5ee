// The launcher's own program file, and starting a program without waiting
// for it.
#pragma once

#include <string>

namespace launcher {

// Full path of the running program (UTF-8, '/' separators), or "" when the
// system does not say.
std::string ownProgramPath();

// Starts the program at path with no arguments, in the current folder, and
// does not wait for it; false when it could not be started.
bool startProgram(const std::string& path);

}  // namespace launcher
