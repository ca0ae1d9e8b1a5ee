// Bytes as hexadecimal text and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace signing {

// Two lowercase digits per byte.
std::string toHex(const uint8_t* data, size_t length);

// Reads exactly 2 * length lowercase digits into out; false on any other
// text (uppercase included, so that one value has one spelling). out may
// be partly written on failure.
bool parseLowerHex(std::string_view hex, uint8_t* out, size_t length);

}  // namespace signing
