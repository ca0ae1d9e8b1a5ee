/*
 * Computes SHA-256 with OpenSSL's low-level functions on a context built in place inside the
 * object's own buffer, so no heap allocation is needed.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <new>

#include "signing/sha256.h"

namespace signing {

namespace {

// The low-level context is a plain structure (EVP would allocate).
SHA256_CTX& contextIn(unsigned char* state) { return *std::launder(reinterpret_cast<SHA256_CTX*>(state)); }

}  // namespace

Sha256::Sha256() {
  static_assert(sizeof(SHA256_CTX) <= kStateSize && alignof(SHA256_CTX) <= 16, "Sha256::state_ too small");
  // Constructs the context inside state_, where contextIn finds it for later calls.
  SHA256_Init(new (state_) SHA256_CTX);
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t length) { SHA256_Update(&contextIn(state_), data, length); }

void Sha256::finish(uint8_t out[kSha256Length]) { SHA256_Final(out, &contextIn(state_)); }

}  // namespace signing
