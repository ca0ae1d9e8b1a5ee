#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>
#include <openssl/md5.h>

#include <new>

#include "rsync/base/digest.h"

namespace rsync {

namespace {

// The low-level contexts: plain structures, no allocation (EVP allocates).
union Context {
  MD4_CTX md4;
  MD5_CTX md5;
};

Context& contextIn(unsigned char* state) { return *std::launder(reinterpret_cast<Context*>(state)); }

}  // namespace

Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm) {
  static_assert(sizeof(Context) <= kStateSize && alignof(Context) <= 16, "Digest::state_ too small");
  Context* context = new (state_) Context;
  if (algorithm_ == DigestAlgorithm::kMd5) {
    MD5_Init(&context->md5);
  } else {
    MD4_Init(&context->md4);
  }
}

Digest::~Digest() = default;

void Digest::update(const void* data, size_t length) {
  Context& context = contextIn(state_);
  if (algorithm_ == DigestAlgorithm::kMd5) {
    MD5_Update(&context.md5, data, length);
  } else {
    MD4_Update(&context.md4, data, length);
  }
}

void Digest::finish(uint8_t out[kDigestLength]) {
  Context& context = contextIn(state_);
  if (algorithm_ == DigestAlgorithm::kMd5) {
    MD5_Final(out, &context.md5);
  } else {
    MD4_Final(out, &context.md4);
  }
}

}  // namespace rsync
