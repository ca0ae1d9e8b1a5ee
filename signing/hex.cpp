/*
 * Converts bytes to lowercase hexadecimal and back, high half of each byte first, so that parsing
 * what toHex wrote restores the same bytes.
 */
#include "signing/hex.h"

namespace signing {

namespace {

int lowerDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string toHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(length * 2, '\0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return text;
}

bool parseLowerHex(std::string_view hex, uint8_t* out, size_t length) {
  if (hex.size() != 2 * length) return false;
  for (size_t i = 0; i < length; ++i) {
    int high = lowerDigit(hex[2 * i]);
    int low = lowerDigit(hex[2 * i + 1]);
    // A bad digit is -1 and must be caught before the shift; "af" gives 10 and 15, stored as 175.
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace signing
