// Hex, percent escapes and trimming: each spelling both ways, and the texts
// each reader refuses.
#include <gtest/gtest.h>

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
