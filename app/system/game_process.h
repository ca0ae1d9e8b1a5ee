// The game's processes and files.
#pragma once

#include <string>

namespace launcher {

const char* const kGameExecutable = "Jogo.exe";
const char* const kGameData = "data.qar";

// Ends every running game without waiting for it: on Linux SIGKILL to each
// process of this user whose command name or executable file name contains
// "Jogo.exe"; on Windows TerminateProcess (exit code 9) for each process
// whose executable name contains it. Others, and the launcher itself, are
// left alone.
void killRunningGame();

// Starts Jogo.exe from the current folder (by its path there, never a
// search) without waiting for it.
bool startGame();

// What a Win32 GetFileAttributes reports as "file not found" (other
// failures count as present).
bool fileIsMissing(const char* name);

}  // namespace launcher
