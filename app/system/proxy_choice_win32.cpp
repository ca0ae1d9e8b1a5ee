// WinHTTP's report of the user's proxy rather than the registry's
// ProxyServer value: it also reads the connection's own settings and the
// machine's policy, as the browsers do. winhttp.dll is loaded from the
// system folder at run time, so the launcher imports only what every
// Windows has.
#include <windows.h>
#include <winhttp.h>

#include "app/system/proxy_choice.h"
#include "rsync/base/utf16.h"

namespace launcher {

namespace {

using GetIEProxyConfig = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);

// The text of a string WinHTTP allocated, freed here.
std::string takeText(LPWSTR text) {
  if (text == nullptr) return "";
  std::string utf8 = rsync::utf16ToUtf8(text);
  GlobalFree(text);
  return utf8;
}

// Empty when the user has no proxy or it cannot be read.
InternetSettings internetSettings() {
  InternetSettings settings;
  HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winhttp == nullptr) return settings;
  auto query = reinterpret_cast<GetIEProxyConfig>(
      reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (query != nullptr && query(&config)) {
    // Automatic detection and scripts (WPAD, PAC) are not followed.
    takeText(config.lpszAutoConfigUrl);
    settings.server = takeText(config.lpszProxy);
    settings.bypass = takeText(config.lpszProxyBypass);
  }
  FreeLibrary(winhttp);
  return settings;
}

std::string environmentVariable(const std::string& name) {
  std::wstring wideName;
  if (!rsync::utf8ToUtf16(name, wideName)) return "";
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  if (length == 0 || length >= size) return "";
  value.resize(length);
  return rsync::utf16ToUtf8(value);
}

}  // namespace

ProxySources systemProxySources() {
  ProxySources sources;
  sources.environment = environmentVariable;
  sources.internet = internetSettings();
  return sources;
}

}  // namespace launcher
