#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/wire/stream.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::frame;
using testing_util::Wire;

namespace {

std::string hexOf(const std::string& bytes) {
  return rsync::toHex(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

std::string readString(rsync::Stream& stream, int32_t length) {
  std::string out(static_cast<size_t>(length), '\0');
  stream.read(out.data(), length);
  return out;
}

rsync::Stream multiplexed(FakeIO& io) {
  rsync::Stream stream(&io, &rsync::cancelRequested);
  stream.startMultiplexing(true);
  return stream;
}

// A clock that moves one second on every look.
rsync::Stream::Clock jumpingClock() {
  return [now = int64_t{1000}]() mutable { return ++now; };
}

// Expects the statement to raise a fatal record with this code and message
// (the message without its line separator).
#define EXPECT_FATAL(statement, expectedCode, expectedMessage) \
  do {                                                         \
    try {                                                      \
      statement;                                               \
      ADD_FAILURE() << "no exception";                         \
    } catch (const rsync::Exception& e) {                      \
      EXPECT_STREQ(e.code, expectedCode);                      \
      std::string m = e.message;                               \
      if (m.starts_with("\r\n")) m.erase(0, 2);                \
      EXPECT_EQ(m, expectedMessage);                           \
    }                                                          \
  } while (0)

}  // namespace

TEST(StreamTest, ReadOfZeroBytesDoesNotTouchTheTransport) {
  FakeIO io;
  io.closedAtEnd = true;  // any read would raise
  rsync::Stream stream = multiplexed(io);
  EXPECT_EQ(stream.read(nullptr, 0), 0);
}

TEST(StreamTest, DataSplitOverFramesWithMessagesBetweenArrivesContiguousAtEveryChunking) {
  CapturedLog log(rsync::LOG_DEBUG);
  const std::string payload = testing_util::randomBytes(300, 7);
  std::string wire = frame(0, payload.substr(0, 100)) + frame(2, "info\nline") + frame(42, "") +
                     frame(0, "") + frame(0, payload.substr(100, 150)) + frame(101, "gone.txt") +
                     frame(0, payload.substr(250));
  for (int chunk : {1, 2, 3, 4, 5, 7, 64, 1 << 20}) {
    log.lines.clear();
    FakeIO io;
    io.readChunk = chunk;
    // A would-block pause between every piece of the script.
    for (size_t i = 0; i < wire.size(); i += 9) {
      io.addInput(wire.substr(i, 9));
      io.addPause();
    }
    rsync::Stream stream = multiplexed(io);
    std::string got = readString(stream, 120);
    got += readString(stream, 180);
    EXPECT_TRUE(got == payload) << "chunk " << chunk;
    EXPECT_EQ(log.lines, (std::vector<std::string>{"INFO: info line", "gone.txt foi apagado"}));
    EXPECT_EQ(stream.state().currentMessageCode, -1);
  }
}

TEST(StreamTest, HeaderArrivingInTwoPiecesIsCompleted) {
  FakeIO io;
  std::string data = frame(0, "abc");
  io.addInput(data.substr(0, 2));
  io.addPause();
  io.addInput(data.substr(2));
  rsync::Stream stream = multiplexed(io);
  EXPECT_TRUE(stream.pollData());
  EXPECT_EQ(readString(stream, 3), "abc");
}

TEST(StreamTest, MessageFramesAreCheckedAndReportedAsTheTableSays) {
  struct Case {
    std::string wire;
    const char* code;     // fatal code, or null when the frame only logs
    std::string message;  // fatal message or the logged line ("" = nothing)
  } cases[] = {
      {frame(1, "transfer failed\n"), "RSYNC_ERROR", "transfer failed "},
      {frame(3, std::string("bad\0hidden", 10)), "RSYNC_ERROR", "bad"},
      {frame(4, "careful"), "RSYNC_WARNING", "careful"},
      {frame(22, "abc"), "RSYNC_MSG", "Mensagem de erro io inválida"},
      {frame(22, "abcd"), "RSYNC_IOERROR", "Erro remoto de I/O"},
      {frame(42, "x"), "RSYNC_MSG", "Mensagem noop inválida"},
      {frame(100, "abc"), "RSYNC_MSG", "Mensagem de sucesso inválida"},
      {frame(102, "abcde"), "RSYNC_MSG", "Mensagem no_send inválida:102"},
      {frame(100, "abcd"), nullptr, "Operação remota bem-sucedida"},
      {frame(102, "abcd"), nullptr, "Mensagem remota no_send recebida"},
      {frame(2, "hello"), nullptr, ""},  // level 0: not shown at threshold 2
      {frame(42, ""), nullptr, ""},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    FakeIO io;
    io.readChunk = 4;  // so that what was not read stays in the transport
    io.addInput(c.wire + frame(0, "Z"));
    rsync::Stream stream = multiplexed(io);
    if (c.code != nullptr) {
      EXPECT_FATAL(readString(stream, 1), c.code, c.message);
      // Validity checks come before the payload is read.
      if (c.message.starts_with("Mensagem") && c.message.find("inválida") != std::string::npos) {
        EXPECT_GT(io.pendingInputBytes(), 4u) << c.message;
      }
    } else {
      EXPECT_EQ(readString(stream, 1), "Z");
      EXPECT_EQ(log.joined(), c.message.empty() ? "" : c.message + "\n");
    }
  }
}

TEST(StreamTest, UnknownCodeIsFatalWithDiagnostics) {
  CapturedLog log;
  FakeIO io;
  io.addInput(Wire().int32(0x0C000000).str());  // top byte 0x0C: code 5
  rsync::Stream stream = multiplexed(io);
  EXPECT_FATAL(readString(stream, 1), "RSYNC_FLAG",
               "Flag inesperada: 5 (5:1:1:1:0:64000:0:64000:0:0:0:1)");

  FakeIO low;
  low.addInput(Wire().int32(0x03000000).str());  // top byte below 7
  rsync::Stream other = multiplexed(low);
  EXPECT_FATAL(readString(other, 1), "RSYNC_FLAG",
               "Flag inesperada: 4294967292 (-4:1:1:1:0:64000:0:64000:0:0:0:1)");
}

TEST(StreamTest, BoundedWritesHoldBelowCapacityAndSendAtOnceFromIt) {
  FakeIO io;
  rsync::Stream stream = multiplexed(io);
  std::string held(63999, 'a');
  stream.write(held.data(), 63999);
  EXPECT_TRUE(io.written.empty());
  stream.flush();
  EXPECT_TRUE(io.written == frame(0, held));

  io.written.clear();
  std::string big(64000, 'b');
  stream.write(big.data(), 64000);
  ASSERT_EQ(io.written.size(), 64004u);
  EXPECT_EQ(hexOf(io.written.substr(0, 4)), "00FA0007");
  stream.flush();  // nothing was left behind
  EXPECT_EQ(io.written.size(), 64004u);
}

TEST(StreamTest, FlushSendsBufferedAndExtraBytesInOneFrameAndNothingWhenEmpty) {
  FakeIO io;
  rsync::Stream stream = multiplexed(io);
  stream.flush();
  EXPECT_TRUE(io.written.empty());
  std::string ten(10, 'x'), twenty(20, 'y');
  stream.write(ten.data(), 10);
  stream.flush(twenty.data(), 20);
  EXPECT_EQ(io.written, std::string("\x1E\x00\x00\x07", 4) + ten + twenty);
}

TEST(StreamTest, UnmultiplexedOutputHasNoHeaders) {
  FakeIO io;
  rsync::Stream stream(&io);
  stream.startMultiplexing(false);
  stream.writeInt32(0);
  EXPECT_TRUE(io.written.empty());
  stream.flush();
  EXPECT_EQ(io.written, std::string(4, '\0'));
}

TEST(StreamTest, OutputLargerThanAFrameGoesAsSeveralFrames) {
  FakeIO io;
  rsync::Stream stream = multiplexed(io);
  stream.startUnboundedOutput();
  const int32_t total = rsync::Stream::kMaxFrameLength + 10;
  std::string big(static_cast<size_t>(total), 'q');
  stream.write(big.data(), total);
  stream.flush();
  ASSERT_EQ(io.written.size(), static_cast<size_t>(total) + 8);
  EXPECT_EQ(hexOf(io.written.substr(0, 4)), "FFFFFF07");
  EXPECT_EQ(hexOf(io.written.substr(4 + rsync::Stream::kMaxFrameLength, 4)), "0A000007");

  // tryFlush splits the same way.
  FakeIO other;
  rsync::Stream trying = multiplexed(other);
  trying.startUnboundedOutput();
  trying.write(big.data(), total);
  int steps = 0;
  while (!trying.tryFlush()) ++steps;
  EXPECT_GE(steps, 1);
  EXPECT_EQ(other.written, io.written);
}

TEST(StreamTest, WriteIsRefusedWhileAFrameIsPartlySentButNotAfterNothingWasTaken) {
  CapturedLog log;
  FakeIO io;
  rsync::Stream stream = multiplexed(io);
  stream.startUnboundedOutput();
  stream.writeInt32(1);
  io.writeLimits = {0};
  EXPECT_FALSE(stream.tryFlush());  // the transport took nothing
  EXPECT_TRUE(io.written.empty());
  stream.writeInt32(2);  // still allowed
  io.writeLimits = {2};
  EXPECT_FALSE(stream.tryFlush());  // half a header went out
  EXPECT_EQ(io.written.size(), 2u);
  EXPECT_FATAL(stream.writeInt32(3), "RSYNC_WRITE",
               "Tentativa de escrever enquanto uma operação de despejo estava incompleta");
  EXPECT_FATAL(stream.flush(), "RSYNC_WRITE",
               "Tentativa de escrever enquanto uma operação de despejo estava incompleta");
  while (!stream.tryFlush()) {
  }
  EXPECT_EQ(io.written, frame(0, Wire().int32(1).int32(2).str()));
}

TEST(StreamTest, BlockedWriteDrainsALargeIncomingFrameIntoReadAheadAndReadKeepsOrder) {
  CapturedLog log(rsync::LOG_DEBUG);
  FakeIO io;
  io.readChunk = 5000;
  const std::string first = testing_util::randomBytes(100000, 1);
  const std::string second = testing_util::randomBytes(3000, 2);
  io.addInput(frame(0, first) + frame(2, "note") + frame(0, second));
  // The transport refuses our bytes many times while the server's arrive.
  for (int i = 0; i < 22; ++i) io.writeLimits.push_back(0);
  rsync::Stream stream = multiplexed(io);
  std::string out(70000, 'o');
  stream.write(out.data(), static_cast<int32_t>(out.size()));  // over capacity: sent at once
  EXPECT_EQ(io.written.size(), out.size() + 4);
  EXPECT_GT(stream.state().readAheadCapacity, 64000);
  EXPECT_GT(stream.state().readAheadEnd, 64000);
  EXPECT_TRUE(readString(stream, 100000 + 3000) == first + second);
  EXPECT_EQ(log.lines, std::vector<std::string>{"INFO: note"});
  EXPECT_EQ(stream.state().readAheadStart, 0);
  EXPECT_EQ(stream.state().readAheadEnd, 0);
}

TEST(StreamTest, BytesDrainedWhileAWriteWasBlockedAreReadyForPollData) {
  FakeIO io;
  io.addInput(frame(0, "abc"));  // then the server waits for our request
  io.writeLimits = {0, 0};
  rsync::Stream stream = multiplexed(io);
  stream.writeInt32(7);
  stream.flush();
  ASSERT_TRUE(io.inputExhausted());  // the frame went into the read-ahead buffer
  EXPECT_TRUE(stream.pollData());
  EXPECT_EQ(readString(stream, 3), "abc");
}

TEST(StreamTest, WriteBeforeMultiplexingLeavesTheRawInputToItsReader) {
  FakeIO io;
  io.addInput("@RSYNCD: 30.0\n");
  io.writeLimits = {0, 0};  // blocked while the daemon's greeting is there
  rsync::Stream stream(&io);
  stream.writeAll("@RSYNCD: 30.0\n", 14);
  std::string greeting(14, '\0');
  stream.readAll(greeting.data(), 14);
  EXPECT_EQ(greeting, "@RSYNCD: 30.0\n");
}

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
