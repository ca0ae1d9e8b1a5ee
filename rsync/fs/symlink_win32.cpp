/*
 * Makes symbolic links and reads back where a link or junction points. createSystemSymlink tries
 * the unprivileged flag first and turns to the process's privilege only when the error suggests
 * that it could help; the outcome stays in symlinkWay, so later calls skip the search.
 * readReparseTarget is independent of that state: it takes the raw reparse data from an open
 * handle, has chooseName pick a name in it and converts that with toUtf8.
 */
#include "rsync/fs/symlink_win32.h"

#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/fs/wide_path_win32.h"

namespace rsync {

namespace {

using CreateSymbolicLinkFunction = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

// How links are made here, found out on the first calls.
enum Way : int { kWayUnknown, kWayUnprivileged, kWayPrivileged, kWayUnavailable };
// Shared by all calls in the process; a call that reads kWayUnavailable here returns before trying
// a link.
std::atomic<int> symlinkWay{kWayUnknown};
// Tells a lookup that found nothing from one not yet made, as symlinkFunction is null in both
// cases.
std::atomic<bool> symlinkLookedUp{false};
std::atomic<CreateSymbolicLinkFunction> symlinkFunction{nullptr};

// A token that cannot be opened or queried counts as not elevated.
bool isProcessElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

// AdjustTokenPrivileges reports success even when the token lacks the privilege, so
// ERROR_NOT_ALL_ASSIGNED has to be checked as well. The change is made to the process's own token
// and outlasts the closed handle.
bool enableSymlinkPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    std::string error = lastErrorText();
    RSYNC_LOG(LOG_DEBUG, "RSYNC_SYMLINK") << "Não foi possível obter o token do processo atual: " << error;
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = false;
  if (!LookupPrivilegeValueW(nullptr, L"SeCreateSymbolicLinkPrivilege", &privileges.Privileges[0].Luid)) {
    std::string error = lastErrorText();
    RSYNC_LOG(LOG_DEBUG, "RSYNC_SYMLINK") << "Falha ao obter o valor do link simbólico de privilégio: " << error;
  } else if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) ||
             GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
    std::string error = lastErrorText();
    RSYNC_LOG(LOG_DEBUG, "RSYNC_SYMLINK")
        << "Falha ao ajustar o token de privilégio para criar link simbólico: " << error;
  } else {
    enabled = true;
  }
  CloseHandle(token);
  return enabled;
}

// Found at run time rather than linked, so that the program still loads where kernel32 has no such
// function; the result is null there.
CreateSymbolicLinkFunction lookUpSymlinkFunction() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "CreateSymbolicLinkW") : nullptr;
  return reinterpret_cast<CreateSymbolicLinkFunction>(reinterpret_cast<void*>(found));
}

// Only an elevated process may hold the privilege; a missing one is told.
bool privilegeAvailable() {
  if (!isProcessElevated()) return false;
  if (enableSymlinkPrivilege()) return true;
  RSYNC_LOG(LOG_INFO, "RSYNC_SYMLINK") << "O usuário não possui privilégio para criar links simbólicos";
  return false;
}

bool isReparsePoint(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

uint16_t readWord(const std::vector<char>& buffer, size_t offset) {
  uint16_t value;
  std::memcpy(&value, buffer.data() + offset, sizeof value);
  return value;
}

// The print name when there is one, else the substitute name; false when
// both are empty or lie outside the data the system returned.
bool chooseName(const std::vector<char>& buffer, size_t returned, size_t pathStart, std::wstring& name) {
  // The data opens with a 4-byte tag, a 2-byte length and 2 reserved bytes, so the four name
  // fields begin at byte 8. Offsets and lengths count bytes, and the offsets start from pathStart.
  uint16_t substituteOffset = readWord(buffer, 8);
  uint16_t substituteLength = readWord(buffer, 10);
  uint16_t printOffset = readWord(buffer, 12);
  uint16_t printLength = readWord(buffer, 14);
  uint16_t offset = printLength != 0 ? printOffset : substituteOffset;
  uint16_t length = printLength != 0 ? printLength : substituteLength;
  // With pathStart 16, offset 30 and length 16 the name ends at byte 62, so returned must be at
  // least 62; the name then has 8 UTF-16 units.
  if (length == 0 || pathStart + offset + length > returned) return false;
  name.resize(length / sizeof(wchar_t));
  std::memcpy(name.data(), buffer.data() + pathStart + offset, name.size() * sizeof(wchar_t));
  return true;
}

}  // namespace

bool privilegeMayHelp(DWORD error) { return error == ERROR_INVALID_PARAMETER || error == ERROR_PRIVILEGE_NOT_HELD; }

SymlinkResult createSystemSymlink(const std::wstring& linkPath, const std::wstring& target, bool directory) {
  // The function is stored before the flag, so a thread that sees the flag set also sees the
  // lookup's result.
  if (!symlinkLookedUp.load()) {
    symlinkFunction.store(lookUpSymlinkFunction());
    symlinkLookedUp.store(true);
  }
  CreateSymbolicLinkFunction create = symlinkFunction.load();
  int way = create != nullptr ? symlinkWay.load() : kWayUnavailable;
  if (way == kWayUnavailable) return SymlinkResult::kUnavailable;
  DWORD flags = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  auto make = [&](DWORD extra) { return (create(linkPath.c_str(), target.c_str(), flags | extra) & 0xFF) != 0; };
  bool made = false;
  if (way != kWayPrivileged) {
    // Developer Mode lets anyone make links, elevated or not.
    made = make(SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Once the unprivileged way has worked, a refusal concerns this link alone and starts no new
    // search.
    if (!made && (way == kWayUnprivileged || !privilegeMayHelp(GetLastError()))) return SymlinkResult::kFailed;
    if (!made) {
      way = privilegeAvailable() ? kWayPrivileged : kWayUnavailable;
      symlinkWay.store(way);
      if (way == kWayUnavailable) return SymlinkResult::kUnavailable;
    }
  }
  // Without a link, this point is reached only with way at kWayPrivileged, set by an earlier call
  // or just above.
  if (!made && !make(0)) return SymlinkResult::kFailed;
  // Some systems (Wine) report links that they do not make: from then on
  // links count as unavailable, as where the privilege is missing.
  if (!isReparsePoint(linkPath)) {
    symlinkWay.store(kWayUnavailable);
    return SymlinkResult::kUnavailable;
  }
  // A way still unknown here means that the unprivileged flag made the link, as the privileged
  // path has already stored its own value.
  if (way == kWayUnknown) symlinkWay.store(kWayUnprivileged);
  return SymlinkResult::kCreated;
}

bool readReparseTarget(HANDLE handle, const std::string& shownPath, std::string& target) {
  // Windows limits reparse data to 16 KB. The minimum of 16 bytes asked for below covers the tag
  // and the four fields that chooseName reads unchecked.
  std::vector<char> buffer(16 * 1024);
  DWORD returned = 0;
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                       &returned, nullptr) ||
      returned < 16) {
    std::string error = lastErrorText();
    RSYNC_LOG(LOG_ERROR, "RSYNC_REPARSE_POINT")
        << "Não foi possível obter informação sobre o ponto de reinterpretação '" << shownPath << "': " << error;
    return false;
  }
  uint32_t tag;
  std::memcpy(&tag, buffer.data(), sizeof tag);
  std::wstring name;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    // A symbolic link has a 4-byte flags field after the name fields, so its names start at byte
    // 20; a junction has none and starts at 16.
    if (!chooseName(buffer, returned, 20, name)) {
      SetLastError(ERROR_INVALID_DATA);
      std::string error = lastErrorText();
      RSYNC_LOG(LOG_ERROR, "RSYNC_REPARSE_POINT")
          << "Não foi possível obter o destino do link simbólico '" << shownPath << "': " << error;
      return false;
    }
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    if (!chooseName(buffer, returned, 16, name)) {
      SetLastError(ERROR_INVALID_DATA);
      std::string error = lastErrorText();
      RSYNC_LOG(LOG_ERROR, "RSYNC_REPARSE_POINT")
          << "Não foi possível obter o destino da junção '" << shownPath << "': " << error;
      return false;
    }
  } else {
    RSYNC_LOG(LOG_ERROR, "RSYNC_REPARSE_POINT")
        << "Ignorado ponto de reinterpretação que não é nem link simbólico nem junção: " << shownPath;
    return false;
  }
  target = toUtf8(name);
  return true;
}

}  // namespace rsync
