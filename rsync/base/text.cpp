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

int anyCaseDigitValue(char c) {
  int value = digitValue(c, HexCase::kLower);
  return value >= 0 ? value : digitValue(c, HexCase::kUpper);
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

std::string percentEncode(std::string_view text, KeepsByte keeps) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keeps(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      appendHex(out, c, HexCase::kUpper);
    }
  }
  return out;
}

bool percentDecode(std::string_view text, std::string& out, KeepsByte keeps) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '%') {
      if (keeps != nullptr && !keeps(c)) return false;
      out += static_cast<char>(c);
      continue;
    }
    if (text.size() - i < 3) return false;
    int high = keeps != nullptr ? digitValue(text[i + 1], HexCase::kUpper) : anyCaseDigitValue(text[i + 1]);
    int low = keeps != nullptr ? digitValue(text[i + 2], HexCase::kUpper) : anyCaseDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    unsigned char decoded = static_cast<unsigned char>(high << 4 | low);
    if (keeps != nullptr && keeps(decoded)) return false;
    out += static_cast<char>(decoded);
    i += 2;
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
