// Windows' own reading of names: devices in every folder, trailing dots
// and spaces dropped, streams and drives after ':', and case ignored.
#include "rsync/fs/system_names.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "rsync/base/utf16.h"

namespace rsync {

namespace {

bool isForbiddenByte(unsigned char c) {
  return c < 0x20 || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos;
}

// The device names that Windows resolves in any folder, with any
// extension and with spaces before the extension ("nul .txt").
bool isDeviceName(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  std::string_view text = upper;
  if (!text.starts_with("COM") && !text.starts_with("LPT")) return false;
  std::string_view number = text.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // Superscript one, two and three in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool isKeptComponent(std::string_view component) {
  if (component.empty()) return true;  // the caller's rule on empty components stands
  if (component.back() == '.' || component.back() == ' ') {
    // "." and ".." are the caller's to refuse or accept.
    return component == "." || component == "..";
  }
  return !isDeviceName(component);
}

}  // namespace

bool systemKeepsName(const std::string& name) {
  for (unsigned char c : name) {
    if (isForbiddenByte(c)) return false;
  }
  std::wstring wide;
  if (!utf8ToUtf16(name, wide)) return false;
  std::string_view rest = name;
  for (;;) {
    size_t slash = rest.find('/');
    if (!isKeptComponent(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool namesIgnoreCase() { return true; }

std::string caseFoldedName(const std::string& name) {
  std::wstring wide;
  if (!utf8ToUtf16(name, wide) || wide.empty()) return name;
  // The invariant upper case maps one UTF-16 unit to one, as the file
  // system's own comparison does.
  std::wstring upper(wide.size(), L'\0');
  int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                             upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length != static_cast<int>(wide.size())) return name;
  return utf16ToUtf8(upper);
}

}  // namespace rsync
