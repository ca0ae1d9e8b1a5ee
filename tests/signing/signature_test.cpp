// SHA-256 and ECDSA P-256 signature checks, the same on both systems. The
// key pair and signature were made once with the openssl command line; the
// private key is not kept.
#include <gtest/gtest.h>

#include <string>

#include "signing/hex.h"
#include "signing/sha256.h"
#include "signing/signature.h"

namespace {

// An uncompressed P-256 point: the byte 04, then X and Y of 32 bytes each, so 65 bytes or 130 hex
// digits. The literal does not break between the coordinates: its first line holds 04 and only 31
// bytes of X.
const char kPublicKey[] =
    "046574268392e246168fd4cda3353cfface420323a6478a3c4b529f66ab0b390"
    "50c926503ff45eb091970767006985f4ac5f47f7dd14ddcd03ceeaec1dad78e69e";
const char kOtherPublicKey[] =
    "04916c21db274a229c9d073476a7c513eae526af7fb026a4006703fba8c2e975"
    "e0852a5f49303e829364bb5d93f3b9d581abec463f63e1ff0eed2a54992266c67a";
const std::string kMessage =
    "morvenly-manifest 1\nrelease 7\nexpires 2027-01-13T00:00:00Z\n"
    "f 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 644 abc\n";
// Raw r and s, 32 bytes each with no DER wrapping. The malformed-signature cases cut this text at
// digit 64, so both halves must keep their full width, leading zeros included.
const char kSignature[] =
    "1e0e798d42d6fb31b707bf6609b1c978f29cae84025f77e6961c799521a498b7"   // r
    "aed5eed5d0cf0bcada4f5a0af58d3488fb67ef26d94b311f2a2937d283d75032";  // s
// The order of P-256's group: neither r nor s may reach it.
const char kOrder[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Decodes to raw bytes held in a string, which may contain zero bytes. A failed parse is reported
// but does not stop the test, so the caller still gets a buffer of half the text's length.
std::string bytes(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  EXPECT_TRUE(signing::parseLowerHex(hex, reinterpret_cast<uint8_t*>(out.data()), out.size())) << hex;
  return out;
}

signing::PublicKey key(const char* hex) {
  signing::PublicKey parsed{};
  EXPECT_TRUE(signing::parsePublicKey(hex, parsed)) << hex;
  return parsed;
}

// The digest depends only on the bytes, not on how update() calls split them. Feeding single bytes
// makes the hasher gather partial blocks; for empty data that path calls finish() without any
// update().
std::string sha256Hex(const std::string& data, bool byteByByte) {
  signing::Sha256 sha;
  if (byteByByte) {
    for (char c : data) sha.update(&c, 1);
  } else {
    sha.update(data.data(), data.size());
  }
  uint8_t out[signing::kSha256Length];
  sha.finish(out);
  return signing::toHex(out, sizeof out);
}

TEST(Sha256Test, KnownValuesWholeAndByteByByte) {
  // The lengths matter for padding, which needs at least 9 bytes in 64-byte blocks. The 56-byte
  // text gives 56 + 9 = 65 and spills into a second block; a million bytes is exactly 15625
  // blocks, so the padding gets a block of its own.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [data, hex] : cases) {
    EXPECT_EQ(sha256Hex(data, false), hex) << data.size();
    EXPECT_EQ(sha256Hex(data, true), hex) << data.size();
  }
}

TEST(SignatureTest, TheSignatureVerifiesWithItsKeyOnly) {
  EXPECT_TRUE(signing::verifySignature(key(kPublicKey), kMessage, bytes(kSignature)));
  EXPECT_FALSE(signing::verifySignature(key(kOtherPublicKey), kMessage, bytes(kSignature)));
  EXPECT_FALSE(signing::verifySignature(key(kPublicKey), "", bytes(kSignature)));
}

TEST(SignatureTest, AnyFlippedBitIsRefused) {
  const signing::PublicKey publicKey = key(kPublicKey);
  const std::string signature = bytes(kSignature);
  for (size_t bit = 0; bit < kMessage.size() * 8; ++bit) {
    std::string message = kMessage;
    // The bit number splits into byte and mask: bit 13 is byte 1, mask 1 << 5. Each round starts
    // from a fresh copy, so exactly one bit differs.
    message[bit / 8] = static_cast<char>(message[bit / 8] ^ (1 << bit % 8));
    EXPECT_FALSE(signing::verifySignature(publicKey, message, signature)) << "message bit " << bit;
  }
  for (size_t bit = 0; bit < signature.size() * 8; ++bit) {
    std::string flipped = signature;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << bit % 8));
    EXPECT_FALSE(signing::verifySignature(publicKey, kMessage, flipped)) << "signature bit " << bit;
  }
  // Keys whose point is off the curve.
  for (size_t bit : {8u, 300u, 519u}) {
    signing::PublicKey broken = publicKey;
    broken[bit / 8] = static_cast<uint8_t>(broken[bit / 8] ^ (1 << bit % 8));
    EXPECT_FALSE(signing::verifySignature(broken, kMessage, signature)) << "key bit " << bit;
  }
  signing::PublicKey zero{};
  // The point (0, 0) has the right form but does not satisfy the curve equation, whose constant
  // term is not zero.
  zero[0] = 0x04;
  EXPECT_FALSE(signing::verifySignature(zero, kMessage, signature));
}

TEST(SignatureTest, MalformedKeysAndSignaturesAreRefused) {
  const std::string hex = kPublicKey;
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  signing::PublicKey parsed{};
  ASSERT_TRUE(signing::parsePublicKey(upper, parsed));
  EXPECT_EQ(parsed, key(kPublicKey));

  // The last three keep the length of 130 characters, so only a check of each character can refuse
  // them; the 02 and 00 cases differ from a good key in the prefix alone.
  const std::string badKeys[] = {
      "",
      hex.substr(2),
      hex + "00",
      "02" + hex.substr(2),
      "00" + hex.substr(2),
      hex.substr(0, 129) + "g",
      " " + hex.substr(1),
      hex.substr(0, 64) + "\n" + hex.substr(65),
  };
  for (const std::string& text : badKeys) {
    // Starts as zeros so that the comparison below shows a refused key leaves nothing in the
    // output.
    signing::PublicKey untouched{};
    EXPECT_FALSE(signing::parsePublicKey(text, untouched)) << text;
    EXPECT_EQ(untouched, signing::PublicKey{}) << text;
  }

  const std::string r = bytes(std::string_view(kSignature, 64));
  const std::string s = bytes(std::string_view(kSignature + 64, 64));
  const std::string zero(32, '\0');
  // The first three have wrong lengths: 0, 63 and 65 bytes. The rest are 64 bytes long and must
  // fail on their values: r and s have to lie between 1 and the order minus 1, and the order
  // itself is the first value too large. Swapping the halves keeps both in range, so only the
  // signature equation refuses it.
  const std::string badSignatures[] = {
      "",
      bytes(kSignature).substr(1),
      bytes(kSignature) + '\0',
      std::string(1, '\0') + bytes(kSignature).substr(0, 63),
      zero + s,
      r + zero,
      zero + zero,
      bytes(kOrder) + s,
      r + bytes(kOrder),
      std::string(64, '\xFF'),
      s + r,
  };
  for (const std::string& signature : badSignatures) {
    EXPECT_FALSE(signing::verifySignature(key(kPublicKey), kMessage, signature))
        << signing::toHex(reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
  }
}

}  // namespace
