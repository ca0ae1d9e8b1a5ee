// The WinHTTP functions the client calls, loaded from winhttp.dll of the
// system folder at run time: a DLL the program imports would be searched
// first in the game folder, which a server writes into.
#pragma once

#include <winsock2.h>
// After winsock2.h.
#include <windows.h>
#include <winhttp.h>

#include <string>

namespace http {

// The functions used, from winhttp.dll of the system folder.
struct WinHttp {
  decltype(&::WinHttpOpen) open;
  decltype(&::WinHttpConnect) connect;
  decltype(&::WinHttpOpenRequest) openRequest;
  decltype(&::WinHttpSendRequest) sendRequest;
  decltype(&::WinHttpReceiveResponse) receiveResponse;
  decltype(&::WinHttpQueryHeaders) queryHeaders;
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable;
  decltype(&::WinHttpReadData) readData;
  decltype(&::WinHttpCloseHandle) closeHandle;
  decltype(&::WinHttpSetOption) setOption;
  decltype(&::WinHttpQueryOption) queryOption;
  decltype(&::WinHttpSetTimeouts) setTimeouts;
  decltype(&::WinHttpSetCredentials) setCredentials;
  decltype(&::WinHttpSetStatusCallback) setStatusCallback;
  decltype(&::WinHttpCrackUrl) crackUrl;
  HMODULE module = nullptr;
};

// Loaded on the first call and kept for the process (completions may still
// run on WinHTTP's threads after a handle is closed); null when the DLL or
// one of its functions is missing (after the first call, the system's last
// error says why).
const WinHttp* winHttp();

// A WinHTTP error code as the player reads it, its code kept: "a conexão
// caiu (código 12030)". Those a player meets are our words, the others
// WinHTTP's (or "erro do WinHTTP" where it has none, as under Wine).
std::string winHttpErrorText(DWORD error);

}  // namespace http
