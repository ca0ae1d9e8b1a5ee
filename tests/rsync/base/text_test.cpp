// Hex, percent escapes and trimming: each spelling both ways, and the texts
// each reader refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "rsync/base/text.h"

namespace {

using rsync::HexCase;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(TextTest, HexWritesTheCaseAskedAndReadsOnlyIt) {
  const struct {
    std::string bytes;
    HexCase letters;
    std::string hex;
  } cases[] = {
      {"", HexCase::kLower, ""},
      {std::string("\x00\x09\x0a\xff", 4), HexCase::kLower, "00090aff"},
      {std::string("\x00\x09\x0a\xff", 4), HexCase::kUpper, "00090AFF"},
      {"\xab\xcd\xef\x12", HexCase::kLower, "abcdef12"},
      {"\xab\xcd\xef\x12", HexCase::kUpper, "ABCDEF12"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = bytesOf(c.bytes);
    EXPECT_EQ(rsync::toHex(bytes.data(), bytes.size(), c.letters), c.hex);
    std::vector<uint8_t> read(bytes.size(), 0x55);
    EXPECT_TRUE(rsync::fromHex(c.hex, read.data(), read.size(), c.letters)) << c.hex;
    EXPECT_EQ(read, bytes) << c.hex;
  }
  const struct {
    std::string hex;
    size_t length;
    HexCase letters;
  } refused[] = {
      {"ABCDEF12", 4, HexCase::kLower}, {"abcdef12", 4, HexCase::kUpper},  {"aBcdef12", 4, HexCase::kLower},
      {"abcdef1", 4, HexCase::kLower},  {"abcdef123", 4, HexCase::kLower}, {"abcdef1g", 4, HexCase::kLower},
      {" bcdef12", 4, HexCase::kLower}, {"0x", 1, HexCase::kLower},        {"", 1, HexCase::kUpper},
  };
  for (const auto& r : refused) {
    std::vector<uint8_t> read(r.length);
    EXPECT_FALSE(rsync::fromHex(r.hex, read.data(), read.size(), r.letters)) << r.hex;
  }
}

// A manifest's names: controls, space, DEL and '%' escaped.
bool printable(unsigned char c) { return c > 0x20 && c != 0x7F && c != '%'; }
// A URL path: letters, digits, "-._~" and '/' bare.
bool urlPathByte(unsigned char c) { return std::isalnum(c) != 0 || std::strchr("-._~/", c) != nullptr; }

TEST(TextTest, PercentEncodingEscapesWhatTheCallerRefusesAndDecodesBack) {
  const struct {
    std::string text;
    rsync::KeepsByte keeps;
    std::string encoded;
  } cases[] = {
      {"", printable, ""},
      {"a b%c\x7f\x01\xc3\xa9", printable, "a%20b%25c%7F%01\xc3\xa9"},
      {std::string("\0/\xff", 3), printable, "%00/\xff"},
      {"dir/a b+c~_.-%", urlPathByte, "dir/a%20b%2Bc~_.-%25"},
      {"\xc3\xa9\xff", urlPathByte, "%C3%A9%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rsync::percentEncode(c.text, c.keeps), c.encoded);
    std::string strict, loose;
    EXPECT_TRUE(rsync::percentDecode(c.encoded, strict, c.keeps)) << c.encoded;
    EXPECT_EQ(strict, c.text) << c.encoded;
    EXPECT_TRUE(rsync::percentDecode(c.encoded, loose)) << c.encoded;
    EXPECT_EQ(loose, c.text) << c.encoded;
  }
}

TEST(TextTest, PercentDecodingReadsAnySpellingOrOnlyTheEncodersOne) {
  // Without keeps: either case of digits, any byte bare.
  const std::pair<std::string, std::string> loose[] = {
      {"user%3apass%3A%40", "user:pass:@"}, {"a b~%25", "a b~%"}, {"%41%62", "Ab"}, {"%e9x", "\xe9x"}};
  for (const auto& [text, decoded] : loose) {
    std::string out = "left over";
    EXPECT_TRUE(rsync::percentDecode(text, out)) << text;
    EXPECT_EQ(out, decoded) << text;
  }
  const struct {
    std::string text;
    rsync::KeepsByte keeps;
  } refused[] = {
      {"%", nullptr},      {"a%4", nullptr},     {"%zz", nullptr},     {"%4g", nullptr},   {"%%41", nullptr},
      {"a%2", printable},  {"a%2a", printable},  {"%41", printable},   {"a b", printable}, {"50%", printable},
      {"a%7f", printable}, {"%2F", urlPathByte}, {"a+b", urlPathByte},
  };
  for (const auto& r : refused) {
    std::string out;
    EXPECT_FALSE(rsync::percentDecode(r.text, out, r.keeps)) << r.text;
  }
}

TEST(TextTest, TrimTakesOnlyTheGivenBlanksOffBothEnds) {
  const struct {
    std::string text, blanks, trimmed;
  } cases[] = {
      {"", " \t", ""},
      {" \t ", " \t", ""},
      {"  a b\t", " \t", "a b"},
      {"a", " ", "a"},
      {"\r\n value \r\n", " \t\r\n", "value"},
      {"\r value \n", " \t", "\r value \n"},
      {std::string(" \0x\0 ", 5), " ", std::string("\0x\0", 3)},
      {"xxaxx", "x", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(rsync::trim(c.text, c.blanks), c.trimmed) << "[" << c.text << "]";
}

}  // namespace
