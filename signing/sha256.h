// SHA-256 from the platform's crypto library (OpenSSL on Linux, CNG on
// Win32), through the library's digest. The launcher makes one per received
// file: creating one is cheap (no allocation on Linux, one system hash
// object on Win32).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rsync/base/digest.h"

namespace signing {

constexpr size_t kSha256Length = rsync::kSha256Length;

class Sha256 {
 public:
  // On Win32 a system without SHA-256 is a fatal record "RSYNC_DIGEST".
  Sha256() : digest_(rsync::DigestAlgorithm::kSha256) {}
  // Never raises, so a helper thread may call it.
  void update(const void* data, size_t length) { digest_.update(data, length); }
  // Once, after the last update. On Win32 a failure of the system's hash
  // (here or in an earlier update) is a fatal record "RSYNC_DIGEST".
  void finish(uint8_t out[kSha256Length]) { digest_.finish(out); }

 private:
  rsync::Digest digest_;
};

}  // namespace signing
