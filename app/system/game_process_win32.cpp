#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "app/system/game_process.h"
#include "app/system/own_program.h"
#include "rsync/base/utf16.h"
#include "rsync/fs/file.h"

namespace launcher {

void killRunningGame() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::wstring game;
  rsync::utf8ToUtf16(kGameExecutable, game);
  DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self || std::wstring(entry.szExeFile).find(game) == std::wstring::npos) continue;
    // A process we may not end is left alone; the ends are not waited for.
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    TerminateProcess(process, 9);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
}

bool startGame() {
  // By its full path in the current folder: never a search.
  std::string folder = rsync::currentDirectory();
  return !folder.empty() && startProgram(rsync::joinPath(folder, kGameExecutable));
}

bool fileIsMissing(const char* name) {
  std::wstring wideName;
  if (!rsync::utf8ToUtf16(name, wideName)) return false;
  return GetFileAttributesW(wideName.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace launcher
