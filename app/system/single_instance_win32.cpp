#include <windows.h>

#include "app/system/single_instance.h"
#include "rsync/base/utf16.h"

namespace launcher {

namespace {

// Held open, and so the mutex exists, until release or the process's end.
// The game is started without inherited handles, so it does not hold it.
HANDLE instanceMutex = nullptr;

}  // namespace

bool acquireSingleInstanceLock(const std::string&, const std::string& instanceName) {
  std::wstring name;
  if (!rsync::utf8ToUtf16(instanceName, name)) return true;
  instanceMutex = CreateMutexW(nullptr, TRUE, name.c_str());
  return !(instanceMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS);
}

void releaseSingleInstanceLock() {
  if (instanceMutex == nullptr) return;
  ReleaseMutex(instanceMutex);
  CloseHandle(instanceMutex);
  instanceMutex = nullptr;
}

}  // namespace launcher
