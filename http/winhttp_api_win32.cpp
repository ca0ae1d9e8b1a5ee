#include "http/winhttp_api_win32.h"

#include "rsync/base/utf16.h"

namespace http {

namespace {

template <typename Function>
bool bind(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

}  // namespace

const WinHttp* winHttp() {
  static const WinHttp* loaded = []() -> const WinHttp* {
    static WinHttp api;
    api.module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (api.module == nullptr) return nullptr;
    HMODULE m = api.module;
    bool all = bind(m, "WinHttpOpen", api.open) && bind(m, "WinHttpConnect", api.connect) &&
               bind(m, "WinHttpOpenRequest", api.openRequest) && bind(m, "WinHttpSendRequest", api.sendRequest) &&
               bind(m, "WinHttpReceiveResponse", api.receiveResponse) &&
               bind(m, "WinHttpQueryHeaders", api.queryHeaders) &&
               bind(m, "WinHttpQueryDataAvailable", api.queryDataAvailable) &&
               bind(m, "WinHttpReadData", api.readData) && bind(m, "WinHttpCloseHandle", api.closeHandle) &&
               bind(m, "WinHttpSetOption", api.setOption) && bind(m, "WinHttpQueryOption", api.queryOption) &&
               bind(m, "WinHttpSetTimeouts", api.setTimeouts) && bind(m, "WinHttpSetCredentials", api.setCredentials) &&
               bind(m, "WinHttpSetStatusCallback", api.setStatusCallback) && bind(m, "WinHttpCrackUrl", api.crackUrl);
    return all ? &api : nullptr;
  }();
  return loaded;
}

std::string winHttpErrorText(DWORD error) {
  std::string text;
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "conexão recusada ou sem resposta";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "nome não encontrado";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "a conexão caiu";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "erro no canal seguro";
      break;
    default:
      break;
  }
  if (!text.empty()) return text + " (código " + std::to_string(error) + ")";
  const WinHttp* api = winHttp();
  wchar_t* buffer = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     api != nullptr ? api->module : nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length > 0 && buffer != nullptr) {
    text = rsync::utf16ToUtf8(std::wstring(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "erro do WinHTTP";
  return text + " (código " + std::to_string(error) + ")";
}

}  // namespace http
