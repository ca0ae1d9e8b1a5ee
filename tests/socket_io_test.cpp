/*
 * Drives rsync::SocketIO and rsync::connectTcp over real loopback TCP sockets, through transfer,
 * peer close, refusal, reconnecting, cancel and time-out. A typical test fills in host and port,
 * connects, accepts the other end from a Listener and handles that end with plain socket calls,
 * while rsync::Stream supplies the complete reads and writes on top of SocketIO. Where the attempt
 * has to hang, FullBacklog takes the listener's place. Failures of SocketIO arrive as
 * rsync::Exception with a code and message; connectTcp instead returns -1 and writes its text to a
 * stream. The cancel tests act through the global flag rsync::cancelRequested.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/stream.h"
#include "tests/loopback_listener.h"
#include "tests/rsync_daemon.h"
#include "tests/test_util.h"

using testing_util::CapturedLog;

using Listener = testing_util::LoopbackListener;

namespace {

// A loopback listener whose backlog is already full: the kernel drops
// further connection requests, so an attempt neither completes nor fails,
// as with a server behind a firewall that drops packets.
class FullBacklog {
 public:
  FullBacklog() {
    // The port stays 0, so bind() lets the kernel choose a free one. getsockname() then writes the
    // chosen port into this same structure, which has to happen before the filler connects with
    // it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // On Linux a backlog of 0 still holds one finished connection. This one takes that place and
    // is never accepted, so later attempts are left waiting.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~FullBacklog() {
    ::close(filler_);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_, filler_, port_;
};

// A real handler is needed: SIG_IGN would not interrupt poll(), and the default action of SIGUSR1
// would end the process.
void ignoreSignal(int) {}

}  // namespace

TEST(SocketIOTest, MovesDataBothWaysOverLoopback) {
  CapturedLog log;
  Listener listener;
  rsync::SocketIO io;
  io.host = "127.0.0.1";
  io.port = listener.port();
  io.connect("ignored", nullptr);
  ASSERT_NE(io.socketHandle, -1);
  // Accepting after connect() on the same thread works because the kernel completes the handshake
  // from the listener's backlog.
  int peer = listener.accept();
  ASSERT_GE(peer, 0);

  // Larger than the kernel buffers, so both sides have to wait in turns.
  const std::string outgoing = testing_util::randomBytes(8 << 20, 5);
  std::string received;
  // The peer has to read on its own thread: with nobody draining the socket, writeAll would wait
  // forever once the buffers are full. It answers "pong" only after its read loop ends, at least
  // 128 rounds for 8 MiB in pieces of 64 KiB.
  std::thread server([&] {
    std::string buffer(65536, '\0');
    while (received.size() < outgoing.size()) {
      ssize_t n = ::recv(peer, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received.append(buffer.data(), static_cast<size_t>(n));
    }
    ::send(peer, "pong", 4, MSG_NOSIGNAL);
  });
  rsync::Stream stream(&io);
  stream.writeAll(outgoing.data(), static_cast<int32_t>(outgoing.size()));
  char reply[4];
  stream.readAll(reply, 4);
  // Only after the join may this thread look at received, which the server thread fills without a
  // lock.
  server.join();
  EXPECT_EQ(std::string(reply, 4), "pong");
  EXPECT_EQ(received, outgoing);

  uint8_t byte;
  EXPECT_EQ(io.read(&byte, 1), 0);  // would block: nothing, not an error
  EXPECT_FALSE(io.waitReadable(10));

  // The peer closes: the next read reports it.
  ::close(peer);
  try {
    stream.readAll(&byte, 1);
    // FAIL() returns from the test and throws nothing, so the handler below sees only what readAll
    // throws.
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_SOCKET");
    EXPECT_NE(e.message.find("O socket foi fechado inesperadamente"), std::string::npos);
  }
}

TEST(SocketIOTest, WritingToAClosedPeerIsARecordNotSigpipe) {
  CapturedLog log;
  Listener listener;
  rsync::SocketIO io;
  io.host = "127.0.0.1";
  io.port = listener.port();
  io.connect("", nullptr);
  ::close(listener.accept());
  std::string data(1 << 20, 'x');
  rsync::Stream stream(&io);
  try {
    // The first writes may succeed, since they only fill the kernel's buffer before the peer's
    // reset arrives. Up to 64 MiB leaves ample room for a later write to meet the error, whose
    // SIGPIPE would otherwise kill the test process.
    for (int i = 0; i < 64; ++i) stream.writeAll(data.data(), static_cast<int32_t>(data.size()));
    FAIL();
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_SOCKET");
  }
}

TEST(SocketIOTest, RefusedConnectionGivesTheConnectRecord) {
  CapturedLog log;
  int port = testing_util::RsyncDaemon::freePort();
  rsync::SocketIO io;
  io.host = "127.0.0.1";
  io.port = port;
  try {
    io.connect("", nullptr);  // the attempt ends (refused) within the wait
    FAIL() << "connected";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "SOCKET_CONNECT");
    // The end of the message is the system's own text for ECONNREFUSED.
    EXPECT_EQ(e.message, "Falha ao conectar com '127.0.0.1:" + std::to_string(port) + "': Connection refused");
  }
  EXPECT_EQ(io.socketHandle, rsync::kNoSocket);
}

TEST(SocketIOTest, UnresolvableHostIsReportedWithTheHostName) {
  CapturedLog log;
  std::ostringstream errorText;
  EXPECT_EQ(rsync::connectTcp("no-such-host.invalid", 1, errorText), -1);
  // Names under .invalid are reserved and never resolve. Only the beginning is compared, because
  // the resolver's reason varies between systems.
  EXPECT_TRUE(errorText.str().starts_with("Falha ao resolver o host 'no-such-host.invalid': ")) << errorText.str();
}

TEST(SocketIOTest, SecondConnectDropsTheFirstConnectionAndCloseIsHarmless) {
  CapturedLog log;
  Listener listener;
  rsync::SocketIO io;
  io.host = "127.0.0.1";
  io.port = listener.port();
  io.connect("", nullptr);
  int firstPeer = listener.accept();
  io.connect("", nullptr);
  int secondPeer = listener.accept();
  char byte;
  // A return of 0 is the end of the stream. Had the second connect left the old socket open, this
  // call would block.
  EXPECT_EQ(::recv(firstPeer, &byte, 1, 0), 0);  // the first connection was shut down
  io.close();
  // The second call finds no socket left and must change nothing.
  io.close();
  EXPECT_EQ(io.socketHandle, -1);
  ::close(firstPeer);
  ::close(secondPeer);
}

TEST(SocketIOTest, CancelBeforeConnectingOpensNothing) {
  CapturedLog log;
  Listener listener;
  rsync::SocketIO io;
  io.host = "127.0.0.1";
  io.port = listener.port();
  // The listener is ready to take the connection, so only this flag can stop the attempt.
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

TEST(SocketIOTest, CancelEndsTheConnectWait) {
  CapturedLog log;
  FullBacklog server;
  rsync::SocketIO io;
  io.host = "127.0.0.1";
  io.port = server.port();
  // Whether the flag is set before or during the wait, the answer is the
  // cancel, not the time-out ten seconds later.
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rsync::cancelRequested = 1;
  });
  try {
    io.connect("", nullptr);
    // Not FAIL(), which would return before the join; destroying a thread that is still joinable
    // ends the whole process.
    ADD_FAILURE() << "connected";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNC_CANCEL") << e.message;
  }
  user.join();
  EXPECT_EQ(io.socketHandle, -1);
}

TEST(SocketIOTest, SignalsDoNotRestartTheConnectWait) {
  CapturedLog log;
  FullBacklog server;
  struct sigaction quiet {}, previous{};
  quiet.sa_handler = ignoreSignal;  // no SA_RESTART: poll() ends with EINTR
  ::sigaction(SIGUSR1, &quiet, &previous);
  // Signals come far more often than the wait is long, until it ends.
  std::atomic<bool> ended{false};
  int sent = 0;
  const int kMaxSignals = 1000;
  // The signals go to this very thread, the one inside poll(); a signal sent to the process could
  // be delivered to another thread.
  pthread_t waiter = ::pthread_self();
  std::thread signaller([&] {
    // 1000 signals 10 ms apart last about 10 s, against a wait of 300 ms. A wait that began anew
    // after every EINTR would last until the signals stop, and sent would reach the limit; one
    // that keeps its deadline sees about 30.
    for (; !ended && sent < kMaxSignals; ++sent) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::ostringstream errorText;
  rsync::SocketHandle handle = rsync::connectTcp("127.0.0.1", server.port(), errorText, 300);
  ended = true;
  // Joined before the old handler comes back, so no late SIGUSR1 meets the previous action, and
  // sent can be read without a race.
  signaller.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(errorText.str(), "Falha ao conectar com '127.0.0.1:" + std::to_string(server.port()) +
                                 "': tempo esgotado ");
  EXPECT_LT(sent, kMaxSignals);  // the wait kept its deadline
}
