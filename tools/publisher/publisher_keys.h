// The publisher's signing key: ECDSA P-256 through OpenSSL. Failures raise
// std::runtime_error with a message for the publisher.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "signing/signature.h"

namespace publisher {

class SigningKey {
 public:
  // A fresh key.
  static SigningKey generate();
  // The PEM file at path. Refuses a file that anyone but its owner may
  // read, and a key that is not P-256.
  static SigningKey load(const std::string& path);

  // PKCS#8 PEM, unencrypted.
  std::string privatePem() const;
  signing::PublicKey publicKey() const;
  // The raw r||s signature of message's SHA-256.
  std::string sign(std::string_view message) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  explicit SigningKey(EVP_PKEY* key) : key_(key) {}
  std::unique_ptr<EVP_PKEY, Free> key_;
};

// The public key file that keygen writes: the key's 130 hex digits, then
// a line break (or none).
signing::PublicKey readPublicKeyFile(const std::string& path);

}  // namespace publisher
