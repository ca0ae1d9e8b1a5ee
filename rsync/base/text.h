// Bytes spelled as text: hexadecimal, percent escapes, and blanks off the
// ends of a piece. Each caller says what differs between its uses (the
// letters' case, which bytes stay, which bytes are blanks), so that every
// site keeps its own exact spelling with one way of making it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rsync {

enum class HexCase { kLower, kUpper };

// Two digits per byte, the high half first, the letters in the given case;
// no separators.
std::string toHex(const uint8_t* data, size_t length, HexCase letters);

// Reads exactly 2 * length digits into out. False on any other text,
// letters of the other case included (one value, one spelling); out may be
// partly written then.
bool fromHex(std::string_view hex, uint8_t* out, size_t length, HexCase letters);

// Whether percentEncode writes a byte as itself.
using KeepsByte = bool (*)(unsigned char byte);

// Every byte keeps refuses as '%' and two uppercase digits, every other
// byte as itself. The text decodes back only when keeps refuses '%'.
std::string percentEncode(std::string_view text, KeepsByte keeps);

// Undoes the escapes. With no keeps, any text: '%' and two digits of either
// case is that byte, every other byte is itself. With keeps, only
// percentEncode(..., keeps)'s own spelling: uppercase digits, a byte keeps
// takes never escaped, any other byte never bare. False on any other text
// and on a '%' without two digits after it; out may be partly written then.
bool percentDecode(std::string_view text, std::string& out, KeepsByte keeps = nullptr);

// text without the bytes of blanks at either end; empty when it holds
// nothing else.
std::string trim(std::string_view text, std::string_view blanks);

}  // namespace rsync
