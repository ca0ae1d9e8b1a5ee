/*
 * Checks an ECDSA signature with CNG. The message is hashed first, then the key is wrapped in the
 * blob layout the system imports, and the digest and raw r||s are verified against it. Handles
 * made for a single call are released before returning, while the ECDSA provider stays open for
 * the process.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "signing/sha256.h"
#include "signing/signature.h"

// Not in every mingw's headers.
#ifndef BCRYPT_ECDSA_P256_ALGORITHM
#define BCRYPT_ECDSA_P256_ALGORITHM L"ECDSA_P256"
#endif
#ifndef BCRYPT_ECCPUBLIC_BLOB
#define BCRYPT_ECCPUBLIC_BLOB L"ECCPUBLICBLOB"
#endif
#ifndef BCRYPT_ECDSA_PUBLIC_P256_MAGIC
#define BCRYPT_ECDSA_PUBLIC_P256_MAGIC 0x31534345
#endif

namespace signing {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// Opened once per process and never closed, like the hash providers.
BCRYPT_ALG_HANDLE ecdsaProvider() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    // The result is kept either way, so a failed open makes later calls return null too.
    return succeeded(status) ? opened : BCRYPT_ALG_HANDLE{};
  }();
  return handle;
}

// Each field is 32 bytes: the blob header and then X and Y.
struct PublicBlob {
  BCRYPT_ECCKEY_BLOB header;
  unsigned char xy[64];
};
// The blob is imported as one run of bytes, so padding would shift X and Y.
static_assert(sizeof(PublicBlob) == sizeof(BCRYPT_ECCKEY_BLOB) + 64, "the blob has no padding");

}  // namespace

bool verifySignature(const PublicKey& key, std::string_view message, std::string_view signature) {
  // The first key byte is checked here because it is not part of the blob and the import never
  // sees it.
  if (signature.size() != kSignatureLength || key[0] != 0x04) return false;
  BCRYPT_ALG_HANDLE provider = ecdsaProvider();
  if (provider == nullptr) return false;

  // SHA-256 of our own, so a hash failure is a refusal rather than a fatal
  // record.
  uint8_t digest[kSha256Length];
  {
    BCRYPT_ALG_HANDLE sha = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The && creates the hash only if the provider opened; handles that stay null tell the cleanup
    // below what to skip.
    bool hashed = succeeded(BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                  succeeded(BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message.data());
    size_t left = message.size();
    while (hashed && left > 0) {
      // Pieces of at most 1 GiB fit a ULONG: 3 GiB takes three calls.
      ULONG piece = static_cast<ULONG>(left < 0x40000000 ? left : 0x40000000);
      hashed = succeeded(BCryptHashData(hash, const_cast<PUCHAR>(bytes), piece, 0));
      bytes += piece;
      left -= piece;
    }
    hashed = hashed && succeeded(BCryptFinishHash(hash, digest, sizeof digest, 0));
    // The hash goes before the provider that made it, and both go before the early return.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (sha != nullptr) BCryptCloseAlgorithmProvider(sha, 0);
    if (!hashed) return false;
  }

  PublicBlob blob;
  blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  blob.header.cbKey = 32;
  // Skips the leading 0x04: 1 + 64 bytes make up the 65 of the key.
  std::memcpy(blob.xy, key.data() + 1, sizeof blob.xy);
  BCRYPT_KEY_HANDLE keyHandle = nullptr;
  if (!succeeded(BCryptImportKeyPair(provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &keyHandle,
                                     reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0))) {
    return false;
  }
  unsigned char raw[kSignatureLength];
  // The system call takes a non-const pointer, so it gets a copy.
  std::memcpy(raw, signature.data(), sizeof raw);
  NTSTATUS status = BCryptVerifySignature(keyHandle, nullptr, digest, sizeof digest, raw, sizeof raw, 0);
  BCryptDestroyKey(keyHandle);
  // Stricter than succeeded: a non-zero status is a refusal even if it is not negative.
  return status == 0;
}

}  // namespace signing
