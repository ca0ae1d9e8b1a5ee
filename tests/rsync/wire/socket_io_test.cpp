/*
 * Drives the TCP transport and the name resolver over real loopback sockets. The fixture aims a
 * transport at its own listener; the data tests connect, accept the peer's socket and play the
 * server by hand, closing that socket themselves. Failures are told apart by the record's code:
 * SOCKET_CONNECT for a refused attempt, RSYNC_SOCKET for a lost connection and RSYNC_CANCEL for a
 * cancel. The cancel tests act through the global rsync::cancelRequested, set either before
 * connect() or from a second thread while it waits.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/stream.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;

using Listener = testing_util::LoopbackListener;

// A transport aimed at a listener on the loopback, the log captured.
class SocketIOTest : public testing::Test {
 protected:
  SocketIOTest() {
    io.host = "127.0.0.1";
    io.port = listener.port();
  }

  CapturedLog log;
  // Declared before io, so the transport is destroyed while its listener still exists.
  Listener listener;
  rsync::SocketIO io;
};

TEST_F(SocketIOTest, MovesDataBothWaysOverLoopback) {
  io.connect("ignored", nullptr);
  ASSERT_NE(io.socketHandle, -1);
  // One thread is enough up to here: the kernel completes the handshake from the listen backlog,
  // so connect() can return before accept() is called.
  intptr_t peer = listener.accept();
  ASSERT_NE(peer, -1);

  // Larger than the kernel buffers, so both sides have to wait in turns.
  const std::string outgoing = testing_util::randomBytes(8 << 20, 5);
  std::string received;
  // The server needs its own thread, because writeAll() below cannot finish until somebody drains
  // the other end.
  std::thread server([&] {
    std::string buffer(65536, '\0');
    while (received.size() < outgoing.size()) {
      int n = testing_util::receiveSome(peer, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) break;
      received.append(buffer.data(), static_cast<size_t>(n));
    }
    // Sent only after the receive loop ends, so a stream that held back part of its output would
    // wait for this reply in vain.
    testing_util::sendAll(peer, "pong", 4);
  });
  rsync::Stream stream(&io);
  stream.writeAll(outgoing.data(), static_cast<int32_t>(outgoing.size()));
  char reply[4];
  stream.readAll(reply, 4);
  // The server thread appends to received without a lock; the join makes it ready to be read here.
  server.join();
  EXPECT_EQ(std::string(reply, 4), "pong");
  EXPECT_EQ(received, outgoing);

  uint8_t byte;
  EXPECT_EQ(io.read(&byte, 1), 0);  // would block: nothing, not an error
  EXPECT_FALSE(io.waitReadable(10));

  // The peer closes: the next read reports it.
  testing_util::closeSocket(peer);
  try {
    stream.readAll(&byte, 1);
    // FAIL() returns from the test and throws nothing, so the handler below does not swallow it.
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_SOCKET");
    EXPECT_NE(e.message.find("O socket foi fechado inesperadamente"), std::string::npos);
  }
}

TEST_F(SocketIOTest, WritingToAClosedPeerIsARecordNotSigpipe) {
  io.connect("", nullptr);
  testing_util::closeSocket(listener.accept());
  std::string data(1 << 20, 'x');
  rsync::Stream stream(&io);
  try {
    // The first writes can still succeed, because the kernel accepts data before it learns that
    // the peer is gone. Up to 64 MiB is offered so that the error surfaces within the loop. On
    // Linux such a write would by default kill the process with SIGPIPE.
    for (int i = 0; i < 64; ++i) stream.writeAll(data.data(), static_cast<int32_t>(data.size()));
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_SOCKET");
  }
}

TEST_F(SocketIOTest, RefusedConnectionGivesTheConnectRecord) {
  int port = testing_util::RsyncDaemon::freePort();
  io.port = port;
  try {
    io.connect("", nullptr);  // the attempt ends (refused) within the wait
    FAIL() << "connected";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "SOCKET_CONNECT");
    // Our words for the refusal follow, then the system's code.
    EXPECT_TRUE(e.message.starts_with("Falha ao conectar com '127.0.0.1:" + std::to_string(port) +
                                      "': o servidor recusou a conexão (código "))
        << e.message;
  }
  EXPECT_EQ(io.socketHandle, rsync::kNoSocket);
}

TEST_F(SocketIOTest, UnresolvableHostIsReportedWithTheHostName) {
  std::ostringstream errorText;
  // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
  // normal network.
  EXPECT_EQ(rsync::connectTcp("no-such-host.invalid", 1, errorText), -1);
  EXPECT_TRUE(
      errorText.str().starts_with("Falha ao resolver o host 'no-such-host.invalid': nome não encontrado (código "))
      << errorText.str();

  std::ostringstream again;
  EXPECT_TRUE(rsync::resolveAddresses("no-such-host.invalid", again).empty());
  // Both entry points must describe the same failure in the same words.
  EXPECT_EQ(again.str(), errorText.str());
}

TEST_F(SocketIOTest, AddressesComeAsNumbersOnceEach) {
  std::ostringstream errorText;
  EXPECT_EQ(rsync::resolveAddresses("127.0.0.1", errorText), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(rsync::resolveAddresses("::1", errorText), std::vector<std::string>{"::1"});
  std::vector<std::string> local = rsync::resolveAddresses("localhost", errorText);
  // localhost may also give ::1, so the test asks only that the IPv4 address is among the results.
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  // A set drops duplicates, so equal sizes mean that no address came twice. System resolvers can
  // list one address once per socket type.
  EXPECT_EQ(std::set<std::string>(local.begin(), local.end()).size(), local.size());
  EXPECT_EQ(errorText.str(), "");
}

TEST_F(SocketIOTest, SecondConnectDropsTheFirstConnectionAndCloseIsHarmless) {
  io.connect("", nullptr);
  intptr_t firstPeer = listener.accept();
  io.connect("", nullptr);
  intptr_t secondPeer = listener.accept();
  char byte;
  // A result of 0 is an orderly end of the connection. Had the second connect() left the first
  // socket open, this read would have nothing to return.
  EXPECT_EQ(testing_util::receiveSome(firstPeer, &byte, 1), 0);  // the first connection was shut down
  io.close();
  io.close();
  EXPECT_EQ(io.socketHandle, -1);
  testing_util::closeSocket(firstPeer);
  testing_util::closeSocket(secondPeer);
}

// Asks the system for the receive buffer's size in bytes; the result stays 0 if the call fails.
int receiveBufferOf(intptr_t socket) {
  int bytes = 0;
#ifdef _WIN32
  int size = sizeof bytes;
  getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), &size);
#else
  socklen_t size = sizeof bytes;
  getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &bytes, &size);
#endif
  return bytes;
}

// Windows tunes its receive window only while SO_RCVBUF is left alone;
// elsewhere the buffer is widened for long fast lines.
TEST_F(SocketIOTest, TheReceiveBufferIsLeftToWindowsAndWidenedElsewhere) {
  // A socket without the transport's settings, as the measure of the system's own default.
  intptr_t plain = testing_util::connectLoopback(listener.port());
  ASSERT_NE(plain, -1);
  io.connect("", nullptr);
  ASSERT_NE(io.socketHandle, -1);
#ifdef _WIN32
  EXPECT_EQ(receiveBufferOf(io.socketHandle), receiveBufferOf(plain));
#else
  EXPECT_GE(receiveBufferOf(io.socketHandle), 1048576);
  // Shows that the default is below 1 MiB, so the size above comes from the transport and not from
  // the system.
  EXPECT_LT(receiveBufferOf(plain), 1048576);
#endif
  testing_util::closeSocket(plain);
}

TEST_F(SocketIOTest, CancelBeforeConnectingOpensNothing) {
  // The listener would accept, so the flag alone can make this connect() fail.
  rsync::cancelRequested = 1;
  try {
    io.connect("", nullptr);
    FAIL() << "connected";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_CANCEL");
    EXPECT_EQ(e.message, "A operação foi cancelada pelo usuário");
  }
  EXPECT_EQ(io.socketHandle, -1);
}

TEST_F(SocketIOTest, CancelEndsTheConnectWait) {
  // With the backlog full the new attempt is not completed, which keeps connect() waiting long
  // enough to be cancelled.
  listener.fillBacklog();
  // Whether the flag is set before or during the wait, the answer is the
  // cancel, not the time-out ten seconds later.
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rsync::cancelRequested = 1;
  });
  try {
    io.connect("", nullptr);
    // Not FAIL(), which would return before the join: destroying a thread that is still joinable
    // terminates the process.
    ADD_FAILURE() << "connected";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_CANCEL") << e.message;
  }
  user.join();
  EXPECT_EQ(io.socketHandle, -1);
}
