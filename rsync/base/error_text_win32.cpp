#include <windows.h>

#include <string>

#include "rsync/base/error_text.h"
#include "rsync/base/utf16.h"

namespace rsync {

namespace {

// The system's message in the given language, or empty when it has none.
std::wstring systemMessage(DWORD error, DWORD language) {
  wchar_t* buffer = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

}  // namespace

std::string errorText(int error) {
  auto code = static_cast<DWORD>(error);
  std::wstring text = systemMessage(code, 0x400);  // the user's default language
  // A message missing in that language may exist in another one.
  if (text.empty()) text = systemMessage(code, 0);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "erro desconhecido (código " + std::to_string(code) + ")";
  return utf16ToUtf8(text);
}

std::string lastErrorText() { return errorText(static_cast<int>(GetLastError())); }

}  // namespace rsync
