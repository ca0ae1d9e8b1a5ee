// The launcher's own program file, and starting a program without waiting
// for it.
#pragma once

#include <string>

namespace launcher {

// Full path of the running program (UTF-8, '/' separators), or "" when the
// system does not say.
std::string ownProgramPath();

// The folder that holds the running program: the game folder, whatever
// the current folder. "" when the system does not say.
std::string ownProgramFolder();

// Makes folder the process's current folder; false when it cannot.
bool enterFolder(const std::string& folder);

// Whether the file at path is one this system would start as a program
// (Linux: a regular file this process may execute; Windows: a file, which
// runs by its name).
bool canStartProgram(const std::string& path);

// Starts the program at path, in the current folder, with option as its one
// argument unless it is empty (a fixed word of ours, never outside input),
// and does not wait for it; false when it could not be started.
bool startProgram(const std::string& path, const std::string& option = "");

}  // namespace launcher
