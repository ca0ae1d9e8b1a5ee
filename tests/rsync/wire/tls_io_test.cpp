// TLS to the real daemon behind a real TLS terminator (stunnel), with a CA
// and certificates the test makes: downloads, and each way a certificate
// can be wrong.
#include "rsync/wire/tls_io.h"

#include <gtest/gtest.h>

#include <memory>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/tls_failures.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"
#include "tests/support/throttled_proxy.h"

using testing_util::RsyncDaemon;
using testing_util::ScopedTempDir;
using testing_util::TestCertificate;

namespace {

void requireTerminator() {
#ifndef _WIN32
  if (!testing_util::tlsTerminatorAvailable()) {
    // Where REQUIRE_RSYNC_DAEMON is set, a missing tool counts as a failure, so a machine meant to
    // run these tests cannot pass by skipping them.
    if (std::getenv("REQUIRE_RSYNC_DAEMON") != nullptr) FAIL() << "stunnel4 or openssl missing";
    GTEST_SKIP() << "stunnel4 is not installed";
  }
#endif
}

// A daemon serving the sample module behind a TLS terminator, with the one TCP socket that its
// transports use. Each transport from connect() points at that socket, so this object must outlive
// it, and one transport must be closed before the next is put to use.
class TlsDaemon {
 public:
  explicit TlsDaemon(TestCertificate certificate, int protocol = 0) : daemon(protocol) {
    testing_util::populateSampleModule(daemon.module());
    daemon.tls = certificate;
    // The certificate has to be in place before the start. The result is kept in a field because
    // the ASSERT macros cannot be used in a constructor; each test checks it instead.
    started = daemon.start();
  }
  // A TLS transport to the terminator, or to port instead (a proxy in
  // front of it).
  std::unique_ptr<rsync::TlsIO> connect(const std::string& hostName, const std::string& caPem, int port = 0) {
    testing_util::connectTo(daemon, socket);
    // A port of 0 stands for the terminator; any other value replaces it.
    socket.port = port != 0 ? port : daemon.tlsPort();
    return std::make_unique<rsync::TlsIO>(&socket, rsync::TlsSettings{hostName, caPem});
  }

  RsyncDaemon daemon;
  bool started = false;
  rsync::SocketIO socket;
};

// The download's fatal record, or an empty code when it succeeded.
rsync::Exception downloadInto(rsync::IO* transport, const std::string& folder) {
  rsync::Client client(transport, testing_util::clientOptions());
  try {
    client.download(folder);
  } catch (const rsync::Exception& e) {
    return e;
  }
  // The empty code marks success, so callers compare the code with "" or with the failure they
  // expect.
  return rsync::Exception{"", 0, ""};
}

}  // namespace

class TlsDownloadTest : public ::testing::TestWithParam<int> {};

TEST_P(TlsDownloadTest, AFreshFolderBecomesTheModuleAndASecondRunChangesNothing) {
  REQUIRE_DAEMON();
  requireTerminator();
  testing_util::CapturedLog log;
  TlsDaemon server(TestCertificate::kGood, GetParam());
  ASSERT_TRUE(server.started);
  ScopedTempDir local;
  std::unique_ptr<rsync::TlsIO> tls = server.connect("localhost", server.daemon.caPem());
  rsync::Client client(tls.get(), testing_util::clientOptions());
  client.download(local.path());
  EXPECT_EQ(testing_util::describeTree(local.path(), {".morvenly"}),
            testing_util::describeTree(server.daemon.module()));
  // The sample module brings 10 updated paths into an empty folder.
  EXPECT_EQ(client.report().updatedPaths.size(), 10u);
  // Ciphertext: a little more than the content.
  EXPECT_GT(server.socket.bytesReceived, 3 * 1024 * 1024 + 300000);

  // The same client and transport are used again, so this also shows that a transport can open a
  // second session after its first.
  client.download(local.path());
  EXPECT_EQ(client.report().updatedPaths.size(), 0u);
  // The second session still exchanges its handshake and protocol data, so this figure cannot be
  // the socket's traffic.
  EXPECT_EQ(client.report().receivedBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TlsDownloadTest, ::testing::Values(29, 30),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "Protocol" + std::to_string(param_info.param);
                         });

// Records cut anywhere by a slow line, and a line cut in the middle.
TEST(TlsIOTest, RecordsThatArriveInPiecesAreReadWholeAndACutLineIsALostConnection) {
  REQUIRE_DAEMON();
  requireTerminator();
  testing_util::CapturedLog log;
  TlsDaemon server(TestCertificate::kGood);
  ASSERT_TRUE(server.started);
  {
    testing_util::ThrottledProxy slow(server.daemon.tlsPort(), 4 * 1024 * 1024);
    ScopedTempDir local;
    std::unique_ptr<rsync::TlsIO> tls = server.connect("localhost", server.daemon.caPem(), slow.port());
    EXPECT_STREQ(downloadInto(tls.get(), local.path()).code, "");
    EXPECT_EQ(testing_util::readFile(local / "data/large.bin"),
              testing_util::readFile(server.daemon.module() + "/data/large.bin"));
    // The socket belongs to server and outlives this block, so the connection is closed before the
    // next block uses it again.
    tls->close();
  }
  {
    // The third argument cuts the line after 1 MiB. The module holds more than 3 MiB, so the cut
    // falls inside the transfer.
    testing_util::ThrottledProxy cut(server.daemon.tlsPort(), 64 * 1024 * 1024, 1024 * 1024);
    ScopedTempDir local;
    std::unique_ptr<rsync::TlsIO> tls = server.connect("localhost", server.daemon.caPem(), cut.port());
    rsync::Exception failure = downloadInto(tls.get(), local.path());
    // A line lost after the handshake is reported as a socket failure, not as RSYNC_TLS.
    EXPECT_STREQ(failure.code, "RSYNC_SOCKET") << failure.message;
    tls->close();
  }
}

// One certificate setup and its outcome. name becomes the test's suffix, and trustTestCa decides
// whether the client is given the CA that the test made.
struct CertificateCase {
  const char* name;
  TestCertificate certificate;
  const char* hostName;
  bool trustTestCa;
  // A function and not a text, because the message includes the host name.
  std::string (*expected)(const std::string& host);  // nullptr: the connection opens
};

class TlsCertificateTest : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(TlsCertificateTest, OnlyACertificateOfATrustedCaForTheHostOpensTheConnection) {
  REQUIRE_DAEMON();
  requireTerminator();
  testing_util::CapturedLog log;
  const CertificateCase& c = GetParam();
  TlsDaemon server(c.certificate);
  ASSERT_TRUE(server.started);
  std::unique_ptr<rsync::TlsIO> tls = server.connect(c.hostName, c.trustTestCa ? server.daemon.caPem() : "");
  try {
    tls->connect(nullptr, nullptr);
    EXPECT_EQ(c.expected, nullptr) << "the connection opened";
    // The daemon's greeting comes through.
    std::string greeting;
    uint8_t byte = 0;
    // "@RSYNCD: " is nine characters long. They are taken one at a time, and a read that gives
    // nothing leads to a wait of up to 100 ms instead of a busy loop.
    while (greeting.size() < 9) {
      if (tls->read(&byte, 1) == 1) {
        greeting += static_cast<char>(byte);
      } else {
        tls->waitReadable(100);
      }
    }
    EXPECT_EQ(greeting, "@RSYNCD: ");
  } catch (const rsync::Exception& e) {
    // This has to be an ASSERT: the last check calls through the pointer, which is null for the
    // cases that should connect.
    ASSERT_NE(c.expected, nullptr) << e.message;
    EXPECT_STREQ(e.code, "RSYNC_TLS");
    EXPECT_EQ(e.message, c.expected(c.hostName));
  }
}

// Each failing row differs from a working one in a single respect. UnknownCa offers the same
// certificate and host as ByName and only withholds the CA; SelfSigned, OtherHostName and Expired
// keep the CA and change only the certificate.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsCertificateTest,
    ::testing::Values(
        CertificateCase{"ByName", TestCertificate::kGood, "localhost", true, nullptr},
        CertificateCase{"ByAddress", TestCertificate::kGood, "127.0.0.1", true, nullptr},
        CertificateCase{"UnknownCa", TestCertificate::kGood, "localhost", false, rsync::tls_failure::untrusted},
        CertificateCase{"SelfSigned", TestCertificate::kSelfSigned, "localhost", true, rsync::tls_failure::untrusted},
        CertificateCase{"OtherHostName", TestCertificate::kOtherName, "localhost", true, rsync::tls_failure::wrongName},
        CertificateCase{"Expired", TestCertificate::kExpired, "localhost", true, rsync::tls_failure::outOfDate}),
    [](const ::testing::TestParamInfo<CertificateCase>& param_info) { return std::string(param_info.param.name); });

// An rsyncs:// entry that names a plain daemon: its greeting is no TLS.
TEST(TlsIOTest, APlainDaemonIsAFailedHandshakeNotAHang) {
  REQUIRE_DAEMON();
  requireTerminator();
  testing_util::CapturedLog log;
  TlsDaemon server(TestCertificate::kGood);
  ASSERT_TRUE(server.started);
  // The daemon's plain port is passed on purpose, so the client's handshake reaches the daemon
  // directly and not the terminator.
  std::unique_ptr<rsync::TlsIO> tls = server.connect("localhost", server.daemon.caPem(), server.daemon.port());
  try {
    tls->connect(nullptr, nullptr);
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_TLS");
    // rfind with position 0 matches only at the start. The rest of the message holds the detail,
    // which is not compared here.
    EXPECT_EQ(e.message.rfind("A conexão segura com 'localhost' falhou (", 0), 0u) << e.message;
  }
}

// A server that speaks nothing newer than TLS 1.1 is refused in the
// handshake, even with a certificate the launcher trusts.
TEST(TlsIOTest, ATerminatorThatSpeaksNoNewerThanTls11IsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "the terminator's versions are set only for the Linux side's own OpenSSL client";
#endif
  REQUIRE_DAEMON();
  requireTerminator();
  testing_util::CapturedLog log;
  // TlsDaemon starts its daemon in the constructor, which would be too early to limit the
  // versions, so the parts are put together by hand here.
  testing_util::RsyncDaemon daemon;
  testing_util::populateSampleModule(daemon.module());
  daemon.tls = TestCertificate::kGood;
  daemon.tlsVersions = testing_util::TlsVersions::kUpToTls11;
  ASSERT_TRUE(daemon.start());
  rsync::SocketIO socket;
  testing_util::connectTo(daemon, socket);
  socket.port = daemon.tlsPort();
  // The name matches and the CA is handed over, which leaves the protocol version as the only
  // reason to refuse.
  rsync::TlsIO tls(&socket, rsync::TlsSettings{"localhost", daemon.caPem()});
  try {
    tls.connect(nullptr, nullptr);
    FAIL() << "the connection opened over TLS 1.1";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_TLS");
    // OpenSSL's own words name the cause.
    EXPECT_EQ(e.message.rfind("A conexão segura com 'localhost' falhou (", 0), 0u) << e.message;
    EXPECT_NE(e.message.find("protocol version"), std::string::npos) << e.message;
  }
}

// Needs neither the daemon nor the terminator, so it also runs where those are not installed.
TEST(TlsIOTest, AnExtraCaThatIsNotPemIsSaidSo) {
  rsync::SocketIO socket;
  socket.host = "127.0.0.1";
  // With nothing listening here, a connection attempt would end in SOCKET_CONNECT; getting
  // RSYNC_TLS instead proves that the CA text is checked first.
  socket.port = RsyncDaemon::freePort();
  testing_util::CapturedLog log;
  rsync::TlsIO tls(&socket, rsync::TlsSettings{"localhost", "not a certificate"});
  try {
    tls.connect(nullptr, nullptr);
    FAIL();
  } catch (const rsync::Exception& e) {
    // Said before any connection is tried (nothing listens on the port).
    EXPECT_STREQ(e.code, "RSYNC_TLS");
    EXPECT_EQ(e.message.rfind("O certificado de autoridade configurado (tls_ca)", 0), 0u) << e.message;
  }
}
