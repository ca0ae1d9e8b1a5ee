// Updates from real daemons behind a real TLS terminator ("rsyncs://"
// entries) and through an HTTP CONNECT proxy: a fresh folder and a second
// run, and each certificate or proxy answer that is refused passing the
// update on to the next server.
#include <gtest/gtest.h>

#include <memory>

#include "app/update/update_job.h"
#include "rsync/wire/tls_failures.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_identity.h"
#include "tests/support/test_util.h"

namespace {

using testing_util::RsyncDaemon;
using testing_util::TestCertificate;

using testing_util::ConnectProxy;

std::string tlsAt(int port) { return "rsyncs://localhost:" + std::to_string(port); }
std::string plainAt(int port) { return "localhost:" + std::to_string(port); }

class SecureServersTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    REQUIRE_DAEMON();
#ifndef _WIN32
    if (!testing_util::tlsTerminatorAvailable()) {
      if (std::getenv("REQUIRE_RSYNC_DAEMON") != nullptr) FAIL() << "stunnel4 or openssl missing";
      GTEST_SKIP() << "stunnel4 is not installed";
    }
#endif
    settings = launcher::settingsFor(testing_util::testIdentity());
  }

  std::unique_ptr<RsyncDaemon> startDaemon(TestCertificate certificate) {
    auto daemon = std::make_unique<RsyncDaemon>(GetParam());
    testing_util::populateSampleModule(daemon->module());
    daemon->tls = certificate;
    EXPECT_TRUE(daemon->start());
    return daemon;
  }

  // runUpdate from the first server listed; its failure code, "" on success.
  std::string update(const std::string& hosts) {
    settings.host = hosts;
    result = launcher::UpdateResult();
    launcher::SelfUpdate self;
    try {
      launcher::runUpdate(settings, game.path(), self, progress, result, 0);
      return "";
    } catch (const rsync::Exception& e) {
      return e.code;
    }
  }

  testing_util::CapturedLog log;
  testing_util::ScopedTempDir game;
  launcher::Settings settings;
  launcher::TransferProgress progress;
  launcher::UpdateResult result;
};

}  // namespace

TEST_P(SecureServersTest, AFreshFolderBecomesTheModuleAndASecondRunTransfersNothing) {
  auto daemon = startDaemon(TestCertificate::kGood);
  settings.tlsCaPem = daemon->caPem();
  EXPECT_EQ(update(tlsAt(daemon->tlsPort())), "") << log.joined();
  EXPECT_EQ(testing_util::describeTree(game.path(), {".morvenly"}), testing_util::describeTree(daemon->module()));
  EXPECT_EQ(result.server, tlsAt(daemon->tlsPort()) + " (127.0.0.1)");

  EXPECT_EQ(update(tlsAt(daemon->tlsPort())), "") << log.joined();
  EXPECT_EQ(result.filesUpdated, 0);
  EXPECT_EQ(result.bytesUpdated, 0);
  // The end of a session that went well is not a failure in the log.
  EXPECT_FALSE(log.contains("socket")) << log.joined();
}

TEST_P(SecureServersTest, EachRefusedCertificateSaysWhyAndTheNextServerIsTried) {
  auto expired = startDaemon(TestCertificate::kExpired);
  auto otherName = startDaemon(TestCertificate::kOtherName);
  auto selfSigned = startDaemon(TestCertificate::kSelfSigned);
  auto unknownCa = startDaemon(TestCertificate::kGood);
  auto good = startDaemon(TestCertificate::kGood);
  // The studio's CA file may hold several; the one of unknownCa is not in it.
  settings.tlsCaPem = expired->caPem() + otherName->caPem() + good->caPem();
  std::string hosts = tlsAt(expired->tlsPort()) + ", " + tlsAt(otherName->tlsPort()) + ", " +
                      tlsAt(selfSigned->tlsPort()) + ", " + tlsAt(unknownCa->tlsPort()) + ", " + tlsAt(good->tlsPort());
  EXPECT_EQ(update(hosts), "") << log.joined();
  EXPECT_EQ(result.server, tlsAt(good->tlsPort()) + " (127.0.0.1)");
  EXPECT_EQ(testing_util::describeTree(game.path(), {".morvenly"}), testing_util::describeTree(good->module()));
  EXPECT_TRUE(log.contains(rsync::tls_failure::outOfDate("localhost"))) << log.joined();
  EXPECT_TRUE(log.contains(rsync::tls_failure::wrongName("localhost"))) << log.joined();
  // The self-signed one and the one of another CA.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), rsync::tls_failure::untrusted("localhost")), 2)
      << log.joined();

  // Only refused ones: the update fails with the last one's reason.
  EXPECT_EQ(update(tlsAt(selfSigned->tlsPort())), "RSYNC_TLS");
}

// Through the proxy, plain and with TLS inside the tunnel; the proxy gets
// the name, which it resolves, and the login.
TEST_P(SecureServersTest, ThroughAProxyPlainAndOverTlsAFreshFolderBecomesTheModuleAndASecondRunTransfersNothing) {
  auto daemon = startDaemon(TestCertificate::kGood);
  settings.tlsCaPem = daemon->caPem();
  ConnectProxy proxy(ConnectProxy::Mode::kPass, "ana:p@ss");
  settings.proxy = "ana:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  for (const std::string& server : {plainAt(daemon->port()), tlsAt(daemon->tlsPort())}) {
    SCOPED_TRACE(server);
    testing_util::removeDirectory(game.path());
    testing_util::makeDirectories(game.path());
    EXPECT_EQ(update(server), "") << log.joined();
    EXPECT_EQ(testing_util::describeTree(game.path(), {".morvenly"}), testing_util::describeTree(daemon->module()));
    // Not resolved here: the proxy did.
    EXPECT_EQ(result.server, server);
    EXPECT_EQ(update(server), "") << log.joined();
    EXPECT_EQ(result.filesUpdated, 0);
    EXPECT_EQ(result.bytesUpdated, 0);
  }
  std::vector<ConnectProxy::Request> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, plainAt(daemon->port()));
  EXPECT_EQ(requests[3].target, plainAt(daemon->tlsPort()));
  EXPECT_TRUE(log.contains("Conexões pelo proxy '127.0.0.1:" + std::to_string(proxy.port()) + "'")) << log.joined();
}

TEST_P(SecureServersTest, AProxyThatRefusesOrAnswersGarbageSaysSoAndTheNextServerIsTried) {
  auto refused = startDaemon(TestCertificate::kGood);
  auto garbled = startDaemon(TestCertificate::kGood);
  auto good = startDaemon(TestCertificate::kGood);
  settings.tlsCaPem = good->caPem();
  ConnectProxy proxy(
      ConnectProxy::Mode::kPass, "",
      {{refused->tlsPort(), ConnectProxy::Mode::kRefuse}, {garbled->port(), ConnectProxy::Mode::kGarbage}});
  settings.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  std::string proxyName = "'127.0.0.1:" + std::to_string(proxy.port()) + "'";
  EXPECT_EQ(update(tlsAt(refused->tlsPort()) + ", " + plainAt(garbled->port()) + ", " + tlsAt(good->tlsPort())), "")
      << log.joined();
  EXPECT_EQ(result.server, tlsAt(good->tlsPort()));
  EXPECT_EQ(testing_util::describeTree(game.path(), {".morvenly"}), testing_util::describeTree(good->module()));
  EXPECT_TRUE(log.contains("O proxy " + proxyName + " não deixou passar a conexão com '" + plainAt(refused->tlsPort()) +
                           "' (403 Forbidden)"))
      << log.joined();
  EXPECT_TRUE(log.contains("O proxy " + proxyName + " respondeu algo que não é HTTP")) << log.joined();

  // Only a refusing proxy: the update fails with its reason.
  EXPECT_EQ(update(tlsAt(refused->tlsPort())), "RSYNC_PROXY");
}

INSTANTIATE_TEST_SUITE_P(Protocols, SecureServersTest, ::testing::Values(29, 30),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "Protocol" + std::to_string(param_info.param);
                         });
