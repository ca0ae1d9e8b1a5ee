// The proxy's address and the CONNECT opening, against a scripted proxy.
#include <gtest/gtest.h>

#include "rsync/base/log.h"
#include "rsync/wire/http_tunnel.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;

namespace {

rsync::ProxySettings proxyAt(const std::string& host, int32_t port, const std::string& user = "",
                             const std::string& password = "") {
  rsync::ProxySettings proxy;
  proxy.host = host;
  proxy.port = port;
  proxy.user = user;
  proxy.password = password;
  return proxy;
}

// "CODE: message" of the opening's failure, or "no failure".
std::string failure(FakeIO& io, const rsync::ProxySettings& proxy, const std::string& target = "mirror.example") {
  try {
    rsync::openTunnel(io, target, 873, proxy);
  } catch (const rsync::Exception& e) {
    std::string message = e.message;
    if (message.starts_with("\r\n")) message.erase(0, 2);
    return std::string(e.code) + ": " + message;
  }
  return "no failure";
}

const char kGreeting[] = "@RSYNCD: 31.0 sha512 md5\n";

}  // namespace

TEST(ParseProxyAddressTest, ReadsTheFormsTheSettingsAndTheEnvironmentUse) {
  struct Case {
    std::string text, host;
    int32_t port;
    std::string user, password;
  };
  const Case cases[] = {
      {"proxy.local:3128", "proxy.local", 3128, "", ""},
      {"http://proxy.local:8080/", "proxy.local", 8080, "", ""},
      {"HTTP://10.0.0.1:80", "10.0.0.1", 80, "", ""},
      {"ana:s3nha@proxy.local:3128", "proxy.local", 3128, "ana", "s3nha"},
      {"http://ana%40empresa:a%3Ab@c@proxy.local:3128/", "proxy.local", 3128, "ana@empresa", "a:b@c"},
      {"ana@proxy.local:3128", "proxy.local", 3128, "ana", ""},
      {"[::1]:3128", "::1", 3128, "", ""},
      {"http://u:p@[fe80::1]:65535", "fe80::1", 65535, "u", "p"},
  };
  for (const Case& c : cases) {
    rsync::ProxySettings proxy;
    std::string error;
    ASSERT_TRUE(rsync::parseProxyAddress(c.text, proxy, error)) << c.text << ": " << error;
    EXPECT_EQ(proxy.host, c.host) << c.text;
    EXPECT_EQ(proxy.port, c.port) << c.text;
    EXPECT_EQ(proxy.user, c.user) << c.text;
    EXPECT_EQ(proxy.password, c.password) << c.text;
  }
}

TEST(ParseProxyAddressTest, RejectsWhatIsNoHttpProxyWithoutShowingThePassword) {
  struct Case {
    std::string text, said;
  };
  const Case cases[] = {
      {"proxy.local", "'proxy.local' não serve: falta a porta"},
      {"proxy.local:0", "a porta deve ser um número de 1 a 65535"},
      {"proxy.local:65536", "a porta deve ser um número de 1 a 65535"},
      {"proxy.local:31x", "a porta deve ser um número"},
      {"ana:segredo@:3128", "':3128' não serve: falta o host"},
      {"https://ana:segredo@proxy.local:443", "só proxies HTTP"},
      {"socks5://proxy.local:1080", "só proxies HTTP"},
      {"::1:3128", "entre colchetes"},
      {"[::1:3128", "[endereço IPv6]:porta"},
      {"ana:seg%zzredo@proxy.local:3128", "'%'"},
      {"", "falta a porta"},
  };
  for (const Case& c : cases) {
    rsync::ProxySettings proxy = proxyAt("unchanged", 1);
    std::string error;
    EXPECT_FALSE(rsync::parseProxyAddress(c.text, proxy, error)) << c.text;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.text << ": " << error;
    EXPECT_EQ(error.find("segredo"), std::string::npos) << error;
    EXPECT_EQ(error.find("seg%zz"), std::string::npos) << error;
    EXPECT_EQ(proxy.host, "unchanged");
  }
}

TEST(OpenTunnelTest, SendsConnectAndLeavesTheDaemonsGreetingThatCameWithTheAnswer) {
  CapturedLog log;
  FakeIO io;
  io.writeLimits = {10, 0, 7};  // the request goes out in pieces
  io.addInput("HTTP/1.1 200 Connection established\r\nVia: 1.1 squid\r\n");
  io.addPause();
  io.addInput(std::string("\r\n") + kGreeting);
  EXPECT_EQ(failure(io, proxyAt("proxy.local", 3128)), "no failure");
  EXPECT_EQ(io.written, "CONNECT mirror.example:873 HTTP/1.1\r\nHost: mirror.example:873\r\n\r\n");
  EXPECT_EQ(io.pendingInputBytes(), sizeof kGreeting - 1);
  EXPECT_TRUE(log.lines.empty());
}

TEST(OpenTunnelTest, AcceptsAnHttp10AnswerWithBareLineEnds) {
  FakeIO io;
  io.addInput(std::string("HTTP/1.0 200\n\n") + kGreeting);
  EXPECT_EQ(failure(io, proxyAt("proxy.local", 3128)), "no failure");
  EXPECT_EQ(io.pendingInputBytes(), sizeof kGreeting - 1);
}

TEST(OpenTunnelTest, PutsAnIpv6TargetInBrackets) {
  FakeIO io;
  io.addInput("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(failure(io, proxyAt("proxy.local", 3128), "2001:db8::7"), "no failure");
  EXPECT_EQ(io.written, "CONNECT [2001:db8::7]:873 HTTP/1.1\r\nHost: [2001:db8::7]:873\r\n\r\n");
}

TEST(OpenTunnelTest, SendsTheLoginAsBasicAuthorization) {
  struct Case {
    std::string user, password, encoded;
  };
  const Case cases[] = {
      {"user", "lamp", "dXNlcjpsYW1w"},
      {"ab", "c", "YWI6Yw=="},
      {"ab", "cd", "YWI6Y2Q="},
      {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"jo\xc3\xa3o", "p@ss:w", "am/Do286cEBzczp3"},
  };
  for (const Case& c : cases) {
    FakeIO io;
    io.addInput("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(failure(io, proxyAt("proxy.local", 3128, c.user, c.password)), "no failure");
    EXPECT_EQ(io.written,
              "CONNECT mirror.example:873 HTTP/1.1\r\nHost: mirror.example:873\r\n"
              "Proxy-Authorization: Basic " +
                  c.encoded + "\r\n\r\n")
        << c.user;
  }
}

TEST(OpenTunnelTest, ReportsEachWayTheProxyCanFailInPlainWords) {
  struct Case {
    std::string answer;
    bool withLogin;
    std::string said;
  };
  const std::string oversized = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(17000, 'x') + "\r\n\r\n";
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false,
       "O proxy 'proxy.local:3128' pede usuário e senha (407 Proxy Authentication Required)"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", true,
       "O proxy 'proxy.local:3128' recusou o usuário e a senha (407 Proxy Authentication Required)"},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false,
       "O proxy 'proxy.local:3128' não deixou passar a conexão com 'mirror.example:873' (403 Forbidden)"},
      {"HTTP/1.0 502\r\n\r\n", false,
       "O proxy 'proxy.local:3128' não deixou passar a conexão com 'mirror.example:873' (502)"},
      {"@RSYNCD: 31.0\n", false, "O proxy 'proxy.local:3128' respondeu algo que não é HTTP"},
      {"HTTP/1.1 2OO OK\r\n\r\n", false, "O proxy 'proxy.local:3128' respondeu algo que não é HTTP"},
      {"HTTP/1.1200 OK\r\n\r\n", false, "O proxy 'proxy.local:3128' respondeu algo que não é HTTP"},
      {"", false, "O proxy 'proxy.local:3128' fechou a conexão sem responder"},
      {"HTTP/1.1 200 Connection established\r\n", false, "O proxy 'proxy.local:3128' fechou a conexão sem responder"},
      {oversized, false, "O proxy 'proxy.local:3128' mandou uma resposta grande demais"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    FakeIO io;
    io.addInput(c.answer);
    EXPECT_EQ(failure(io, proxyAt("proxy.local", 3128, c.withLogin ? "ana" : "", c.withLogin ? "segredo" : "")),
              "RSYNC_PROXY: " + c.said)
        << c.answer.substr(0, 40);
    EXPECT_EQ(log.joined().find("segredo"), std::string::npos);
  }
}

TEST(OpenTunnelTest, StopsReadingAtTheFirstByteThatIsNotHttp) {
  FakeIO io;
  io.closedAtEnd = false;  // a server that says one thing and waits
  io.addInput("SSH-2.0-OpenSSH_9.6");
  EXPECT_EQ(failure(io, proxyAt("proxy.local", 3128)),
            "RSYNC_PROXY: O proxy 'proxy.local:3128' respondeu algo que não é HTTP");
  EXPECT_EQ(io.pendingInputBytes(), 18u);
}

// A redirect is no tunnel: whatever follows a 3xx answer is the proxy's
// page, not the daemon, so the opening fails with the proxy's status.
TEST(OpenTunnelTest, RefusesARedirectAsTheProxysFailure) {
  const std::string statuses[] = {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect",
                                  "308 Permanent Redirect"};
  for (const std::string& status : statuses) {
    FakeIO io;
    io.addInput("HTTP/1.1 " + status + "\r\nLocation: http://portal.example/login\r\n\r\n" + kGreeting);
    EXPECT_EQ(failure(io, proxyAt("proxy.local", 3128)),
              "RSYNC_PROXY: O proxy 'proxy.local:3128' não deixou passar a conexão com 'mirror.example:873' (" +
                  status + ")")
        << status;
  }
}
