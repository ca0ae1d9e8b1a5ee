// SHA-256 from the platform's crypto library (OpenSSL on Linux, CNG on
// Win32). The launcher makes one per received file: creating one is cheap
// (no allocation on Linux, one system hash object on Win32).
#pragma once

#include <cstddef>
#include <cstdint>

namespace signing {

constexpr size_t kSha256Length = 32;

class Sha256 {
 public:
  // On Win32 a system without SHA-256 is a fatal record "SIGNING_SHA256".
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  // Never raises, so a helper thread may call it.
  void update(const void* data, size_t length);
  // Once, after the last update. On Win32 a failure of the system's hash
  // (here or in an earlier update) is a fatal record "SIGNING_SHA256".
  void finish(uint8_t out[kSha256Length]);

 private:
  // The platform's context, placed here by the platform file.
  static constexpr size_t kStateSize = 128;
  alignas(16) unsigned char state_[kStateSize];
};

}  // namespace signing
