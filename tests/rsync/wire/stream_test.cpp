// The multiplexed stream: frames in and out, the server's messages, and
// writes held, flushed or blocked.
#include <gtest/gtest.h>

#include <vector>

#include "rsync/base/log.h"
#include "rsync/wire/stream.h"
#include "tests/rsync/wire/stream_helpers.h"
#include "tests/support/fake_io.h"
#include "tests/support/test_util.h"

using testing_util::CapturedLog;
using testing_util::FakeIO;
using testing_util::frame;
using testing_util::hexOf;
using testing_util::multiplexed;
using testing_util::readString;
using testing_util::Wire;

TEST(StreamTest, ReadOfZeroBytesDoesNotTouchTheTransport) {
  FakeIO io;
  io.closedAtEnd = true;  // any read would raise
  rsync::Stream stream = multiplexed(io);
  EXPECT_EQ(stream.read(nullptr, 0), 0);
}

TEST(StreamTest, DataSplitOverFramesWithMessagesBetweenArrivesContiguousAtEveryChunking) {
  CapturedLog log(rsync::LOG_DEBUG);
  const std::string payload = testing_util::randomBytes(300, 7);
  // The 300 payload bytes are cut into 100, 150 and 50, with message frames and an empty data
  // frame between the cuts. An empty data frame carries no bytes and must not be taken for the end
  // of the input.
  std::string wire = frame(0, payload.substr(0, 100)) + frame(2, "info\nline") + frame(42, "") + frame(0, "") +
                     frame(0, payload.substr(100, 150)) + frame(101, "gone.txt") + frame(0, payload.substr(250));
  for (int chunk : {1, 2, 3, 4, 5, 7, 64, 1 << 20}) {
    // The log outlives the loop, so lines of the previous chunk size would otherwise spoil the
    // comparison below.
    log.lines.clear();
    FakeIO io;
    io.readChunk = chunk;
    // A would-block pause between every piece of the script.
    for (size_t i = 0; i < wire.size(); i += 9) {
      io.addInput(wire.substr(i, 9));
      io.addPause();
    }
    rsync::Stream stream = multiplexed(io);
    // 120 bytes end 20 bytes into the second data frame, so the next read has to resume inside a
    // frame.
    std::string got = readString(stream, 120);
    got += readString(stream, 180);
    EXPECT_TRUE(got == payload) << "chunk " << chunk;
    // The line break inside "info\nline" is logged as a space. The code 42 frame leaves no line.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"INFO: info line", "gone.txt foi apagado"}));
    // -1 stands for no message in progress. A leftover 101 from the last message frame would mean
    // its state was not reset.
    EXPECT_EQ(stream.state().currentMessageCode, -1);
  }
}

TEST(StreamTest, HeaderArrivingInTwoPiecesIsCompleted) {
  FakeIO io;
  std::string data = frame(0, "abc");
  // The cut falls inside the four-byte header, so neither the code nor the full length is known
  // before the pause.
  io.addInput(data.substr(0, 2));
  io.addPause();
  io.addInput(data.substr(2));
  rsync::Stream stream = multiplexed(io);
  EXPECT_TRUE(stream.pollData());
  EXPECT_EQ(readString(stream, 3), "abc");
}

TEST(StreamTest, MessageFramesAreCheckedAndReportedAsTheTableSays) {
  // Codes 22, 100 and 102 need a payload of exactly four bytes and code 42 an empty one. In text
  // messages a line break becomes a space, and the text ends at the first zero byte: the ten bytes
  // of "bad\0hidden" are reported as "bad".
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
      {frame(2, "hello"), nullptr, ""},  // LOG_DEBUG: not shown at the LOG_INFO threshold
      {frame(42, ""), nullptr, ""},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    FakeIO io;
    io.readChunk = 4;  // so that what was not read stays in the transport
    // The "Z" frame behind the message gives the read something to return, so a frame that only
    // logs must be passed over to reach it.
    io.addInput(c.wire + frame(0, "Z"));
    rsync::Stream stream = multiplexed(io);
    if (c.code != nullptr) {
      EXPECT_FATAL(readString(stream, 1), c.code, c.message);
      // Validity checks come before the payload is read.
      if (c.message.starts_with("Mensagem") && c.message.find("inválida") != std::string::npos) {
        // After the header alone, the payload and the five bytes of the "Z" frame are still
        // pending: 1 + 5 = 6 for code 42, and 3 + 5 = 8 for a three-byte payload. One more read of
        // 4 would leave 2 and 4, and the check would fail.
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
  // A header holds the length in its low 24 bits and the code plus 7 in its top byte: 12 - 7 = 5.
  // The length is zero here, so there is no payload to wait for.
  io.addInput(Wire().int32(0x0C000000).str());  // top byte 0x0C: code 5
  rsync::Stream stream = multiplexed(io);
  EXPECT_FATAL(readString(stream, 1), "RSYNC_FLAG", "Flag inesperada: 5 (5:1:1:1:0:64000:0:64000:0:0:0:1)");

  FakeIO low;
  low.addInput(Wire().int32(0x03000000).str());  // top byte below 7
  rsync::Stream other = multiplexed(low);
  // 3 - 7 = -4, shown first as an unsigned 32-bit number, 4294967292, and then signed inside the
  // brackets.
  EXPECT_FATAL(readString(other, 1), "RSYNC_FLAG", "Flag inesperada: 4294967292 (-4:1:1:1:0:64000:0:64000:0:0:0:1)");
}

TEST(StreamTest, BoundedWritesHoldBelowCapacityAndSendAtOnceFromIt) {
  FakeIO io;
  rsync::Stream stream = multiplexed(io);
  // One byte below the capacity of 64000, so write only stores it and flush has to send it.
  std::string held(63999, 'a');
  stream.write(held.data(), 63999);
  EXPECT_TRUE(io.written.empty());
  stream.flush();
  EXPECT_TRUE(io.written == frame(0, held));

  io.written.clear();
  std::string big(64000, 'b');
  stream.write(big.data(), 64000);
  ASSERT_EQ(io.written.size(), 64004u);
  // 64000 is 0x00FA00, sent low byte first, and the top byte 07 is code 0, plain data.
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
  // One header covers both parts: 10 + 20 = 30 = 0x1E. The explicit length 4 is needed because the
  // header contains zero bytes, which would end a C string.
  EXPECT_EQ(io.written, std::string("\x1E\x00\x00\x07", 4) + ten + twenty);
}

TEST(StreamTest, UnmultiplexedOutputHasNoHeaders) {
  FakeIO io;
  rsync::Stream stream(&io);
  // With false, output stays raw: it is still held until the flush, but goes out as the bare four
  // bytes.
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
  // The length field has 24 bits, so kMaxFrameLength is 0xFFFFFF and the last 10 bytes need a
  // second frame. The 8 extra bytes expected below are the two headers.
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
  // The transport has no write limit here, so at least one false result shows that tryFlush can
  // return between frames with output left.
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
  // No header byte has left yet, so the frame can still grow from 4 to 8 bytes.
  stream.writeInt32(2);  // still allowed
  io.writeLimits = {2};
  EXPECT_FALSE(stream.tryFlush());  // half a header went out
  EXPECT_EQ(io.written.size(), 2u);
  // The header already on its way announces 8 bytes. Anything added now would not be counted in
  // it, and the peer would read it as the next header.
  EXPECT_FATAL(stream.writeInt32(3), "RSYNC_WRITE",
               "Tentativa de escrever enquanto uma operação de despejo estava incompleta");
  EXPECT_FATAL(stream.flush(), "RSYNC_WRITE",
               "Tentativa de escrever enquanto uma operação de despejo estava incompleta");
  // Only tryFlush may go on with a frame that is partly sent.
  while (!stream.tryFlush()) {
  }
  // Both accepted integers share one frame, and the refused 3 left no trace.
  EXPECT_EQ(io.written, frame(0, Wire().int32(1).int32(2).str()));
}

TEST(StreamTest, BlockedWriteDrainsALargeIncomingFrameIntoReadAheadAndReadKeepsOrder) {
  CapturedLog log(rsync::LOG_DEBUG);
  FakeIO io;
  // The script is 100004 + 8 + 3004 = 103016 bytes, which takes 21 reads of 5000. The 22 refusals
  // below give the blocked write room to take it all in.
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
  // The first frame alone is larger than 64000, so the read-ahead buffer has to grow while the
  // write is blocked.
  EXPECT_GT(stream.state().readAheadCapacity, 64000);
  EXPECT_GT(stream.state().readAheadEnd, 64000);
  // One read crosses from the first data frame into the second, and the message between them must
  // not leak into the data.
  EXPECT_TRUE(readString(stream, 100000 + 3000) == first + second);
  EXPECT_EQ(log.lines, std::vector<std::string>{"INFO: note"});
  // Once emptied, the buffer starts again at 0, so its space is reused.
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
  // Nothing more will come from the transport, so pollData has to look at the buffered bytes
  // before it waits for new ones.
  EXPECT_TRUE(stream.pollData());
  EXPECT_EQ(readString(stream, 3), "abc");
}

TEST(StreamTest, WriteBeforeMultiplexingLeavesTheRawInputToItsReader) {
  FakeIO io;
  io.addInput("@RSYNCD: 30.0\n");
  io.writeLimits = {0, 0};  // blocked while the daemon's greeting is there
  rsync::Stream stream(&io);
  // The greeting has no frame header. If the blocked write drained it as multiplexed input, its
  // first four bytes would be taken for one and readAll would find nothing.
  stream.writeAll("@RSYNCD: 30.0\n", 14);
  std::string greeting(14, '\0');
  stream.readAll(greeting.data(), 14);
  EXPECT_EQ(greeting, "@RSYNCD: 30.0\n");
}
