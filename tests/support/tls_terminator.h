// A TLS terminator (stunnel, Debian's stunnel4) in front of a test daemon,
// as a studio puts one in front of its daemons, with a CA and a server
// certificate that the test makes with the OpenSSL command line. Linux
// only; under Wine the daemon broker starts it on the Linux side.
#pragma once

#include <cstdint>
#include <string>

namespace testing_util {

// The server certificate the terminator presents. All but kSelfSigned are
// signed by the test's CA (folder/ca.pem).
enum class TestCertificate {
  kGood,        // names localhost and 127.0.0.1
  kOtherName,   // names other.example only
  kExpired,     // names localhost, expired a day ago
  kSelfSigned,  // names localhost, signed by its own key
};

// Makes the test's CA (folder/ca.pem) and a server certificate signed by
// it (folder/server.pem, folder/server.key; kSelfSigned signs its own) in
// folder, created if missing;
// false when the OpenSSL command line failed. Linux only.
bool makeTestCertificates(const std::string& folder, TestCertificate certificate);

// The TLS versions the terminator speaks.
enum class TlsVersions {
  // The studios' configuration (scripts/make-stunnel-config.sh).
  kStudio,
  // TLS 1.1 at most, as an old server: an RSA key whose key exchange is
  // unsigned, so that a client that allows 1.1 does connect.
  kUpToTls11,
};

// Makes the certificates in folder (created if missing), starts stunnel
// accepting TLS on a free loopback port and passing to
// 127.0.0.1:targetPort; its pid (the port in tlsPort), or -1.
intptr_t launchTlsTerminator(const std::string& folder, int targetPort, TestCertificate certificate, int& tlsPort,
                             TlsVersions versions = TlsVersions::kStudio);
void stopTlsTerminator(intptr_t pid);

bool tlsTerminatorAvailable();

}  // namespace testing_util
