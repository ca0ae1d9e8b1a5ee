#include <windows.h>

#include <string>

#include "app/system/system_description.h"

namespace launcher {

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
using WineGetVersionFunction = const char*(CDECL*)();

// ntdll's function of that name, or null.
FARPROC ntdllFunction(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr ? nullptr : GetProcAddress(ntdll, name);
}

// RtlGetVersion, because GetVersionEx answers what the program's manifest
// and compatibility settings let it see.
std::string windowsVersion() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  FARPROC found = ntdllFunction("RtlGetVersion");
  if (found == nullptr ||
      reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(found))(&info) != 0 /* STATUS_SUCCESS */) {
    return "?";
  }
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

// The system's architecture, not the program's.
std::string architecture() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case 12:  // PROCESSOR_ARCHITECTURE_ARM64, newer than some headers
      return "ARM64";
    default:
      return "arquitetura " + std::to_string(info.wProcessorArchitecture);
  }
}

// Wine's version when the program runs under Wine, else empty.
std::string wineVersion() {
  FARPROC found = ntdllFunction("wine_get_version");
  if (found == nullptr) return "";
  const char* version = reinterpret_cast<WineGetVersionFunction>(reinterpret_cast<void*>(found))();
  return version == nullptr ? "" : version;
}

}  // namespace

std::string systemDescription() {
  std::string description = "Windows " + windowsVersion() + " " + architecture();
  std::string wine = wineVersion();
  if (!wine.empty()) description += " (Wine " + wine + ")";
  return description;
}

}  // namespace launcher
