// The game's processes and files. The game is the game program of this
// game folder only: another folder's game of the same name (another copy,
// another game that uses this launcher) is never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

// The running processes (other than this one) whose program file is
// gamePath, an absolute path: on Linux /proc/PID/exe (also when the file
// has since been replaced or removed), on Windows the full image path,
// compared without case. Processes the launcher may not inspect are left
// out.
std::vector<int64_t> findGameProcesses(const std::string& gamePath);

// Ends process id (Linux SIGKILL, Windows TerminateProcess with exit code
// 9) and waits up to kProcessEndWaitMs for it to be gone: the system ends a
// process after the call that asks for it, and until then its program
// file and libraries stay in use (on Windows they cannot be replaced).
// True when the process is gone; false when it could not be ended or was
// still there when the wait ran out.
bool endProcess(int64_t id);

// How long endProcess waits for the process to be gone, in milliseconds.
inline constexpr int kProcessEndWaitMs = 5000;

// Starts the game program at gamePath (a full path, never a search) in
// the current folder without waiting for it.
bool startGame(const std::string& gamePath);

// What a Win32 GetFileAttributes reports as "file not found" (other
// failures count as present).
bool fileIsMissing(const std::string& path);

}  // namespace launcher
