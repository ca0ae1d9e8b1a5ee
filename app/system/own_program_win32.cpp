#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "app/system/own_program.h"
#include "app/system/program_start_win32.h"
#include "rsync/fs/wide_path_win32.h"

namespace launcher {

std::string ownProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) return rsync::toUtf8(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return "";
    buffer.resize(buffer.size() * 2);
  }
}

std::string ownProgramFolder() {
  std::string path = ownProgramPath();
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return "";
  std::string folder = path.substr(0, slash);
  // "C:" alone would mean the drive's current folder.
  return folder.size() == 2 && folder[1] == ':' ? folder + "/" : folder;
}

bool enterFolder(const std::string& folder) {
  std::wstring wide;
  return rsync::toWide(folder, wide) && SetCurrentDirectoryW(wide.c_str());
}

bool canStartProgram(const std::string& path) {
  std::wstring wide;
  if (!rsync::toWide(path, wide)) return false;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

ProgramStarters systemProgramStarters() {
  ProgramStarters starters;
  starters.createProcess = [](const std::wstring& application, std::wstring& commandLine) -> DWORD {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                        nullptr, nullptr, &startup, &process)) {
      return GetLastError();
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ERROR_SUCCESS;
  };
  starters.shellOpen = [](const std::wstring& application, const std::wstring& parameters) -> DWORD {
    // The current folder named outright: an elevated program is started by
    // a system service, not by this process.
    std::vector<wchar_t> folder(GetCurrentDirectoryW(0, nullptr) + 1);
    DWORD folderLength = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Synchronous, since this thread may end right after; and with UI: the
    // UAC prompt is the point.
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = application.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folderLength > 0 && folderLength < folder.size() ? folder.data() : nullptr;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) ? ERROR_SUCCESS : GetLastError();
  };
  return starters;
}

DWORD startProgramWith(const ProgramStarters& starters, const std::wstring& application, const std::wstring& argument) {
  // The program's own name as its command line, as Explorer starts it.
  std::wstring commandLine = L"\"" + application + L"\"";
  if (!argument.empty()) commandLine += L" " + argument;
  DWORD error = starters.createProcess(application, commandLine);
  // The launcher runs as the player (asInvoker); a game that asks for
  // administrator rights starts only through the shell, which asks them.
  if (error == kErrorElevationRequired) error = starters.shellOpen(application, argument);
  return error;
}

bool startProgram(const std::string& path, const std::string& option) {
  std::wstring application, argument;
  if (!rsync::toWide(path, application) || !rsync::toWide(option, argument)) return false;
  return startProgramWith(systemProgramStarters(), application, argument) == ERROR_SUCCESS;
}

}  // namespace launcher
