// MD4 and MD5 from the system, whole and piece by piece.
#include <gtest/gtest.h>

#include <string>

#include "rsync/base/digest.h"
#include "rsync/wire/stream.h"

TEST(DigestTest, KnownValuesWholeAndByteByByte) {
  using rsync::DigestAlgorithm;
  // Eighty digits are more than the 64-byte block of MD4 and MD5, so the digest has to carry its
  // state across a block boundary.
  const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const struct {
    DigestAlgorithm algorithm;
    std::string data, hex;
  } cases[] = {
      {DigestAlgorithm::kMd4, "", "31D6CFE0D16AE931B73C59D7E0C089C0"},
      {DigestAlgorithm::kMd4, "abc", "A448017AAF21D8525FC10AE87AA6729D"},
      {DigestAlgorithm::kMd4, "message digest", "D9130A8164549FE818874806E1C7014B"},
      {DigestAlgorithm::kMd4, digits, "E33B4DDC9C38F2199C3E7B164FCC0536"},
      {DigestAlgorithm::kMd5, "", "D41D8CD98F00B204E9800998ECF8427E"},
      {DigestAlgorithm::kMd5, "abc", "900150983CD24FB0D6963F7D28E17F72"},
      {DigestAlgorithm::kMd5, "message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {DigestAlgorithm::kMd5, digits, "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // Each value is computed twice, in one update and in single bytes, to show that the result does
  // not depend on how the data is split.
  for (const auto& c : cases) {
    uint8_t out[rsync::kDigestLength];
    rsync::Digest whole(c.algorithm);
    whole.update(c.data.data(), c.data.size());
    whole.finish(out);
    EXPECT_EQ(rsync::toHex(out, 16), c.hex) << c.data;
    rsync::Digest pieces(c.algorithm);
    for (char byte : c.data) pieces.update(&byte, 1);
    // An update of no bytes, even with a null pointer, must leave the state as it was, or the
    // comparison below fails.
    pieces.update(nullptr, 0);
    pieces.finish(out);
    EXPECT_EQ(rsync::toHex(out, 16), c.hex) << c.data << " byte by byte";
  }
}
