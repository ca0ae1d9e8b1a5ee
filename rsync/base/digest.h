// MD4, MD5, SHA-1, SHA-256 and SHA-512 from the platform's crypto library (OpenSSL on
// Linux, CNG on Win32). Block checksums make one digest per block, so a
// digest lives on the stack without allocating on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rsync {

enum class DigestAlgorithm { kMd4, kMd5, kSha1, kSha256, kSha512 };

// MD4 and MD5.
constexpr size_t kDigestLength = 16;
constexpr size_t kSha1Length = 20;
constexpr size_t kSha256Length = 32;
constexpr size_t kSha512Length = 64;
// The largest of them.
constexpr size_t kMaxDigestLength = kSha512Length;

// How many bytes finish writes for algorithm.
constexpr size_t digestLength(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kSha1:
      return kSha1Length;
    case DigestAlgorithm::kSha256:
      return kSha256Length;
    case DigestAlgorithm::kSha512:
      return kSha512Length;
    default:
      return kDigestLength;
  }
}

class Digest {
 public:
  // On Win32 a system without the algorithm is a fatal record "RSYNC_DIGEST".
  explicit Digest(DigestAlgorithm algorithm);
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest();

  // Never raises, so a helper thread may call it.
  void update(const void* data, size_t length);
  // Once, after the last update: digestLength(algorithm) bytes. On Win32 a failure of the system's hash (in finish or
  // in an earlier update) is a fatal record "RSYNC_DIGEST".
  void finish(uint8_t* out);

 private:
  // The platform's context, placed here by the platform file.
  static constexpr size_t kStateSize = 256;
  alignas(16) unsigned char state_[kStateSize];
  DigestAlgorithm algorithm_;
};

}  // namespace rsync
