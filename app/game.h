// The game's processes and files, and the single-instance lock.
#pragma once

#include <string>

namespace launcher {

const char* const kGameExecutable = "Jogo.exe";
const char* const kGameData = "data.qar";

// Holds an exclusive lock for the life of the process. False when another
// launcher holds it.
bool acquireSingleInstanceLock();

// SIGKILL to every process of this user whose command name or executable
// file name contains "Jogo.exe"; others are left alone.
void killRunningGame();

// Starts ./Jogo.exe from the current folder without waiting for it.
bool startGame();

// What a Win32 GetFileAttributes reports as "file not found".
bool fileIsMissing(const char* name);

}  // namespace launcher
