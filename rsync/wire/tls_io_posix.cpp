// TLS with OpenSSL over memory buffers: OpenSSL never touches the socket, so
// the inner transport keeps its non-blocking reads and writes, its waits
// and its counters, and a proxy's tunnel or pacing fit as they are.
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/wire/socket_failures.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/tls_failures.h"
#include "rsync/wire/tls_io.h"

namespace rsync {

namespace {

using SteadyClock = std::chrono::steady_clock;

const int32_t kWaitSliceMs = 100;
// Ciphertext taken from the inner transport at a time: a few records.
const int32_t kCipherChunk = 65536;
// A plaintext record at most.
const int32_t kRecordPlaintext = 16384;

// The launcher carries its own OpenSSL, whose built-in store paths are the
// build machine's, and whose default lookup reads a whole folder of
// certificates at every connection (50 ms here). The system's store is
// found here instead: a folder hashed by subject, looked up lazily, where
// the system keeps one (Debian, Ubuntu, Arch, openSUSE, Alpine); else the
// first bundle file found, read whole (Fedora, RHEL).
const char kHashedFolder[] = "/etc/ssl/certs";
const char* const kBundleFiles[] = {
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // newer Fedora
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian-like without hashes
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, macOS-like
};

// Whether folder holds the "<8 hex digits>.0" links of a hashed store.
bool holdsHashedCertificates(const char* folder) {
  DIR* listing = ::opendir(folder);
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name.size() == 10 && name.ends_with(".0") &&
        name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

void useSystemTrust(SSL_CTX* context) {
  if (holdsHashedCertificates(kHashedFolder)) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(context), X509_LOOKUP_hash_dir());
    if (lookup != nullptr) X509_LOOKUP_add_dir(lookup, kHashedFolder, X509_FILETYPE_PEM);
    return;
  }
  for (const char* file : kBundleFiles) {
    if (::access(file, R_OK) == 0 && SSL_CTX_load_verify_locations(context, file, nullptr) == 1) return;
  }
}

// OpenSSL's own words for the last failure, or a fallback.
std::string openSslErrorText() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "erro desconhecido";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool isIpAddress(const std::string& host) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
  ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

}  // namespace

struct TlsIO::Session {
  explicit Session(IO* innerIO) : inner(innerIO), chunk(kCipherChunk) {}
  ~Session() {
    SSL_free(ssl);
    SSL_CTX_free(context);
  }

  // Moves what OpenSSL wrote into the pending ciphertext.
  void takeCiphertext();
  // Pushes pending ciphertext to the inner transport; true while some is
  // left.
  bool pushPending();
  // Reads what the inner transport has into OpenSSL; false when nothing.
  bool feedCiphertext();
  // Decrypted bytes, or ciphertext not yet looked at, are held.
  bool holdsReadable() const;
  void handshake(const std::string& host);

  IO* inner;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  BIO* fromServer = nullptr;  // owned by ssl
  BIO* toServer = nullptr;    // owned by ssl
  // Ciphertext made and not yet taken by the inner transport.
  std::vector<uint8_t> pending;
  size_t pendingStart = 0;
  // The ciphertext held was looked at and makes no whole record.
  bool starved = false;
  std::vector<uint8_t> chunk;
};

TlsIO::TlsIO(IO* inner, TlsSettings settings) : inner_(inner), settings_(std::move(settings)) {}

TlsIO::~TlsIO() = default;

namespace {

// What OpenSSL's check of the certificate said, in the player's words.
[[noreturn]] void raiseVerifyFailure(long result, const std::string& host) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      raiseFatal("RSYNC_TLS", tls_failure::wrongName(host));
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      raiseFatal("RSYNC_TLS", tls_failure::outOfDate(host));
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      raiseFatal("RSYNC_TLS", tls_failure::untrusted(host));
    default:
      raiseFatal("RSYNC_TLS", tls_failure::handshakeFailed(host, X509_verify_cert_error_string(result)));
  }
}

void addExtraCa(SSL_CTX* context, const std::string& pem) {
  BIO* source = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(source, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  BIO_free(source);
  ERR_clear_error();
  if (added == 0) raiseFatal("RSYNC_TLS", tls_failure::badExtraCa("nenhum certificado PEM no arquivo"));
}

}  // namespace

void TlsIO::connect(const char* command, int32_t* protocolVersion) {
  close();
  // The settings are checked before the network is tried.
  session_ = std::make_unique<Session>(inner_);
  Session& s = *session_;
  // The player's openssl.cnf is written for the system's OpenSSL, not for
  // the one the launcher carries: it is not read.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  s.context = SSL_CTX_new(TLS_client_method());
  if (s.context == nullptr)
    raiseFatal("RSYNC_TLS", tls_failure::handshakeFailed(settings_.hostName, openSslErrorText()));
  SSL_CTX_set_min_proto_version(s.context, TLS1_2_VERSION);
  useSystemTrust(s.context);
  ERR_clear_error();
  if (!settings_.extraCaPem.empty()) addExtraCa(s.context, settings_.extraCaPem);

  s.ssl = SSL_new(s.context);
  s.fromServer = BIO_new(BIO_s_mem());
  s.toServer = BIO_new(BIO_s_mem());
  SSL_set_bio(s.ssl, s.fromServer, s.toServer);
  SSL_set_verify(s.ssl, SSL_VERIFY_PEER, nullptr);
  const std::string& host = settings_.hostName;
  if (isIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(s.ssl, host.c_str());
    SSL_set1_host(s.ssl, host.c_str());
  }
  SSL_set_connect_state(s.ssl);
  inner_->connect(command, protocolVersion);
  s.handshake(settings_.hostName);
}

void TlsIO::Session::handshake(const std::string& host) {
  SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  for (;;) {
    int result = SSL_do_handshake(ssl);
    takeCiphertext();
    if (result == 1) break;
    int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      long verified = SSL_get_verify_result(ssl);
      if (verified != X509_V_OK) raiseVerifyFailure(verified, host);
      raiseFatal("RSYNC_TLS", tls_failure::handshakeFailed(host, openSslErrorText()));
    }
    // Our part goes out first, then the server's answer comes in.
    for (;;) {
      if (cancelRequested.load() != 0) raiseCancel();
      if (SteadyClock::now() >= deadline) {
        raiseFatal("RSYNC_TLS", tls_failure::handshakeFailed(host, "tempo esgotado"));
      }
      bool wantsOutput = pushPending();
      if (!wantsOutput && feedCiphertext()) break;
      if (wantsOutput) {
        inner->waitWritable(kWaitSliceMs);
      } else {
        inner->waitReadable(kWaitSliceMs);
      }
    }
  }
}

void TlsIO::Session::takeCiphertext() {
  size_t waiting = BIO_ctrl_pending(toServer);
  if (waiting == 0) return;
  if (pendingStart == pending.size()) {
    pending.clear();
    pendingStart = 0;
  }
  size_t end = pending.size();
  pending.resize(end + waiting);
  BIO_read(toServer, pending.data() + end, static_cast<int>(waiting));
}

bool TlsIO::Session::pushPending() {
  while (pendingStart < pending.size()) {
    int32_t size = static_cast<int32_t>(std::min<size_t>(pending.size() - pendingStart, kCipherChunk));
    int32_t written = inner->write(pending.data() + pendingStart, size);
    if (written == 0) return true;
    pendingStart += static_cast<size_t>(written);
  }
  pending.clear();
  pendingStart = 0;
  return false;
}

bool TlsIO::Session::feedCiphertext() {
  int32_t count = inner->read(chunk.data(), kCipherChunk);
  if (count == 0) return false;
  BIO_write(fromServer, chunk.data(), count);
  starved = false;
  return true;
}

void TlsIO::close() {
  // No close_notify: the session's end is in the protocol itself, and the
  // daemon's side may be gone already (a failed write would be logged as a
  // lost connection after an update that went well).
  session_.reset();
  inner_->close();
}

int32_t TlsIO::read(uint8_t* buffer, int32_t size) {
  Session& s = *session_;
  for (int round = 0; round < 2; ++round) {
    ERR_clear_error();
    int result = SSL_read(s.ssl, buffer, std::min(size, kRecordPlaintext * 4));
    // TLS 1.3 may answer a key update while reading.
    s.takeCiphertext();
    if (result > 0) return result;
    int error = SSL_get_error(s.ssl, result);
    if (error == SSL_ERROR_ZERO_RETURN) socket_failure::raiseClosed();
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      raiseFatal("RSYNC_TLS", tls_failure::handshakeFailed(settings_.hostName, openSslErrorText()));
    }
    s.starved = true;
    s.pushPending();
    if (round == 0 && !s.feedCiphertext()) return 0;
  }
  return 0;
}

int32_t TlsIO::write(const uint8_t* data, int32_t size) {
  Session& s = *session_;
  if (s.pushPending()) return 0;
  ERR_clear_error();
  int result = SSL_write(s.ssl, data, std::min(size, kRecordPlaintext));
  s.takeCiphertext();
  s.pushPending();
  if (result > 0) return result;
  int error = SSL_get_error(s.ssl, result);
  if (error == SSL_ERROR_ZERO_RETURN) socket_failure::raiseClosed();
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
    raiseFatal("RSYNC_TLS", tls_failure::handshakeFailed(settings_.hostName, openSslErrorText()));
  }
  s.feedCiphertext();
  return 0;
}

bool TlsIO::Session::holdsReadable() const {
  return SSL_pending(ssl) > 0 || (!starved && BIO_ctrl_pending(fromServer) > 0);
}

bool TlsIO::waitReadable(int32_t milliseconds) {
  Session& s = *session_;
  if (s.holdsReadable()) return true;
  // Bytes the caller counts as sent must reach the server before we wait
  // for its answer.
  if (s.pushPending()) return inner_->waitReadableOrWritable(milliseconds);
  return inner_->waitReadable(milliseconds);
}

bool TlsIO::waitWritable(int32_t milliseconds) {
  Session& s = *session_;
  if (!s.pushPending()) return true;
  return inner_->waitWritable(milliseconds);
}

bool TlsIO::waitReadableOrWritable(int32_t milliseconds) {
  Session& s = *session_;
  if (s.holdsReadable() || !s.pushPending()) return true;
  return inner_->waitReadableOrWritable(milliseconds);
}

}  // namespace rsync
