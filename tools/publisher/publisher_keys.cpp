/*
 * Makes, loads and uses an ECDSA P-256 key, and converts between OpenSSL's forms and the
 * fixed-length ones of the signing code. A SigningKey comes from generate or from load, which
 * checks the file's permissions and the curve; the other methods rely on that curve for their
 * 32-byte numbers. OpenSSL objects are held by unique_ptr, so the exceptions raised on failure
 * release them.
 */
#include "publisher_keys.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "file_io.h"

namespace publisher {

namespace {

// Reports the oldest queued error and empties the queue, so that a later failure does not show a
// stale reason. With nothing queued the text is "unknown error".
[[noreturn]] void failWithOpenSsl(const std::string& what) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(what + ": " + reason);
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct SigFree {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};

std::string readPrivateFile(const std::string& path) {
  // A path whose last part is a symbolic link is refused. The checks below use the open
  // descriptor, so the file checked is the file read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    throw std::runtime_error(path + ": not a regular file");
  }
  // Whoever can read the key can sign a module that every launcher takes.
  if ((info.st_mode & 077) != 0) {
    close(fd);
    char mode[8];
    // The mask 077 covers group and others: 0600 gives 0 and passes, 0640 gives 040 and is
    // refused, shown as "0640".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw std::runtime_error("private key " + path + " is open to other users (mode " + mode +
                             "); make it private with: chmod 600 " + path);
  }
  std::string text;
  char buffer[4096];
  // The size test in the loop keeps the text to about 1 MiB, which also lets load cast the length
  // to int.
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 1024 * 1024) text.append(buffer, got);
  // Taken before close, which may change errno.
  int readError = got < 0 ? errno : 0;
  close(fd);
  if (readError != 0) throw std::runtime_error(path + ": " + std::strerror(readError));
  return text;
}

}  // namespace

SigningKey SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) failWithOpenSsl("cannot generate a P-256 key");
  return SigningKey(key);
}

SigningKey SigningKey::load(const std::string& path) {
  std::string pem = readPrivateFile(path);
  // The BIO reads pem in place without a copy, so pem must outlive it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (raw == nullptr) failWithOpenSsl(path + ": not a PEM private key");
  // Owns the key from here on, so the exception below frees it; raw is then only borrowed.
  SigningKey key(raw);
  // OpenSSL reports the P-256 group as "prime256v1". An RSA key fails the first test, a key on
  // another curve the last.
  char group[64] = "";
  if (!EVP_PKEY_is_a(raw, "EC") ||
      EVP_PKEY_get_utf8_string_param(raw, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1 ||
      std::strcmp(group, "prime256v1") != 0) {
    throw std::runtime_error(path + ": not an ECDSA P-256 key");
  }
  return key;
}

std::string SigningKey::privatePem() const {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The PKCS#8 form.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    failWithOpenSsl("cannot write the private key");
  }
  // data points into the BIO's own memory, so the text is copied out before the BIO is freed.
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

signing::PublicKey SigningKey::publicKey() const {
  // The uncompressed point: the byte 0x04, then x and y of 32 bytes each, 65 in all. A compressed
  // point would be shorter and fails the length test.
  signing::PublicKey point{};
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) != 1 ||
      length != point.size() || point[0] != 0x04) {
    failWithOpenSsl("cannot read the public key");
  }
  return point;
}

std::string SigningKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  // The call without an output buffer only asks for the largest size a signature can take. The
  // second call sets length to the real size, which may be smaller because DER lengths vary.
  size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, nullptr, 0) != 1) {
    failWithOpenSsl("cannot sign");
  }
  std::basic_string<unsigned char> der(length, 0);
  if (EVP_DigestSign(context.get(), der.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    failWithOpenSsl("cannot sign");
  }
  // d2i_ECDSA_SIG moves the pointer it is given, hence a separate variable.
  const unsigned char* in = der.data();
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length)));
  if (!sig) failWithOpenSsl("cannot read the signature");
  // r goes into bytes 0 to 31 and s into 32 to 63. Each is padded with zeros on the left: DER
  // drops leading zeros, so an r of 31 bytes gets one 00 in front. Without the padding s would
  // start at the wrong place.
  unsigned char raw[signing::kSignatureLength];
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + 32, 32) != 32) {
    failWithOpenSsl("cannot read the signature");
  }
  // The length is given because the raw bytes may contain zeros.
  return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}

signing::PublicKey readPublicKeyFile(const std::string& path) {
  // A key with a line break, or one from Windows.
  constexpr size_t kMaxBytes = 2 * signing::kPublicKeyLength + 2;
  std::optional<std::string> text = readSmallFile(path, kMaxBytes);
  if (!text) throw std::runtime_error(path + ": no such file");
  std::string_view hex = *text;
  // The line feed goes first, since "\r\n" ends with it. At most one of each is removed; further
  // blank space is left for parsePublicKey to judge.
  if (hex.ends_with("\n")) hex.remove_suffix(1);
  if (hex.ends_with("\r")) hex.remove_suffix(1);
  signing::PublicKey key;
  if (!signing::parsePublicKey(hex, key)) {
    throw std::runtime_error(path + ": not a public key (the 130 hex digits that keygen writes)");
  }
  return key;
}

}  // namespace publisher
