// The HTTP client against nginx (plain, TLS, through a CONNECT proxy) and
// against a scripted server for what nginx never does.
#include "http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "http/http_answer.h"
#include "rsync/base/cancel.h"
#include "rsync/wire/tls_failures.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"
#include "tests/support/web_server.h"

using testing_util::CapturedLog;
using testing_util::ConnectProxy;
using testing_util::FakeHttpServer;
using testing_util::HttpRequest;
using testing_util::ScopedTempDir;
using testing_util::ScriptedAnswer;
using testing_util::TestCertificate;
using testing_util::WebServer;

namespace {

// "CODE: message" of what call raised, or "no failure".
std::string failureOf(const std::function<void()>& call) {
  // Only rsync::Exception becomes text; any other exception goes on to gtest and fails the test
  // there. A call that wrongly succeeds gives "no failure", which no expected text here equals, so
  // it shows up as a mismatch and not as a silent pass.
  try {
    call();
  } catch (const rsync::Exception& e) {
    std::string message = e.message;
    // One leading line break is taken off, so that the expected texts, and the starts_with checks,
    // can begin with the first word of the message.
    if (message.starts_with("\r\n")) message.erase(0, 2);
    return std::string(e.code) + ": " + message;
  }
  return "no failure";
}

// Collects what a fetch gave its sink, in order.
struct Received {
  // Grows over every fetch that uses a sink of this object: a test may hand it to several fetches
  // and compare the joined bytes once at the end.
  std::string bytes;
  // The returned sink holds a pointer to this object, so the object must stay where it is until
  // the fetch is over. Appending without a look at the offset means that ranges given out of order
  // show up as wrong bytes.
  http::BodySink sink() {
    return [this](const uint8_t* data, size_t length) { bytes.append(reinterpret_cast<const char*>(data), length); };
  }
};

// The base settings of the tests here. Both time limits are 10 s, long enough not to end a fetch
// that is about something else; a test of a time limit lowers the one it wants to see and leaves
// the other, so that the failure can only come from the first.
http::HttpSettings trusting(const std::string& caPem) {
  http::HttpSettings settings;
  settings.extraCaPem = caPem;
  settings.connectTimeoutSeconds = 10;
  settings.stallSeconds = 10;
  return settings;
}

// A folder served by nginx: a small file and a large one.
class WebServerTest : public testing::Test {
 protected:
  // A skip in SetUp also skips the test's body, so the tests of this fixture need no check of
  // their own for nginx. The space in "large bin" is there to be encoded: a request for it must
  // reach the server as "large%20bin".
  void SetUp() override {
    if (!WebServer::available()) GTEST_SKIP() << "nginx is not installed";
    large_ = testing_util::randomBytes(300000, 7);
    testing_util::makeDirectories(root_ / "files/ab");
    testing_util::writeFile(root_ / "small.txt", "pequeno\n");
    testing_util::writeFile(root_ / "files/ab/large bin", large_);
  }

  // Ranges of the large file, apart and in order, each checked against its
  // bytes.
  void expectRanges(http::HttpClient& client, const std::string& base) {
    // More ranges than requests in flight: the window moves on.
    std::vector<http::ByteRange> ranges = {{0, 10},         {1000, 5000},   {50000, 1},
                                           {100000, 70000}, {200000, 8192}, {299990, 10}};
    Received received;
    // The 300000 has to be the file's real size, since each answer's Content-Range is checked
    // against it. The last range, 299990 + 10, ends exactly on the file's last byte. One sink
    // takes all six ranges, 83,213 bytes in all, and the comparison below holds only if they come
    // in the order of the list, whichever answer arrives first.
    client.fetchRanges(base + http::urlPathEncode("files/ab/large bin"), 300000, ranges, received.sink());
    std::string expected;
    for (const http::ByteRange& range : ranges) expected += large_.substr(range.offset, range.length);
    EXPECT_TRUE(received.bytes == expected);
  }

  CapturedLog log_;
  // A fixture's members outlive the locals of the test's body, so the served folder is still there
  // until the WebServer of the test is gone.
  ScopedTempDir root_;
  std::string large_;
};

TEST_F(WebServerTest, FetchesWholeFilesAndRangesInOrderOverOneKeptConnection) {
  WebServer server(root_.path());
  ASSERT_TRUE(server.start());
  auto client = http::openHttpClient(trusting(""));
  EXPECT_EQ(client->fetchWhole(server.url() + "small.txt", 100), "pequeno\n");
  // The same file again, only to see the connection kept: the two requests are compared by their
  // connection further down.
  EXPECT_EQ(client->fetchWhole(server.url() + "small.txt", 100), "pequeno\n");
  expectRanges(*client, server.url());
  EXPECT_EQ(client->requestsMade(), 8);
  // Bodies only, no heads: 16 is the 8 bytes of small.txt fetched twice, the rest are the lengths
  // of the six ranges.
  EXPECT_EQ(client->bytesReceived(), 16 + 10 + 5000 + 1 + 70000 + 8192 + 10);

  std::vector<WebServer::Request> requests = server.requests(8);
  // Fatal, not EXPECT: the lines below index into the list, and a shorter one would be read past
  // its end.
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests[0].connection, requests[1].connection) << "the second request reuses the connection";
  // A set, because ranges asked for side by side may reach the server in any order; that the bytes
  // are delivered in order is checked by expectRanges. Six requests giving six different texts
  // also means that none was asked for twice. The ends are inclusive: offset 1000 with length 5000
  // is 1000 + 5000 - 1, "bytes=1000-5999".
  std::set<std::string> ranges;
  for (size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/files/ab/large%20bin");
    EXPECT_EQ(requests[i].status, 206);
    ranges.insert(requests[i].range);
  }
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-9", "bytes=1000-5999", "bytes=50000-50000", "bytes=100000-169999",
                                           "bytes=200000-208191", "bytes=299990-299999"}));
}

TEST_F(WebServerTest, AMissingFileIsAnHttpFailureNamingIt) {
  WebServer server(root_.path());
  ASSERT_TRUE(server.start());
  auto client = http::openHttpClient(trusting(""));
  std::string url = server.url() + "nada.txt";
  EXPECT_EQ(failureOf([&] { client->fetchWhole(url, 100); }),
            "RSYNC_HTTP: O servidor não tem o arquivo '" + url + "' (resposta 404).");
}

// One whole fetch and six ranges make the seven requests. Unlike the plain test, which compares
// the connections of its first two requests only, this one wants the ranges too on the connection
// of the first fetch.
TEST_F(WebServerTest, TlsWithTheExtraCaCarriesAllRangesOnOneConnection) {
  WebServer server(root_.path(), true);
  ASSERT_TRUE(server.start());
  auto client = http::openHttpClient(trusting(server.caPem()));
  EXPECT_EQ(client->fetchWhole(server.tlsUrl() + "small.txt", 100), "pequeno\n");
  expectRanges(*client, server.tlsUrl());
  std::vector<WebServer::Request> requests = server.requests(7);
  ASSERT_EQ(requests.size(), 7u);
  for (const WebServer::Request& request : requests) {
    EXPECT_EQ(request.connection, requests[0].connection) << "HTTP/2 streams on one connection";
  }
}

// What a sink raises must come out of fetchRanges unchanged, with its own code and text, and not
// dressed up as a download failure. Run over plain http and over TLS, since the requests share
// connections differently there.
TEST_F(WebServerTest, ASinkThatRaisesEndsTheFetchAndTheClientGoesOn) {
  for (bool tls : {false, true}) {
    WebServer server(root_.path(), tls);
    ASSERT_TRUE(server.start());
    std::string base = tls ? server.tlsUrl() : server.url();
    auto client = http::openHttpClient(trusting(server.caPem()));
    int calls = 0;
    // As many ranges as in expectRanges, more than are in flight at once: when the first piece
    // makes the sink raise, some requests are under way and others have not begun.
    std::vector<http::ByteRange> ranges = {{0, 10}, {100, 10}, {200, 10}, {300, 10}, {400, 10}, {500, 10}};
    EXPECT_EQ(failureOf([&] {
                client->fetchRanges(base + "files/ab/large%20bin", 300000, ranges, [&](const uint8_t*, size_t) {
                  ++calls;
                  rsync::raiseFatal("RSYNC_WRITE", "disco cheio");
                });
              }),
              "RSYNC_WRITE: disco cheio");
    // After it has raised, the sink must not be called again, even if bytes of other ranges are
    // already there.
    EXPECT_EQ(calls, 1);
    // The same client, on purpose: requests left over from the broken fetch must not disturb the
    // next one or mix their bytes into it.
    EXPECT_EQ(client->fetchWhole(base + "small.txt", 100), "pequeno\n") << tls;
  }
}

// The first case has a good certificate whose CA the client is not given; the other three do get
// the CA, so what is refused there is the certificate itself. The expected texts come from
// rsync::tls_failure and are not written out here, so a new wording there needs no change in this
// test, but a client with words of its own fails it.
TEST_F(WebServerTest, CertificatesThatDoNotHoldAreRefusedInTheTransportsWords) {
  struct Case {
    TestCertificate certificate;
    bool trustCa;
    std::string message;
  } cases[] = {
      {TestCertificate::kGood, false, rsync::tls_failure::untrusted("localhost")},
      {TestCertificate::kSelfSigned, true, rsync::tls_failure::untrusted("localhost")},
      {TestCertificate::kOtherName, true, rsync::tls_failure::wrongName("localhost")},
      {TestCertificate::kExpired, true, rsync::tls_failure::outOfDate("localhost")},
  };
  for (const Case& c : cases) {
    WebServer server(root_.path(), true, c.certificate);
    ASSERT_TRUE(server.start());
    auto client = http::openHttpClient(trusting(c.trustCa ? server.caPem() : ""));
    EXPECT_EQ(failureOf([&] { client->fetchWhole(server.tlsUrl() + "small.txt", 100); }), "RSYNC_TLS: " + c.message)
        << static_cast<int>(c.certificate);
  }
}

TEST_F(WebServerTest, GoesThroughAConnectProxyPlainAndWithTls) {
  WebServer server(root_.path(), true);
  ASSERT_TRUE(server.start());
#ifdef _WIN32
  // WinHTTP sends plain http to a proxy as a GET, which this proxy does not
  // serve; and Wine's sends no login with CONNECT. TLS through the tunnel:
  {
    ConnectProxy proxy(ConnectProxy::Mode::kPass);
    http::HttpSettings settings = trusting(server.caPem());
    settings.proxy.host = "127.0.0.1";
    settings.proxy.port = proxy.port();
    auto client = http::openHttpClient(settings);
    expectRanges(*client, server.tlsUrl());
    // At least one tunnel, with no exact count as further down: on this platform the test does not
    // say how many connections the ranges use.
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests()[0].target, "localhost:" + std::to_string(server.tlsPort()));
  }
  GTEST_SKIP() << "plain http and a login through the proxy are left to Linux";
#endif
  // This proxy wants a login, so both fetches below also show that the client sends user and
  // password when it opens a tunnel.
  ConnectProxy proxy(ConnectProxy::Mode::kPass, "ana:s3nha");
  http::HttpSettings settings = trusting(server.caPem());
  settings.proxy.host = "127.0.0.1";
  settings.proxy.port = proxy.port();
  settings.proxy.user = "ana";
  settings.proxy.password = "s3nha";
  {
    // The block ends this client, and with it the tunnel it keeps, before the next client starts.
    // The proxy serves one connection at a time, so a tunnel still open would leave the next
    // client waiting.
    auto client = http::openHttpClient(settings);
    EXPECT_EQ(client->fetchWhole(server.url() + "small.txt", 100), "pequeno\n");
  }
  {
    // The proxy serves one connection at a time: HTTP/2 keeps to one.
    auto client = http::openHttpClient(settings);
    expectRanges(*client, server.tlsUrl());
  }
  std::vector<ConnectProxy::Request> requests = proxy.requests();
  // One tunnel per client: the first for the plain fetch, which goes through CONNECT as well, the
  // second for all six ranges. A client that opened a connection per range would show more.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[1].target, "localhost:" + std::to_string(server.tlsPort()));
  EXPECT_EQ(requests[1].authorization, "Basic YW5hOnMzbmhh");
}

TEST(HttpClientProxyTest, AProxyThatDoesNotOpenTheTunnelIsAProxyFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "WinHTTP sends plain http to a proxy as a GET, not through a tunnel; under Wine a refused tunnel "
                  "for https is seen only as a stall";
#endif
  CapturedLog log;
  struct Case {
    ConnectProxy::Mode mode;
    std::string message;
  } cases[] = {
      {ConnectProxy::Mode::kRefuse, "recusou a conexão com '127.0.0.1' (resposta 403)."},
      {ConnectProxy::Mode::kAskLogin, "recusou o usuário e a senha (resposta 407)."},
      {ConnectProxy::Mode::kGarbage, "não abriu o túnel"},
      {ConnectProxy::Mode::kClose, "não abriu o túnel"},
  };
  for (const Case& c : cases) {
    ConnectProxy proxy(c.mode);
    http::HttpSettings settings = trusting("");
    settings.proxy.host = "127.0.0.1";
    settings.proxy.port = proxy.port();
    settings.proxy.user = "ana";
    settings.proxy.password = "segredo";
    auto client = http::openHttpClient(settings);
    // The address behind the proxy plays no part: in each mode the proxy gives up before a tunnel
    // stands. The failure must therefore carry the proxy's code and the proxy's own address, not
    // SOCKET_CONNECT and the URL.
    std::string failure = failureOf([&] { client->fetchWhole("http://127.0.0.1:9/x", 100); });
    EXPECT_TRUE(
        failure.starts_with("RSYNC_PROXY: O proxy '127.0.0.1:" + std::to_string(proxy.port()) + "' " + c.message))
        << failure;
    // The password must not get into a message that a player sees or a log keeps, not even when
    // the proxy turns down that very login.
    EXPECT_EQ(failure.find("segredo"), std::string::npos);
  }
}

TEST(HttpClientTest, AnExtraCaWithoutCertificatesIsRefusedAtOnce) {
  CapturedLog log;
  // The failure comes from opening the client, with no fetch made: a bad CA text is told as such,
  // and not later as a server that cannot be trusted.
  EXPECT_EQ(failureOf([] { http::openHttpClient(trusting("não é um certificado")); }),
            "RSYNC_TLS: " + rsync::tls_failure::badExtraCa("nenhum certificado PEM"));
}

TEST(HttpClientTest, AServerOutOfReachIsAConnectFailure) {
  CapturedLog log;
  auto client = http::openHttpClient(trusting(""));
  // A port that was free a moment ago, so nobody listens and the connection is refused. Only the
  // start of the message is compared, as the reason after the colon is the system's own text. The
  // https address must give the same code: without a connection there is nothing to say about TLS.
  std::string closed = "127.0.0.1:" + std::to_string(testing_util::RsyncDaemon::freePort());
  for (const std::string& url : {"http://" + closed + "/x", "https://" + closed + "/x"}) {
    EXPECT_TRUE(failureOf([&] {
                  client->fetchWhole(url, 100);
                }).starts_with("SOCKET_CONNECT: Falha ao conectar para baixar '" + url + "': "))
        << url;
  }
}

TEST(HttpClientTest, ATlsHandshakeThatNeverEndsIsAConnectFailure) {
  CapturedLog log;
  // Takes the connection and says nothing: the handshake waits.
  testing_util::LoopbackListener silent;
  http::HttpSettings settings = trusting("");
  // Only the connect limit is lowered; the stall limit stays at 10 s. The TCP connection itself
  // succeeds, so the failure shows that the handshake counts as part of connecting: a client that
  // stopped its connect clock at the TCP connection would wait longer and report a stall.
  settings.connectTimeoutSeconds = 1;
  auto client = http::openHttpClient(settings);
  std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  std::string failure = failureOf([&] { client->fetchWhole(url, 100); });
  EXPECT_TRUE(failure.starts_with("SOCKET_CONNECT: Falha ao conectar para baixar '" + url + "': ")) << failure;
}

// What the scripted server answers, to which fetch, and what the client
// makes of it.
struct ScriptedCase {
  const char* name;
  ScriptedAnswer answer;
  bool range;           // bytes 10-19 of a 100-byte file; else whole, at most 16 bytes
  std::string failure;  // "CODE: message" with URL for the address asked
};

// Sends the bytes exactly as given, so a case can break the rules of HTTP; the head, its blank
// line and the chunk sizes are the caller's to write. closeAtEnd is for the cases in which the end
// of the connection is itself the point, such as a body cut short.
ScriptedAnswer raw(const std::string& bytes, int64_t closeAfter = -1, bool closeAtEnd = false) {
  ScriptedAnswer answer;
  answer.bytes = bytes;
  answer.closeAfter = closeAfter;
  answer.closeAtEnd = closeAtEnd;
  return answer;
}

ScriptedAnswer dripping(const std::string& head, const std::string& body) {
  ScriptedAnswer answer = raw(head + body);
  // The first piece is exactly the head, and the body follows 3 s later. With a stall limit of 1 s
  // the client has a complete, correct head and then runs out of time waiting for the first byte
  // of the body.
  answer.dripBytes = head.size();
  answer.dripMilliseconds = 3000;
  return answer;
}

const std::string kTen = "0123456789";
// 2,000 lines of 40 bytes: more head than an answer may have.
const std::string kLongHead = [] {
  std::string head;
  // 2,000 x 40 is 80,000 bytes, well over the bound of 65,536, so the Content-Length after it is
  // not reached.
  for (int i = 0; i < 2000; ++i) head += "X-Filler: " + std::string(28, 'f') + "\r\n";
  return head;
}();

// The status line, then a header line of the same length every 300 ms for
// 12 s, then a head that would end well.
ScriptedAnswer drippedHead() {
  // 17 bytes, the same as "HTTP/1.1 200 OK" with its line end, so pieces of line.size() bytes fall
  // on whole lines. Changing the length of one without the other would cut the lines in the
  // middle. A gap of 300 ms is far below the 1 s window: if head lines counted as progress, the
  // client would wait out all 12 s and then succeed.
  const std::string line = "X-Drip: 0000000\r\n";
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 40; ++i) head += line;
  ScriptedAnswer answer = raw(head + "Content-Length: 3\r\n\r\nabc");
  answer.dripBytes = line.size();
  answer.dripMilliseconds = 300;
  return answer;
}

// The right answer for offset 10 and length 10 of 100 bytes: the last byte is 10 + 10 - 1 = 19.
// The blank line that ends the head is left out, so each case can add its own length or chunked
// encoding first.
const std::string kRangeHead = "HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-19/100\r\n";

TEST(HttpClientScriptedTest, EachWrongAnswerFailsWithWhatHappened) {
  ScriptedCase cases[] = {
      {"short length", raw(kRangeHead + "Content-Length: 5\r\n\r\n01234"), true,
       "RSYNC_HTTP: O servidor anunciou 5 bytes para um trecho de 10 bytes de 'URL'."},
      {"long length", raw(kRangeHead + "Content-Length: 12\r\n\r\n" + kTen + "ab"), true,
       "RSYNC_HTTP: O servidor anunciou 12 bytes para um trecho de 10 bytes de 'URL'."},
      {"more than the range", raw(kRangeHead + "Transfer-Encoding: chunked\r\n\r\nc\r\n" + kTen + "ab\r\n0\r\n\r\n"),
       true, "RSYNC_HTTP: O servidor mandou mais bytes do que devia para 'URL' (mais de 10)."},
      {"less than the range", raw(kRangeHead + "Transfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n0\r\n\r\n"), true,
       "RSYNC_HTTP: A resposta de 'URL' terminou com 4 de 10 bytes."},
      {"whole file for a range", FakeHttpServer::ok(std::string(100, 'x')), true,
       "RSYNC_HTTP: O servidor mandou o arquivo inteiro 'URL' em vez do trecho pedido (bytes 10-19/100)."},
      {"another range",
       raw("HTTP/1.1 206 Partial\r\nContent-Range: bytes 20-29/100\r\nContent-Length: 10\r\n\r\n" + kTen), true,
       "RSYNC_HTTP: O servidor mandou outro trecho de 'URL' (pedido: bytes 10-19/100; recebido: 'bytes 20-29/100')."},
      {"range of another size",
       raw("HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-19/101\r\nContent-Length: 10\r\n\r\n" + kTen), true,
       "RSYNC_HTTP: O servidor mandou outro trecho de 'URL' (pedido: bytes 10-19/100; recebido: 'bytes 10-19/101')."},
      {"503", FakeHttpServer::ok("ocupado", 503), false,
       "RSYNC_HTTP: O servidor de 'URL' está com problemas (resposta 503). Tente novamente mais tarde."},
      {"redirect", FakeHttpServer::ok("", 301, "Location: http://outro.example/f\r\n"), false,
       "RSYNC_HTTP: O endereço 'URL' mudou para 'http://outro.example/f' (resposta 301); o launcher não segue "
       "redirecionamentos. Avise o suporte do jogo."},
      {"stall", dripping("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "abc"), false,
       "STREAM_TIMEOUT: O download de 'URL' ficou parado por mais de 1 segundos."},
      {"cut", raw("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n" + kTen, -1, true), false,
       "RSYNC_SOCKET: A conexão caiu durante o download de 'URL' (recebidos 10 de 12 bytes)."},
      {"announced past maxBytes", FakeHttpServer::ok(std::string(17, 'x')), false,
       "RSYNC_HTTP: O arquivo 'URL' é maior que o permitido (17 bytes; o limite é 16)."},
      {"sent past maxBytes",
       raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n" + std::string(17, 'x') + "\r\n0\r\n\r\n"),
       false, "RSYNC_HTTP: O arquivo 'URL' é maior que o permitido (16 bytes)."},
      {"not HTTP", raw("SSH-2.0-OpenSSH_9.6\r\n", -1, true), false,
       "RSYNC_HTTP: O servidor de 'URL' respondeu algo que não é HTTP."},
      {"a length that is not a number", raw("HTTP/1.1 200 OK\r\nContent-Length: 5abc\r\n\r\nabcde"), false,
       "RSYNC_HTTP: O servidor mandou um tamanho inválido ('5abc') para 'URL'."},
      {"a head past the bound", raw("HTTP/1.1 200 OK\r\n" + kLongHead + "Content-Length: 3\r\n\r\nabc"), false,
       "RSYNC_HTTP: O servidor mandou cabeçalhos demais na resposta de 'URL' (mais de 65536 bytes)."},
      // Head lines are no progress: one a little faster than the window.
      {"a dripped head", drippedHead(), false,
       "STREAM_TIMEOUT: O download de 'URL' ficou parado por mais de 1 segundos."},
  };
  for (const ScriptedCase& c : cases) {
    CapturedLog log;
    FakeHttpServer server([&](const HttpRequest&) { return c.answer; });
    http::HttpSettings settings = trusting("");
    // Low enough for the two stall cases to end soon; the other cases get their whole answer at
    // once and do not come near it.
    settings.stallSeconds = 1;
    auto client = http::openHttpClient(settings);
    std::string url = server.url() + "f";
    // Filled only by the cases with a range. fetchWhole returns its bytes and does not see this
    // sink, so for those cases it must stay empty.
    Received received;
    std::string failure = failureOf([&] {
      if (c.range) {
        client->fetchRanges(url, 100, {{10, 10}}, received.sink());
      } else {
        // The limit of 16 is what the two 17-byte answers go over, one by its Content-Length, the
        // other by a chunk of hex 11, which announces no total and is caught only as the bytes
        // come.
        client->fetchWhole(url, 16);
      }
    });
    std::string expected = c.failure;
    // Replaces the first "URL" only, so every expected text must hold it exactly once; in a text
    // without it, find gives npos and replace throws std::out_of_range.
    expected.replace(expected.find("URL"), 3, url);
    EXPECT_EQ(failure, expected) << c.name;
    // At most the range's first bytes, as they came, never more.
    EXPECT_LE(received.bytes.size(), c.range ? 10u : 0u) << c.name;
  }
}

// A body that keeps coming, 200 bytes every 100 ms: too slow for the
// minimum rate over a 1 s window, and, with a 10 s window, longer than a
// 1 s deadline.
TEST(HttpClientScriptedTest, ABodyThatKeepsComingTooSlowOrTooLongFails) {
  CapturedLog log;
  const std::string body(20000, 'x');
  FakeHttpServer server([&](const HttpRequest&) {
    ScriptedAnswer answer = FakeHttpServer::ok(body);
    // 200 bytes every 100 ms are about 2,000 bytes a second, under the minimum of 4,096, though
    // there is never a pause of a whole second. The full 20,000 bytes would take about 10 s, far
    // beyond the deadline of 1 s.
    answer.dripBytes = 200;
    answer.dripMilliseconds = 100;
    return answer;
  });
  std::string url = server.url() + "f";
  http::HttpSettings settings = trusting("");
  settings.stallSeconds = 1;
  EXPECT_EQ(failureOf([&] { http::openHttpClient(settings)->fetchWhole(url, body.size()); }),
            "STREAM_TIMEOUT: O download de '" + url +
                "' ficou lento demais (menos de 4096 bytes por segundo em 1 segundos).");
  // With the longer window the rate rule cannot speak before the deadline does, so the second
  // failure is the deadline's alone.
  settings.stallSeconds = 10;
  auto client = http::openHttpClient(settings);
  client->setDeadline(1);
  EXPECT_EQ(
      failureOf([&] { client->fetchWhole(url, body.size()); }),
      "STREAM_DEADLINE: O servidor demorou mais de 1 segundos para entregar o início da atualização ('" + url + "').");
  // Lifted, the same client fetches the small file whole.
  client->setDeadline(0);
  // A server of its own, since the first one drips all its answers. The deadline belongs to the
  // client and stays until it is set again; 0 means none.
  FakeHttpServer quick([](const HttpRequest&) { return FakeHttpServer::ok("abc"); });
  EXPECT_EQ(client->fetchWhole(quick.url() + "f", 16), "abc");
}

// Trailers of a chunked body, 100 bytes a line, 20 MB of them (without
// the bound, libcurl keeps them all and ends the answer well): the client
// stops at the head bound, plain, over TLS and through a tunnel.
TEST(HttpClientScriptedTest, EndlessTrailersEndAtTheHeadBound) {
  CapturedLog log;
  FakeHttpServer server([](const HttpRequest&) {
    // Ends with the last chunk, "0", but without the blank line after it, so the repeated lines
    // are read as trailers of a body that is already complete. Each has 11 + 87 + 2 = 100 bytes:
    // the bound of 65,536 is passed after some 655 of the 200,000 lines.
    ScriptedAnswer answer = raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n");
    answer.repeated = "X-Trailer: " + std::string(87, 't') + "\r\n";
    answer.repeatTimes = 200000;
    return answer;
  });
  struct Way {
    const char* name;
    bool tls;
    bool proxy;
  };
  std::vector<Way> ways = {{"plain", false, false}};
#ifndef _WIN32
  // Under Wine the terminator and the proxy's tunnel for plain http are
  // not there (see the tests above).
  ways.push_back({"tls", true, false});
  ways.push_back({"proxy", false, true});
#endif
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::string url = server.url() + "f";
    http::HttpSettings settings = trusting("");
#ifndef _WIN32
    ScopedTempDir certificates;
    // -1 means that no terminator runs, both for the ways without TLS and for a start that failed;
    // the stop at the end of the loop relies on it.
    intptr_t terminator = -1;
    if (way.tls) {
      int tlsPort = 0;
      terminator =
          testing_util::launchTlsTerminator(certificates.path(), server.port(), TestCertificate::kGood, tlsPort);
      ASSERT_NE(terminator, -1);
      settings.extraCaPem = testing_util::readFile(certificates / "ca.pem");
      url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/f";
    }
#endif
    // Declared before the client, so it is destroyed after it: the proxy is there for as long as
    // the client may hold a tunnel.
    std::optional<ConnectProxy> proxy;
    if (way.proxy) {
      proxy.emplace(ConnectProxy::Mode::kPass);
      settings.proxy.host = "127.0.0.1";
      settings.proxy.port = proxy->port();
    }
    auto client = http::openHttpClient(settings);
#ifdef _WIN32
    // Wine's WinHTTP ends the body at its last chunk and reads no trailer;
    // the connection it keeps still holds them, and the next request on it
    // takes them for its answer: not HTTP, and the run goes to the next
    // server. Either way nothing piles up.
    EXPECT_EQ(client->fetchWhole(url, 16), "abc");
    EXPECT_EQ(failureOf([&] { client->fetchWhole(url, 16); }),
              "RSYNC_HTTP: O servidor de '" + url + "' respondeu algo que não é HTTP.");
#else
    EXPECT_EQ(failureOf([&] { client->fetchWhole(url, 16); }),
              "RSYNC_HTTP: O servidor mandou cabeçalhos demais na resposta de '" + url + "' (mais de 65536 bytes).");
#endif
#ifndef _WIN32
    // Reached even when a check above fails, because EXPECT goes on; the only ASSERT in the loop
    // ends the test when there is no terminator to stop.
    if (terminator != -1) testing_util::stopTlsTerminator(terminator);
#endif
  }
}

TEST(HttpAnswerTest, ACertificateRefusalIsToldByItsVerifyResult) {
  using http::CertificateRefusal;
  const std::pair<long, CertificateRefusal> cases[] = {
      {9, CertificateRefusal::kOutOfDate},  {10, CertificateRefusal::kOutOfDate}, {62, CertificateRefusal::kWrongName},
      {0, CertificateRefusal::kWrongName},  {1, CertificateRefusal::kWrongName},  {20, CertificateRefusal::kUntrusted},
      {18, CertificateRefusal::kUntrusted}, {19, CertificateRefusal::kUntrusted},
  };
  for (auto [verify, refusal] : cases) EXPECT_EQ(http::certificateRefusalOf(verify), refusal) << verify;
}

TEST(HttpClientProxyTest, ACutOnAKeptTunnelIsASocketFailureNotTheProxys) {
#ifdef _WIN32
  GTEST_SKIP() << "WinHTTP sends plain http to a proxy as a GET, not through a tunnel";
#endif
  CapturedLog log;
  int answered = 0;
  FakeHttpServer server([&](const HttpRequest&) {
    // The first answer is whole, which leaves the tunnel open for the next request; the second
    // announces 12 bytes, sends 10 and closes.
    return ++answered == 1 ? FakeHttpServer::ok("abc")
                           : raw("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n0123456789", -1, true);
  });
  ConnectProxy proxy(ConnectProxy::Mode::kPass);
  http::HttpSettings settings = trusting("");
  settings.proxy.host = "127.0.0.1";
  settings.proxy.port = proxy.port();
  auto client = http::openHttpClient(settings);
  std::string url = server.url() + "f";
  EXPECT_EQ(client->fetchWhole(url, 16), "abc");
  // The proxy did its part when the tunnel opened, so a cut inside it is the download's failure,
  // RSYNC_SOCKET. RSYNC_PROXY here would send the player looking at the wrong machine.
  EXPECT_EQ(failureOf([&] { client->fetchWhole(url, 16); }),
            "RSYNC_SOCKET: A conexão caiu durante o download de '" + url + "' (recebidos 10 de 12 bytes).");
  EXPECT_EQ(proxy.requests().size(), 1u) << "the second request went through the same tunnel";
}

TEST(HttpClientScriptedTest, SendsOneRangePerRequestAndDeliversItsBytes) {
  CapturedLog log;
  std::string file = testing_util::randomBytes(100, 3);
  FakeHttpServer server([&](const HttpRequest& request) {
    // "bytes=A-B"
    size_t dash = request.range.find('-');
    // "bytes=" is 6 characters long. For "bytes=40-99" the dash is at 8, so substr(6, 2) gives 40
    // and the rest 99; the answer then has 99 - 40 + 1 = 60 bytes.
    int64_t first = std::stoll(request.range.substr(6, dash - 6));
    int64_t last = std::stoll(request.range.substr(dash + 1));
    return raw("HTTP/1.1 206 Partial\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
               "/100\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n" +
               file.substr(first, last - first + 1));
  });
  // One range per call: the scripted server serves one connection at a time.
  auto client = http::openHttpClient(trusting(""));
  Received received;
  // Both edges: a single byte, whose first and last are the same ("bytes=0-0"), and a range that
  // ends with the file, 40 + 60 = 100. Both go into one Received, hence the joined text below.
  for (http::ByteRange range : {http::ByteRange{0, 1}, http::ByteRange{40, 60}}) {
    client->fetchRanges(server.url() + "f", 100, {range}, received.sink());
  }
  EXPECT_EQ(received.bytes, file.substr(0, 1) + file.substr(40, 60));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].range, "bytes=0-0");
  EXPECT_EQ(server.requests()[1].range, "bytes=40-99");
}

TEST(HttpClientScriptedTest, ACancelStopsAWaitingFetch) {
  CapturedLog log;
  // A server that takes the connection and never answers.
  testing_util::LoopbackListener silent;
  auto client = http::openHttpClient(trusting(""));
  // Set while the fetch waits (else the stall rule would end it, later).
  std::thread player([] {
    // Time for the fetch to connect and start waiting, so that the cancel has to interrupt a wait
    // and is not just noticed before the request. The stall limit of 10 s is far off, and the code
    // of the failure tells the two apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rsync::cancelRequested = 1;
  });
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/f";
  EXPECT_TRUE(failureOf([&] { client->fetchWhole(url, 16); }).starts_with("RSYNC_CANCEL"));
  // Reached also when the fetch fails, since failureOf turns that into text; a std::thread
  // destroyed without a join would end the whole program.
  player.join();
}

TEST(HttpAnswerTest, ReadsContentRangeStrictly) {
  struct Case {
    std::string text;
    bool valid;
    // Compared only when the text is valid; the zeros in the other rows are fillers. The last byte
    // must lie inside the file: 99 of 100 is the highest allowed, 100 is already out. The size of
    // twenty digits does not fit in an int64_t and has to be refused, not wrapped to some other
    // number.
    int64_t first, last, size;
  } cases[] = {
      {"bytes 0-9/100", true, 0, 9, 100},  {"bytes 99-99/100", true, 99, 99, 100},
      {"bytes 0-100/100", false, 0, 0, 0}, {"bytes 9-0/100", false, 0, 0, 0},
      {"bytes 0-9/*", false, 0, 0, 0},     {"bytes */100", false, 0, 0, 0},
      {"bytes 0-9/100 ", false, 0, 0, 0},  {"Bytes 0-9/100", false, 0, 0, 0},
      {"bytes -1-9/100", false, 0, 0, 0},  {"bytes 0-9/99999999999999999999", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<http::ContentRange> range = http::parseContentRange(c.text);
    ASSERT_EQ(range.has_value(), c.valid) << c.text;
    if (range) {
      EXPECT_EQ(std::make_tuple(range->first, range->last, range->size), std::make_tuple(c.first, c.last, c.size));
    }
  }
}

TEST(HttpAnswerTest, EncodesAllButUnreservedBytesOfAPath) {
  // The slash stays, so a whole path can be encoded in one call.
  EXPECT_EQ(http::urlPathEncode("files/a-b_c.d~e/Z9"), "files/a-b_c.d~e/Z9");
  // "%" is encoded like any other byte, so a path must go through once only: a second pass would
  // turn "%20" into "%2520". Encoding works on bytes, not characters, so "ç", two bytes in UTF-8,
  // becomes two escapes.
  EXPECT_EQ(http::urlPathEncode("a b%?#+ç"), "a%20b%25%3F%23%2B%C3%A7");
}

TEST(HttpAnswerTest, TakesTheHostOutOfAUrl) {
  EXPECT_EQ(http::hostOfUrl("https://cdn.example:8443/a/b"), "cdn.example");
  EXPECT_EQ(http::hostOfUrl("https://user@cdn.example/a"), "cdn.example");
  // The colons inside the brackets belong to the address; only the one after "]" starts the port.
  // The brackets stay in the result.
  EXPECT_EQ(http::hostOfUrl("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(http::hostOfUrl("http://localhost"), "localhost");
}

}  // namespace
