/*
 * Finds the display name of a program using a file, or returns an empty string when a step fails
 * or no name is reported. programHolding calls through an atomic pointer, which setHolderLookup
 * can swap while other threads ask. The default lookup loads the library on its first call, then
 * runs one session per question: start, register the path, read the list, end.
 */
#include "rsync/fs/file_holder_win32.h"

#include <windows.h>

#include <restartmanager.h>

#include <atomic>
#include <string_view>
#include <vector>

#include "rsync/fs/wide_path_win32.h"

namespace rsync {

namespace {

// Not a DLL that Launcher.exe may import: loaded from the system folder
// only, once.
struct RestartManager {
  decltype(&RmStartSession) start = nullptr;
  decltype(&RmRegisterResources) add = nullptr;
  decltype(&RmGetList) list = nullptr;
  decltype(&RmEndSession) end = nullptr;

  RestartManager() {
    HMODULE module = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return;
    find(module, "RmStartSession", start);
    find(module, "RmRegisterResources", add);
    find(module, "RmGetList", list);
    find(module, "RmEndSession", end);
  }
  template <typename Function>
  static void find(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  // A failed load or a missing function leaves a null pointer, and then no session is started.
  bool usable() const { return start && add && list && end; }
};

// The Restart Manager knows a file by its ordinary name.
std::wstring ordinaryPath(const std::wstring& path) {
  std::wstring_view view = path;
  // Tested first because the shorter prefix matches it too: "\\?\UNC\srv\share" becomes
  // "\\srv\share", while "\\?\C:\a" becomes "C:\a".
  if (view.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (view.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

std::string askRestartManager(const std::wstring& path) {
  static const RestartManager manager;
  if (!manager.usable()) return "";
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (manager.start(&session, 0, key) != ERROR_SUCCESS) return "";
  std::string program;
  std::wstring name = ordinaryPath(path);
  LPCWSTR names[] = {name.c_str()};
  if (manager.add(session, 1, names, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> holders(4);
    DWORD result = ERROR_MORE_DATA;
    // The list may grow between the calls: asked again a few times.
    for (int round = 0; round < 3 && result == ERROR_MORE_DATA; ++round) {
      UINT needed = 0;
      auto count = static_cast<UINT>(holders.size());
      DWORD reasons = 0;
      // count goes in as the room available and comes back as the entries filled. With 4 slots and
      // 6 holders, needed is 6 and the next round offers 7.
      result = manager.list(session, &needed, &count, holders.data(), &reasons);
      if (result == ERROR_SUCCESS) holders.resize(count);
      if (result == ERROR_MORE_DATA) holders.resize(needed + 1);
    }
    if (result == ERROR_SUCCESS) {
      for (RM_PROCESS_INFO& holder : holders) {
        // Guarantees a terminator before the array is read as a string.
        holder.strAppName[CCH_RM_MAX_APP_NAME] = L'\0';
        if (holder.strAppName[0] != L'\0') {
          program = toUtf8(holder.strAppName);
          break;
        }
      }
    }
  }
  // Reached on every path once the session has started, so none is left open.
  manager.end(session);
  return program;
}

std::atomic<HolderLookup> lookup{askRestartManager};

}  // namespace

std::string programHolding(const std::wstring& path) {
  // Asking must not change the error the caller reports.
  DWORD error = GetLastError();
  std::string program = lookup.load()(path);
  SetLastError(error);
  return program;
}

HolderLookup setHolderLookup(HolderLookup replacement) {
  return lookup.exchange(replacement != nullptr ? replacement : askRestartManager);
}

}  // namespace rsync
