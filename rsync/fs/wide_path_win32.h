// The file layer's paths at a Win32 call: UTF-16 with '\' (Win32 builds
// only). Inside the library paths are UTF-8 with '/'.
#pragma once

#include <string>

namespace rsync {

// '/' becomes '\'; false (wide empty) for bytes that are not UTF-8.
bool toWide(const std::string& path, std::wstring& wide);
// '\' becomes '/'; unpaired surrogates become U+FFFD.
std::string toUtf8(const std::wstring& path);

}  // namespace rsync
