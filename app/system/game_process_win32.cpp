#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "app/system/game_process.h"
#include "app/system/own_program.h"
#include "rsync/fs/wide_path_win32.h"

namespace launcher {

namespace {

// The full path of the program process runs, "" when it cannot be read.
std::wstring imagePath(HANDLE process) {
  wchar_t buffer[32768];
  DWORD length = sizeof buffer / sizeof buffer[0];
  if (!QueryFullProcessImageNameW(process, 0, buffer, &length)) return L"";
  return std::wstring(buffer, length);
}

// Windows paths ignore case; '/' and '\' are one separator.
bool samePath(std::wstring a, std::wstring b) {
  for (std::wstring* path : {&a, &b}) {
    for (wchar_t& c : *path) c = c == L'/' ? L'\\' : c;
  }
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

std::vector<int64_t> findGameProcesses(const std::string& gamePath) {
  std::vector<int64_t> found;
  std::wstring game;
  if (!rsync::toWide(gamePath, game)) return found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) continue;
    // A process we may not look at is left alone.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    if (samePath(imagePath(process), game)) found.push_back(entry.th32ProcessID);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

bool endProcess(int64_t id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return false;
  // TerminateProcess only starts the ending; the handle is signalled once
  // the process is gone and its files are free.
  // One that has ended meanwhile refuses to be ended; its handle says so.
  bool asked = TerminateProcess(process, 9) != 0;
  bool ended = WaitForSingleObject(process, asked ? kProcessEndWaitMs : 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool startGame(const std::string& gamePath) { return startProgram(gamePath); }

bool fileIsMissing(const std::string& path) {
  std::wstring wideName;
  if (!rsync::toWide(path, wideName)) return false;
  return GetFileAttributesW(wideName.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace launcher
