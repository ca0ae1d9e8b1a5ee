#include "rsync/base/text.h"

namespace rsync {

namespace {

// The digit's value, -1 for anything else, letters of the other case too.
int digitValue(char c, HexCase letters) {
  if (c >= '0' && c <= '9') return c - '0';
  char a = letters == HexCase::kLower ? 'a' : 'A';
  if (c >= a && c <= a + 5) return c - a + 10;
  return -1;
}

void appendHex(std::string& text, unsigned char byte, HexCase letters) {
  const char* digits = letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  text += digits[byte >> 4];
  text += digits[byte & 0x0F];
}

}  // namespace

std::string toHex(const uint8_t* data, size_t length, HexCase letters) {
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) appendHex(text, data[i], letters);
  return text;
}

bool fromHex(std::string_view hex, uint8_t* out, size_t length, HexCase letters) {
  if (hex.size() != 2 * length) return false;
  for (size_t i = 0; i < length; ++i) {
    int high = digitValue(hex[2 * i], letters);
    int low = digitValue(hex[2 * i + 1], letters);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string trim(std::string_view text, std::string_view blanks) {
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace rsync
