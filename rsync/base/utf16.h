// UTF-8 <-> UTF-16 for the Win32 system calls (Win32 builds only). Paths
// keep their separators here; the file layer turns '/' into '\'.
#pragma once

#include <string>

namespace rsync {

// False for bytes that are not UTF-8 (wide is then left empty).
bool utf8ToUtf16(const std::string& utf8, std::wstring& wide);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const std::wstring& wide);

}  // namespace rsync
