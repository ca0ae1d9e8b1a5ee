// Starting a program on Windows, with the way round a program whose
// manifest asks for administrator rights that the launcher runs without.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace launcher {

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack.
inline constexpr DWORD kErrorElevationRequired = 740;

// The two ways to start a program without waiting for it; each returns
// ERROR_SUCCESS or the system's error code. Tests put their own in place.
struct ProgramStarters {
  // CreateProcessW of application (a full path) with commandLine, in the
  // current folder.
  std::function<DWORD(const std::wstring& application, std::wstring& commandLine)> createProcess;
  // ShellExecuteExW's "open" of application with parameters ("" for none),
  // in the current folder: Windows shows the UAC prompt when the program
  // asks for administrator rights.
  std::function<DWORD(const std::wstring& application, const std::wstring& parameters)> shellOpen;
};

// The system's own CreateProcessW and ShellExecuteExW.
ProgramStarters systemProgramStarters();

// Starts application with argument as its one argument unless it is empty,
// through createProcess (the command line: the program's quoted name, then
// argument); when that fails with kErrorElevationRequired (the program asks
// for rights this process lacks), through shellOpen, so that the player is
// asked. Returns ERROR_SUCCESS or the error of the last way tried
// (ERROR_CANCELLED when the player said no).
DWORD startProgramWith(const ProgramStarters& starters, const std::wstring& application, const std::wstring& argument);

}  // namespace launcher
