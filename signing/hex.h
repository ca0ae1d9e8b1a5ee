// Bytes as lowercase hexadecimal text and back: the spelling of hashes and
// keys in the signed files, made by rsync/base/text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rsync/base/text.h"

namespace signing {

// Two lowercase digits per byte.
inline std::string toHex(const uint8_t* data, size_t length) {
  return rsync::toHex(data, length, rsync::HexCase::kLower);
}

// Reads exactly 2 * length lowercase digits into out; false on any other
// text (uppercase included, so that one value has one spelling). out may
// be partly written on failure.
inline bool parseLowerHex(std::string_view hex, uint8_t* out, size_t length) {
  return rsync::fromHex(hex, out, length, rsync::HexCase::kLower);
}

}  // namespace signing
