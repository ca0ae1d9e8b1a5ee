// ECDSA P-256 signatures over SHA-256, checked with the platform's crypto
// library (OpenSSL on Linux, CNG on Win32).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace signing {

// The uncompressed point: 0x04, then X and Y, big-endian.
constexpr size_t kPublicKeyLength = 65;
// r then s, 32 bytes each, big-endian.
constexpr size_t kSignatureLength = 64;

using PublicKey = std::array<uint8_t, kPublicKeyLength>;

// Reads the key from its 130 hex digits (either case); false on any other
// text or when the first byte is not 0x04. Whether the point lies on the
// curve is left to verifySignature.
bool parsePublicKey(std::string_view hex, PublicKey& out);

// True only when signature (kSignatureLength bytes, r||s) is key's
// signature of message. Every failure, a malformed key or signature
// included, is false; never raises.
bool verifySignature(const PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace signing
