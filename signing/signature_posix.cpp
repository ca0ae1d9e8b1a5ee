/*
 * Checks an ECDSA signature with OpenSSL 3's provider interface. The raw point becomes an
 * EVP_PKEY, the raw r||s becomes DER, and both go to a digest-verify call that hashes the message
 * itself. Failures along the way end in false, and the public function clears the error queue on
 * the way out.
 */
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "signing/signature.h"

namespace signing {

namespace {

// A deleter without state, made from the library's own free function, so that each early return
// below releases what was created so far.
template <auto release>
struct Releaser {
  template <typename T>
  void operator()(T* p) const {
    release(p);
  }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, Releaser<EVP_PKEY_CTX_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, Releaser<EVP_MD_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Releaser<ECDSA_SIG_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Releaser<OSSL_PARAM_free>>;
using BuilderPtr = std::unique_ptr<OSSL_PARAM_BLD, Releaser<OSSL_PARAM_BLD_free>>;

KeyPtr importKey(const PublicKey& point) {
  BuilderPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return nullptr;
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  ContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  // Refuses a point that is not on the curve.
  if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return KeyPtr(key);
}

// OpenSSL takes the signature as DER; a malformed r||s gives an empty one.
std::basic_string<unsigned char> toDer(std::string_view signature) {
  // Reads 64 bytes unconditionally; verify checks the length before calling.
  auto bytes = reinterpret_cast<const unsigned char*>(signature.data());
  SigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  // On success sig takes ownership of r and s, so only the failure path frees them. BN_free
  // accepts null.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // The first call only measures. The length varies with the values: an integer whose top bit is
  // set gains a leading zero byte in DER.
  int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) return {};
  std::basic_string<unsigned char> der(static_cast<size_t>(length), 0);
  unsigned char* out = der.data();
  // The encoder advances the pointer it is given, hence the separate out.
  if (i2d_ECDSA_SIG(sig.get(), &out) != length) return {};
  return der;
}

bool verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != kSignatureLength) return false;
  KeyPtr pkey = importKey(key);
  std::basic_string<unsigned char> der = toDer(signature);
  DigestContextPtr context(EVP_MD_CTX_new());
  if (!pkey || der.empty() || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
  // 1 alone means a match; a mismatch is 0 and other errors may be negative, which would count as
  // true in a plain test.
  return EVP_DigestVerify(context.get(), der.data(), der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

bool verifySignature(const PublicKey& key, std::string_view message, std::string_view signature) {
  bool good = verify(key, message, signature);
  // A refusal leaves its reasons queued in the thread; nobody reads them.
  ERR_clear_error();
  return good;
}

}  // namespace signing
