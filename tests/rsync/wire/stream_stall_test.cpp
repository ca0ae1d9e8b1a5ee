// The stream's stall time-out, deadline and cancel: waits that end, and
// peers that keep the stream busy without moving it on.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/wire/stream.h"
#include "tests/rsync/wire/stream_helpers.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::frame;
using testing_util::hexOf;
using testing_util::jumpingClock;
using testing_util::multiplexed;
using testing_util::readString;

class StreamStallTest : public ::testing::Test {
 protected:
  void SetUp() override { io.closedAtEnd = false; }
  CapturedLog log;
  FakeIO io;
};

TEST_F(StreamStallTest, ReadAllTimesOutOnlyAfterMoreThan600Seconds) {
  rsync::Stream stream(&io, &rsync::cancelRequested);
  // The stall starts at 1000; the clock then stays at exactly 600 seconds
  // later for a while before it passes it.
  int calls = 0;
  stream.setClock([&]() -> int64_t {
    ++calls;
    return calls == 1 ? 1000 : calls < 22 ? 1600 : 1601;
  });
  uint8_t byte;
  EXPECT_FATAL(stream.readAll(&byte, 1), "STREAM_TIMEOUT",
               "O canal rsync esteve bloqueado por mais de 600 segundos "
               "(readAll:-1:0:0:0:0:64000:0:64000:0:0:0:1)");
  EXPECT_GE(calls, 22);
  EXPECT_GE(io.idleCalls, 10);
}

TEST_F(StreamStallTest, ClockGoingBackSuspendsTheTimeOut) {
  rsync::Stream stream = multiplexed(io);
  std::vector<int64_t> clock = {1000, 900, 1200, 1500, 1550, 800, 1601, 1601};
  size_t calls = 0;
  stream.setClock([&] { return clock.at(calls++); });
  EXPECT_FATAL(readString(stream, 1), "STREAM_TIMEOUT",
               "O canal rsync esteve bloqueado por mais de 600 segundos "
               "(read:-1:1:1:1:0:64000:0:64000:0:0:0:1)");
  EXPECT_EQ(calls, clock.size());
  EXPECT_EQ(io.idleCalls, 2);
}

TEST_F(StreamStallTest, TransportThatKeepsWaitingExtendsTheStall) {
  io.keepWaitingAnswer = true;
  rsync::Stream stream(&io, &rsync::cancelRequested);
  int64_t now = 1000;
  int calls = 0;
  stream.setClock([&] {
    if (++calls == 2000) rsync::cancelRequested = 1;  // end the test
    return now++;
  });
  uint8_t byte;
  EXPECT_FATAL(stream.readAll(&byte, 1), "RSYNC_CANCEL", "A operação foi cancelada pelo usuário");
  EXPECT_GT(now, 1000 + 600);
}

// A server that sends nothing but frames without data keeps the transport
// ready, so nothing ever waits: the frames themselves must end the stall.
TEST_F(StreamStallTest, EndlessFramesWithoutDataEndInTheTimeOutOrTheCancel) {
  const std::string frames[] = {frame(42, ""), frame(0, ""), frame(2, "still here")};
  // The stream's read, and the transfer loop's poll and wait.
  const std::function<void(rsync::Stream&)> readers[] = {
      [](rsync::Stream& stream) { readString(stream, 1); },
      [](rsync::Stream& stream) {
        while (!stream.pollData()) stream.waitForTransport("transfer", false, true);
      },
  };
  for (const std::string& endless : frames) {
    for (size_t reader = 0; reader < std::size(readers); ++reader) {
      for (bool cancel : {false, true}) {
        SCOPED_TRACE(hexOf(endless.substr(0, 4)) + " reader " + std::to_string(reader) + " cancel " +
                     std::to_string(cancel));
        FakeIO server;  // closes after the script: the old fault ends there
        server.readChunk = 64;
        std::string script;
        for (int i = 0; i < 5000; ++i) script += endless;
        server.addInput(script);
        rsync::Stream stream = multiplexed(server);
        stream.setClock(jumpingClock());
        rsync::cancelRequested = cancel ? 1 : 0;
        try {
          readers[reader](stream);
          ADD_FAILURE() << "no exception";
        } catch (const rsync::Exception& e) {
          EXPECT_STREQ(e.code, cancel ? "RSYNC_CANCEL" : "STREAM_TIMEOUT") << e.message;
        }
        EXPECT_GT(server.pendingInputBytes(), 0u);
        rsync::cancelRequested = 0;
      }
    }
  }
}

TEST_F(StreamStallTest, OnlyDataMovesTheStallClockBack) {
  auto noops = [](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += frame(42, "");
    return out;
  };
  // Two gaps of 400 no-op frames (about 500 clock seconds each) pass.
  io.addInput(frame(0, "a") + noops(400) + frame(0, "b") + noops(400) + frame(0, "c"));
  rsync::Stream stream = multiplexed(io);
  stream.setClock(jumpingClock());
  EXPECT_EQ(readString(stream, 3), "abc");

  // One gap of 800 does not, though frames arrive all the time.
  FakeIO other;
  other.addInput(frame(0, "a") + noops(800) + frame(0, "b"));
  rsync::Stream stalled = multiplexed(other);
  stalled.setClock(jumpingClock());
  EXPECT_FATAL(readString(stalled, 2), "STREAM_TIMEOUT",
               "O canal rsync esteve bloqueado por mais de 600 segundos "
               "(read:-1:1:1:1:0:64000:0:64000:0:0:0:1)");
}

TEST_F(StreamStallTest, StallTimeOutCanBeShortened) {
  rsync::Stream stream(&io, &rsync::cancelRequested);
  stream.setStallTimeout(5);
  stream.setClock(jumpingClock());
  uint8_t byte;
  EXPECT_FATAL(stream.readAll(&byte, 1), "STREAM_TIMEOUT",
               "O canal rsync esteve bloqueado por mais de 5 segundos "
               "(readAll:-1:0:0:0:0:64000:0:64000:0:0:0:1)");
  EXPECT_GE(io.idleCalls, 1);
}

TEST_F(StreamStallTest, CancelIsNoticedWhileWaitingToReadAndToWrite) {
  rsync::cancelRequested = 1;
  rsync::Stream reader = multiplexed(io);
  EXPECT_FATAL(readString(reader, 4), "RSYNC_CANCEL", "A operação foi cancelada pelo usuário");

  FakeIO blocked;
  blocked.writeLimits = {0, 0, 0};
  rsync::Stream writer(&blocked, &rsync::cancelRequested);
  EXPECT_FATAL(writer.writeInt32(1), "RSYNC_CANCEL", "A operação foi cancelada pelo usuário");
  EXPECT_FATAL(writer.checkCancel(), "RSYNC_CANCEL", "A operação foi cancelada pelo usuário");
}

namespace {

// A peer that drips one byte every five seconds: each wait is a second.
std::string drip(FakeIO& io, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    for (int k = 0; k < 5; ++k) io.addPause();
    io.addInput("x");
  }
  return std::string(static_cast<size_t>(bytes), 'x');
}

}  // namespace

TEST_F(StreamStallTest, TheDeadlineEndsAPeerThatNeverStallsYetNeverFinishes) {
  drip(io, 100);
  rsync::Stream dripped(&io, &rsync::cancelRequested);
  dripped.setClock([&] { return int64_t{io.waitCalls}; });
  dripped.setStallTimeout(10);
  dripped.setDeadline(30);
  dripped.reset();  // as the session's start does: the deadline stays
  std::string bytes(100, '\0');
  EXPECT_FATAL(dripped.readAll(bytes.data(), 100), "STREAM_DEADLINE",
               "O servidor demorou mais de 30 segundos para iniciar a sessão");
  EXPECT_LE(io.waitCalls, 32);

  // Bytes always there: no wait at all, and still the clock is looked at.
  FakeIO flood;
  flood.addInput(std::string(1000, 'x'));
  flood.readChunk = 1;
  rsync::Stream flooded(&flood, &rsync::cancelRequested);
  flooded.setClock(jumpingClock());
  flooded.setDeadline(30);
  std::string many(1000, '\0');
  EXPECT_FATAL(flooded.readAll(many.data(), 1000), "STREAM_DEADLINE",
               "O servidor demorou mais de 30 segundos para iniciar a sessão");

  // A peer that takes what we send one byte every five seconds.
  FakeIO slowReader;
  for (int i = 0; i < 100; ++i) slowReader.writeLimits.insert(slowReader.writeLimits.end(), {0, 0, 0, 0, 0, 1});
  rsync::Stream writer(&slowReader, &rsync::cancelRequested);
  writer.setClock([&] { return int64_t{slowReader.waitCalls}; });
  writer.setStallTimeout(10);
  writer.setDeadline(30);
  EXPECT_FATAL(writer.writeAll(many.data(), 100), "STREAM_DEADLINE",
               "O servidor demorou mais de 30 segundos para iniciar a sessão");
}

TEST_F(StreamStallTest, ALiftedDeadlineLeavesOnlyTheStallRule) {
  std::string sent = drip(io, 100);
  rsync::Stream stream(&io, &rsync::cancelRequested);
  stream.setClock([&] { return int64_t{io.waitCalls}; });
  stream.setStallTimeout(10);
  stream.setDeadline(30);
  stream.setDeadline(0);
  std::string bytes(100, '\0');
  stream.readAll(bytes.data(), 100);  // 500 seconds, never 10 without a byte
  EXPECT_EQ(bytes, sent);
}
