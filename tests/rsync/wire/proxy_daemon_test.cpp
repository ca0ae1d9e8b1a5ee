// The TCP transport through an HTTP CONNECT proxy of the tests' own, to a
// real daemon, and what the player reads when the proxy is in the way.
#include <gtest/gtest.h>

#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/wire/socket_io.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::ConnectProxy;
using testing_util::RsyncDaemon;
using testing_util::ScopedTempDir;

namespace {

// Builds settings for a proxy on the loopback. The user and password default to empty, which is
// how the tests describe a proxy tried without a login.
rsync::ProxySettings loopbackProxy(const ConnectProxy& proxy, const std::string& user = "",
                                   const std::string& password = "") {
  rsync::ProxySettings settings;
  settings.host = "127.0.0.1";
  settings.port = proxy.port();
  settings.user = user;
  settings.password = password;
  return settings;
}

// "CODE: message" of the connection's failure, or "no failure".
std::string connectFailure(rsync::SocketIO& transport) {
  try {
    transport.connect("", nullptr);
  } catch (const rsync::Exception& e) {
    std::string message = e.message;
    // The message can open with a line separator; it is cut so that callers can compare from the
    // first word.
    if (message.starts_with("\r\n")) message.erase(0, 2);
    return std::string(e.code) + ": " + message;
  }
  // Reached only when connect() returned, so a test that expects a failure gets a text that cannot
  // match.
  return "no failure";
}

// The parameter goes to the daemon as its protocol, so the test body runs once for each value in
// the suite below.
class ProxyDaemonTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    REQUIRE_DAEMON();
    daemon = std::make_unique<RsyncDaemon>(GetParam());
    testing_util::populateSampleModule(daemon->module());
    ASSERT_TRUE(daemon->start());
  }

  // Each call makes its own transport and client, so two calls share only the daemon, the local
  // folder and the log. That makes the second download a separate session over the same files.
  int32_t download(const rsync::ProxySettings& settings) {
    rsync::SocketIO transport;
    // This comes first so that the host and the proxy set below replace whatever it put in the
    // transport.
    testing_util::connectTo(*daemon, transport);
    // The proxy resolves the name.
    transport.host = "localhost";
    transport.proxy = settings;
    rsync::Client client(&transport, testing_util::clientOptions());
    // A stuck tunnel ends in the stall time-out after 10 seconds instead of holding up the test
    // run.
    client.stream().setStallTimeout(10);
    return client.download(local.path());
  }

  CapturedLog log;
  std::unique_ptr<RsyncDaemon> daemon;
  ScopedTempDir local;
};

}  // namespace

TEST_P(ProxyDaemonTest, DownloadsTheModuleThroughTheTunnelWithTheProxysLogin) {
  ConnectProxy proxy(ConnectProxy::Mode::kPass, "ana:s3nha");
  EXPECT_EQ(download(loopbackProxy(proxy, "ana", "s3nha")), 10);
  EXPECT_EQ(testing_util::describeTree(local.path(), {".morvenly"}), testing_util::describeTree(daemon->module()));
  // A second connection through the same proxy finds nothing to do.
  EXPECT_EQ(download(loopbackProxy(proxy, "ana", "s3nha")), 0);

  // Two requests for two downloads: the login went with the first request of each connection. A
  // first try without it, answered with a 407, would add to the count.
  std::vector<ConnectProxy::Request> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The target holds the name and not an address, which shows that the transport passed it on
  // unresolved.
  std::string target = "localhost:" + std::to_string(daemon->port());
  for (const ConnectProxy::Request& request : requests) {
    EXPECT_EQ(request.target, target);
    EXPECT_EQ(request.host, target);
    EXPECT_EQ(request.authorization, "Basic YW5hOnMzbmhh");
  }
  EXPECT_FALSE(log.contains("s3nha"));
}

// The generated suffixes Protocol29 and Protocol30 keep the test names unique and readable.
INSTANTIATE_TEST_SUITE_P(Protocols, ProxyDaemonTest, testing::Values(29, 30),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return "Protocol" + std::to_string(param_info.param);
                         });

// Each row pairs a proxy behaviour and the login it demands with the login offered and the end of
// the expected message. Two rows end in the same 407 status, yet the words differ: one offers no
// login, the other a wrong one.
TEST(ProxyFailureTest, EachWayTheProxyStopsTheConnectionIsAProxyFailureInPlainWords) {
  struct Case {
    ConnectProxy::Mode mode;
    std::string required, login;
    std::string said;
  };
  const Case cases[] = {
      {ConnectProxy::Mode::kRefuse, "", "", "não deixou passar a conexão com 'mirror.example:873' (403 Forbidden)"},
      {ConnectProxy::Mode::kGarbage, "", "", "respondeu algo que não é HTTP"},
      {ConnectProxy::Mode::kAskLogin, "", "", "pede usuário e senha (407 Proxy Authentication Required)"},
      {ConnectProxy::Mode::kPass, "ana:certa", "ana:errada",
       "recusou o usuário e a senha (407 Proxy Authentication Required)"},
      {ConnectProxy::Mode::kClose, "", "", "fechou a conexão sem responder"},
  };
  for (const Case& c : cases) {
    // The log and the proxy are new for each row, so the checks below see only that row's traffic.
    CapturedLog log;
    ConnectProxy proxy(c.mode, c.required);
    rsync::SocketIO transport;
    transport.host = "mirror.example";
    transport.port = 873;
    size_t colon = c.login.find(':');
    // "ana:errada" has its colon at 3 and splits into "ana" and "errada". An empty login has no
    // colon, but then the first branch is taken and the position is not used.
    transport.proxy = c.login.empty() ? loopbackProxy(proxy)
                                      : loopbackProxy(proxy, c.login.substr(0, colon), c.login.substr(colon + 1));
    std::string name = "'127.0.0.1:" + std::to_string(proxy.port()) + "' ";
    EXPECT_EQ(connectFailure(transport), "RSYNC_PROXY: O proxy " + name + c.said);
    // The proxy was reached in these rows, so a socket had been opened and the failure has to give
    // it up.
    EXPECT_EQ(transport.socketHandle, rsync::kNoSocket);
    EXPECT_FALSE(log.contains("errada"));
  }
}

TEST(ProxyFailureTest, AProxyThatDoesNotListenIsAConnectionFailureNamingIt) {
  CapturedLog log;
  rsync::SocketIO transport;
  transport.host = "mirror.example";
  transport.port = 873;
  transport.proxy.host = "127.0.0.1";
  // Nothing listens on this port, so the proxy itself is never reached and the code is
  // SOCKET_CONNECT, not RSYNC_PROXY.
  transport.proxy.port = RsyncDaemon::freePort();
  std::string said = connectFailure(transport);
  EXPECT_TRUE(said.starts_with("SOCKET_CONNECT: Sem conexão com o proxy. Falha ao conectar com '127.0.0.1:" +
                               std::to_string(transport.proxy.port) + "'"))
      << said;
}
