// TLS to a daemon behind a TLS terminator (rsyncs://), as a transport that
// wraps another one (the TCP socket, or a socket through a proxy's tunnel).
// The daemon speaks inside it exactly as over plain TCP.
//
// Contract, as every IO: read and write never block; all waiting is in the
// wait operations, in the stream's short slices.
// - connect: the extra CA is read first (text that holds no PEM
//   certificate is a fatal "RSYNC_TLS" before the network is tried); then
//   the inner connect, then the handshake, waiting in slices of
//   at most 100 ms with the cancel flag looked at between them, for at most
//   kConnectTimeoutMs. The certificate must chain to the system's trust
//   store or to the extra CA (PEM) and name the host; any failure is a
//   fatal record "RSYNC_TLS" with a plain message (the next server is
//   tried).
// - read: decrypted bytes already held first; 0 when a record is still
//   incomplete.
// - waitReadable: true at once while decrypted bytes are held; ciphertext
//   pushed out first, so nothing the caller wrote waits behind a read.
// - A close_notify from the server reads as a closed socket ("RSYNC_SOCKET").
// - write: the plaintext bytes taken (their record queued); queued records
//   go out as the inner transport takes them.
// Pacing (bwlimit) wraps this transport, as it wraps the plain one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rsync/wire/io.h"

namespace rsync {

struct TlsSettings {
  // The name the certificate must carry (a DNS name or an IP address).
  std::string hostName;
  // A private CA in PEM, trusted besides the system's store; empty: none.
  std::string extraCaPem;
};

class TlsIO : public IO {
 public:
  // inner stays the caller's and must outlive this object.
  TlsIO(IO* inner, TlsSettings settings);
  ~TlsIO() override;
  TlsIO(const TlsIO&) = delete;
  TlsIO& operator=(const TlsIO&) = delete;

  void connect(const char* command, int32_t* protocolVersion) override;
  void close() override;
  void getCredentials(std::string& user, std::string& password, std::string& module) override {
    inner_->getCredentials(user, password, module);
  }
  int32_t read(uint8_t* buffer, int32_t size) override;
  int32_t write(const uint8_t* data, int32_t size) override;
  void onIdle() override { inner_->onIdle(); }
  bool keepWaiting() override { return inner_->keepWaiting(); }
  bool waitReadable(int32_t milliseconds) override;
  bool waitWritable(int32_t milliseconds) override;
  bool waitReadableOrWritable(int32_t milliseconds) override;

 private:
  // The platform's session: OpenSSL on Linux, Schannel on Windows.
  struct Session;
  IO* inner_;
  TlsSettings settings_;
  std::unique_ptr<Session> session_;
};

}  // namespace rsync
