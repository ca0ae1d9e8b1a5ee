/*
 * Converts in two calls each way: the first, with no output buffer, only measures, and the second
 * fills a string of exactly that size. Lengths are passed explicitly, so no terminator is counted
 * or written.
 */
#include "rsync/base/utf16.h"

#include <windows.h>

namespace rsync {

bool utf8ToUtf16(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  // A zero length is an error to the API, so empty input is answered here as success.
  if (utf8.empty()) return true;
  int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<size_t>(length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          length) != length) {
    wide.clear();
    return false;
  }
  return true;
}

std::string utf16ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace rsync
