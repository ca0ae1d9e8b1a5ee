// The protocol stream: blocking reads and writes of exact lengths over a
// non-blocking transport, output buffering in data frames, demultiplexing of
// incoming frames with their out-of-band messages, a read-ahead buffer that
// keeps the server's data flowing while we are blocked sending, the stall
// time-out and the overall deadline, the cancel check, and the protocol's
// integer encodings.
//
// Every failure is a fatal record (rsync::Exception).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rsync/wire/io.h"

namespace rsync {

class Stream {
 public:
  // Whole seconds; any wall or monotonic clock.
  using Clock = std::function<int64_t()>;

  explicit Stream(IO* transport, std::atomic<int32_t>* cancelFlag = nullptr);

  // Back to the state of construction (the session start does this); the
  // clock, the stall time-out and the deadline stay as set.
  void reset();

  // Exactly length data bytes; demultiplexes once multiplexing has started.
  int32_t read(void* buffer, int32_t length);
  // Buffered once multiplexing has started; 0 when refused while a frame is
  // half sent.
  int32_t write(const void* data, int32_t length);
  // Sends the buffered bytes and then data, together, blocking.
  void flush(const void* data = nullptr, int32_t length = 0);
  // One non-blocking step of sending the buffer; true when nothing is left.
  bool tryFlush();
  // Bytes written and not yet handed to the transport.
  int32_t bufferedOutput() const { return outputLength_; }
  // Raw transport reads and writes of exact lengths, for the daemon opening.
  int32_t readAll(void* buffer, int32_t length);
  int32_t writeAll(const void* data, int32_t length);
  // Fatal record when the user asked to stop.
  void checkCancel();

  // After the opening: incoming frames are taken apart, output is buffered,
  // and framed too when multiplexOutput.
  void startMultiplexing(bool multiplexOutput);
  // For a loop that interleaves writing and reading: sends what is
  // buffered, then lets write() only append (the buffer grows as needed);
  // only tryFlush and flush send it from then on.
  void startUnboundedOutput();
  // One step that never waits: acts on the out-of-band messages that have
  // arrived; true when file data is ready to be read.
  bool pollData();
  // Finishes a frame that tryFlush has half sent, waiting as a blocking
  // write does; nothing may be written before that.
  void finishHalfSentFrame();

  // One wait of at most 100 ms for the transport, with the cancel check and
  // the stall rule: the wait step of every blocking operation, and of loops
  // that poll without blocking.
  void waitForTransport(const char* label, bool forWriting, bool forReading);

  // Fixed-width little-endian integers.
  uint8_t readByte();
  int16_t readInt16();
  int32_t readInt32();
  void writeByte(uint8_t value);
  void writeInt16(int16_t value);
  void writeInt32(int32_t value);

  // Protocol 30 encodings.
  int32_t readVarint();
  int64_t readVarlong(int32_t minBytes);
  int32_t readNdx();
  void writeNdx(int32_t ndx);

  void setClock(Clock clock) { clock_ = std::move(clock); }
  // The stall time-out, 600 seconds unless set; the transport's idle hook
  // runs after half of it. Tests against a real daemon set a few seconds so
  // that a desynchronised stream fails at once instead of at the test limit.
  void setStallTimeout(int64_t seconds);
  int64_t stallTimeout() const { return stallTimeoutSeconds_; }
  // An overall limit, from now: once seconds have passed on the clock, the
  // next wait or transport read fails with "STREAM_DEADLINE", however the
  // data moves (a peer that drips bytes never stalls). 0 lifts it. For the
  // opening of a session, up to its file list.
  void setDeadline(int64_t seconds);
  IO* transport() const { return transport_; }

  // A copy of the framing state, for tests and the diagnostic texts.
  struct State {
    bool inputMultiplexed;
    bool outputBuffered;
    bool outputMultiplexed;
    bool boundedOutput;
    int32_t inputDataLeft;
    int32_t outputCapacity;
    int32_t outputLength;
    int32_t readAheadCapacity;
    int32_t readAheadStart;
    int32_t readAheadEnd;
    int32_t flushProgress;
    int32_t currentMessageCode;
  };
  State state() const;

  static constexpr int32_t kBufferSize = 64000;
  // The largest payload a frame header can describe.
  static constexpr int32_t kMaxFrameLength = 0xFFFFFF;
  static constexpr int32_t kHeaderRoom = 4;

 private:
  // A transport read through a small receive buffer, so that the many short
  // reads of the protocol (headers, tokens, list fields) cost no system call
  // each. Never waits; 0 when nothing is there.
  int32_t transportRead(uint8_t* buffer, int32_t size);
  // Exactly length raw bytes each way. Only data moves the stall clock back:
  // isData is false for frame headers and message payloads.
  void receiveExact(uint8_t* buffer, int32_t length, bool isData);
  void sendExact(const uint8_t* data, int32_t length);
  // Reads a frame header if one is there without blocking; with a data
  // frame open it drains that frame's bytes into the read-ahead buffer.
  bool pollInput(uint32_t& header);
  // Acts on a header from pollInput, with the cancel check and, for a frame
  // that brings no data, the stall rule.
  void handleFrame(uint32_t header, const char* label);
  // Reads a message's whole payload and acts on it.
  void handleMessage(uint32_t header);
  void applyStallRule(const char* label);
  void checkDeadline();
  static void putFrameHeader(uint8_t* header, int32_t length);
  void writeFrameHeader(int32_t length);
  // The buffered output; the kHeaderRoom bytes before it take a frame's
  // header.
  uint8_t* payload() { return outputBuffer_.data() + kHeaderRoom; }
  std::string diagnostics() const;
  std::string readMessageText(int32_t length);

  IO* transport_;
  std::atomic<int32_t>* cancelFlag_;
  Clock clock_;
  int64_t stallTimeoutSeconds_ = 600;
  // The deadline's length, 0 when none, and its end on the clock.
  int64_t deadlineSeconds_ = 0;
  int64_t deadline_ = 0;

  bool inputMultiplexed_ = false;
  bool outputBuffered_ = false;
  bool outputMultiplexed_ = false;
  bool boundedOutput_ = true;
  // Bytes of the open incoming data frame still in the transport.
  int32_t inputDataLeft_ = 0;
  std::vector<uint8_t> outputBuffer_;
  int32_t outputLength_ = 0;
  // Data-frame bytes taken ahead of demand while we were blocked sending.
  std::vector<uint8_t> readAheadBuffer_;
  int32_t readAheadStart_ = 0;
  int32_t readAheadEnd_ = 0;
  std::vector<uint8_t> receiveBuffer_;
  int32_t receiveStart_ = 0;
  int32_t receiveEnd_ = 0;
  // Bytes of the frame in flight that tryFlush has handed over.
  int32_t flushProgress_ = 0;
  int32_t readPrevPositive_ = -1;
  int32_t readPrevNegative_ = 1;
  int32_t writePrevPositive_ = -1;
  int32_t writePrevNegative_ = 1;
  // When the current stall began (clock seconds); 0 while data moves.
  int64_t blockedSince_ = 0;
  int32_t currentMessageCode_ = -1;
};

// Two uppercase hexadecimal digits per byte, no separators.
std::string toHex(const uint8_t* bytes, int32_t count);

}  // namespace rsync
