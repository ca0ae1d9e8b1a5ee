#include <windows.h>

#include "app/system/single_instance.h"

namespace launcher {

namespace {

// Held open, and so the mutex exists, until release or the process's end.
// The game is started without inherited handles, so it does not hold it.
HANDLE instanceMutex = nullptr;

}  // namespace

bool acquireSingleInstanceLock() {
  instanceMutex = CreateMutexW(nullptr, TRUE, L"Launcher");
  return !(instanceMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS);
}

void releaseSingleInstanceLock() {
  if (instanceMutex == nullptr) return;
  ReleaseMutex(instanceMutex);
  CloseHandle(instanceMutex);
  instanceMutex = nullptr;
}

}  // namespace launcher
