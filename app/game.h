// The game's processes and files.
#pragma once

#include <string>

namespace launcher {

const char* const kGameExecutable = "Jogo.exe";
const char* const kGameData = "data.qar";

// SIGKILL to every process of this user whose command name or executable
// file name contains "Jogo.exe"; others are left alone.
void killRunningGame();

// Starts ./Jogo.exe from the current folder without waiting for it.
bool startGame();

// What a Win32 GetFileAttributes reports as "file not found".
bool fileIsMissing(const char* name);

}  // namespace launcher
