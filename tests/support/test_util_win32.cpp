/*
 * Implements the test helpers with Win32 calls: UTF-8 paths are widened first, and one attribute
 * lookup serves the kind, permission and existence checks. Modes are reduced to the kind and the
 * read-only attribute, in fileMode for what is on disk and in modeAsSeenHere for a listed mode, so
 * that the two can be compared. For Wine, temporary folders can sit on drive Z:, where linuxPath
 * gives their Linux names and runLinuxProgram starts programs.
 */
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "rsync/base/utf16.h"
#include "rsync/fs/wide_path_win32.h"
#include "tests/support/test_util.h"

namespace testing_util {

namespace {

std::wstring wide(const std::string& path) {
  std::wstring result;
  rsync::toWide(path, result);
  return result;
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(wide(path).c_str()); }

// FILETIME counts 100 ns ticks from 1601, and 11644473600 is the seconds from then to 1970:
// 116444736000000000 ticks give 0.
int64_t unixSeconds(const FILETIME& time) {
  uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  // Under Wine the tests' folders sit on the Linux side (drive Z:), where
  // the daemon can serve them.
  const char* linuxBase = std::getenv("LAUNCHER_TEST_TMP");
  std::string base;
  if (linuxBase != nullptr) {
    // A base of /tmp/t becomes Z:/tmp/t, which linuxPath turns back.
    base = std::string("Z:") + linuxBase;
  } else {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    base = rsync::toUtf8(std::wstring(buffer, length));
  }
  if (!base.empty() && base.back() == '/') base.pop_back();
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // CreateDirectoryW fails on a name that exists, so a folder is never shared with another run;
    // the counter gives the next try a new name.
    std::string candidate = base + "/launcher-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(counter++) + "-" + std::to_string(GetTickCount());
    if (CreateDirectoryW(wide(candidate).c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder below " + base);
}

int64_t modificationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -999;
  return unixSeconds(data.ftLastWriteTime);
}

uint32_t permissionBits(const std::string& path) {
  DWORD value = attributes(path);
  if (value == INVALID_FILE_ATTRIBUTES) return 0xFFFFFFFF;
  return (value & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
}

void setModificationTime(const std::string& path, int64_t seconds) {
  // Backup semantics are needed to open a directory, and the reparse point flag opens a link
  // itself instead of its target.
  HANDLE file = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  // The reverse of unixSeconds: 0 seconds become 116444736000000000 ticks, split into two halves.
  uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  bool ok = SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot set the time of " + path);
}

// A link to a directory has the directory attribute too, so reparse points are ruled out.
bool isDirectory(const std::string& path) {
  DWORD value = attributes(path);
  return value != INVALID_FILE_ATTRIBUTES && (value & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (value & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool isSymlink(const std::string& path) {
  DWORD value = attributes(path);
  return value != INVALID_FILE_ATTRIBUTES && (value & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

// DeleteFileW refuses a read-only file, so the attributes are reset first. A missing file is
// passed over silently.
void removeFile(const std::string& path) {
  SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(wide(path).c_str());
}

void removeDirectory(const std::string& path) { RemoveDirectoryW(wide(path).c_str()); }

void setReadOnly(const std::string& path) {
  SetFileAttributesW(wide(path).c_str(), attributes(path) | FILE_ATTRIBUTE_READONLY);
}

void setExecutable(const std::string&) {}

bool makeSymlink(const std::string& target, const std::string& path) {
  // Wine reports success and makes nothing: check.
  return CreateSymbolicLinkW(wide(path).c_str(), wide(target).c_str(), 0) && isSymlink(path);
}

// Wine's ntdll exports this function and Windows' own does not.
bool runningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Links and directories get the same fixed modes as in modeAsSeenHere; a missing path gives 0.
uint32_t fileMode(const std::string& path) {
  if (isSymlink(path)) return 0120755;
  if (isDirectory(path)) return 040755;
  uint32_t bits = permissionBits(path);
  return bits == 0xFFFFFFFF ? 0 : 0100000 | bits;
}

uint32_t modeAsSeenHere(uint32_t mode) {
  switch (mode & 0170000) {
    case 0120000:
      return 0120755;
    case 040000:
      return 040755;
    case 0100000:
      // Only the owner's write bit counts: 0100755 becomes 0100644, and 0100555 becomes 0100444.
      return 0100000 | ((mode & 0200) != 0 ? 0644 : 0444);
    default:
      return mode;
  }
}

std::optional<bool> runWithFileSizeLimit(int64_t, const std::function<bool()>&) { return std::nullopt; }

void startSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

void setLastSystemError(int error) { SetLastError(static_cast<DWORD>(error)); }

// The snapshot covers the threads of the whole system, hence the check of the owner. Thread32First
// fails unless dwSize is set.
int threadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

std::string linuxPath(const std::string& path) {
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') return path.substr(2);
  return path;
}

// CreateProcessW may write into the command line, so it gets the string's own buffer. The handles
// are closed at once because done() tells the end, not the process: it is asked up to 500 times,
// 10 ms apart, and once more for the result.
bool runLinuxProgram(const std::string& program, const std::string& arguments, const std::function<bool()>& done) {
  std::wstring application, command;
  rsync::toWide("Z:" + program, application);
  rsync::utf8ToUtf16(program + " " + arguments, command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 500 && !done(); ++i) Sleep(10);
  return done();
}

}  // namespace testing_util
