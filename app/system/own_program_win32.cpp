#include <windows.h>

#include <vector>

#include "app/system/own_program.h"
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

bool startProgram(const std::string& path, const std::string& option) {
  std::wstring application, argument;
  if (!rsync::toWide(path, application) || !rsync::toWide(option, argument)) return false;
  // The program's own name as its command line, as Explorer starts it.
  std::wstring commandLine = L"\"" + application + L"\"";
  if (!argument.empty()) commandLine += L" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace launcher
