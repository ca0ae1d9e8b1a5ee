/*
 * Computes digests with OpenSSL's low-level functions, keeping the running context inside the
 * Digest object itself. The constructor builds the context in state_, update() feeds it and
 * finish() writes the result. algorithm_ picks the same union member in all three, so it must not
 * change during the object's life.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <new>

#include "rsync/base/digest.h"

namespace rsync {

namespace {

// The low-level contexts: plain structures, no allocation (EVP allocates).
union Context {
  MD4_CTX md4;
  MD5_CTX md5;
  SHA_CTX sha1;
  SHA256_CTX sha256;
  SHA512_CTX sha512;
};

// The bytes were declared as unsigned char, so launder is needed to reach the Context that
// placement new created there.
Context& contextIn(unsigned char* state) { return *std::launder(reinterpret_cast<Context*>(state)); }

}  // namespace

Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm) {
  // A context that outgrew the buffer or its alignment stops the build here instead of overwriting
  // algorithm_.
  static_assert(sizeof(Context) <= kStateSize && alignof(Context) <= 16, "Digest::state_ too small");
  Context* context = new (state_) Context;
  switch (algorithm_) {
    case DigestAlgorithm::kMd4:
      MD4_Init(&context->md4);
      break;
    case DigestAlgorithm::kMd5:
      MD5_Init(&context->md5);
      break;
    case DigestAlgorithm::kSha1:
      SHA1_Init(&context->sha1);
      break;
    case DigestAlgorithm::kSha256:
      SHA256_Init(&context->sha256);
      break;
    case DigestAlgorithm::kSha512:
      SHA512_Init(&context->sha512);
      break;
  }
}

// The contexts own no memory or handles, so there is nothing to release, even when finish() was
// never called.
Digest::~Digest() = default;

void Digest::update(const void* data, size_t length) {
  Context& context = contextIn(state_);
  switch (algorithm_) {
    case DigestAlgorithm::kMd4:
      MD4_Update(&context.md4, data, length);
      break;
    case DigestAlgorithm::kMd5:
      MD5_Update(&context.md5, data, length);
      break;
    case DigestAlgorithm::kSha1:
      SHA1_Update(&context.sha1, data, length);
      break;
    case DigestAlgorithm::kSha256:
      SHA256_Update(&context.sha256, data, length);
      break;
    case DigestAlgorithm::kSha512:
      SHA512_Update(&context.sha512, data, length);
      break;
  }
}

void Digest::finish(uint8_t* out) {
  Context& context = contextIn(state_);
  switch (algorithm_) {
    case DigestAlgorithm::kMd4:
      MD4_Final(out, &context.md4);
      break;
    case DigestAlgorithm::kMd5:
      MD5_Final(out, &context.md5);
      break;
    case DigestAlgorithm::kSha1:
      SHA1_Final(out, &context.sha1);
      break;
    case DigestAlgorithm::kSha256:
      SHA256_Final(out, &context.sha256);
      break;
    case DigestAlgorithm::kSha512:
      SHA512_Final(out, &context.sha512);
      break;
  }
}

}  // namespace rsync
