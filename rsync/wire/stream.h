// The protocol stream: blocking reads and writes of exact lengths over a
// non-blocking transport, output buffering in data frames, demultiplexing of
// incoming frames with their out-of-band messages, a read-ahead buffer that
// keeps the server's data flowing while we are blocked sending, the stall
// time-out, the cancel check, and the protocol's integer encodings.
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

  // Back to the state of construction (the session start does this).
  void reset();

  // Exactly length data bytes; demultiplexes when inputMultiplexed.
  int32_t read(void* buffer, int32_t length);
  // Buffered when outputBuffered; 0 when refused while a frame is half sent.
  int32_t write(const void* data, int32_t length);
  // Sends the buffered bytes and then data, together, blocking.
  void flush(const void* data = nullptr, int32_t length = 0);
  // One non-blocking step of sending the buffer; true when nothing is left.
  bool tryFlush();
  // Raw transport reads and writes of exact lengths.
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

  // Reads a frame header if one is there without blocking; with a data
  // frame open it drains that frame's bytes into the read-ahead buffer.
  bool pollInput(uint32_t& header);
  // Acts on a header from pollInput; reads a message's whole payload.
  void handleMessage(uint32_t header);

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
  IO* transport() const { return transport_; }

  // State, public as in a plain record: the session start and the transfer
  // switch the modes, and tests look at the counters.
  bool inputMultiplexed = false;
  bool outputBuffered = false;
  bool outputMultiplexed = false;
  int32_t inputDataLeft = 0;
  int32_t outputCapacity = kBufferSize;
  int32_t outputLength = 0;
  int32_t readAheadCapacity = kBufferSize;
  int32_t readAheadStart = 0;
  int32_t readAheadEnd = 0;
  int32_t flushProgress = 0;
  bool boundedOutput = true;
  int32_t readPrevPositive = -1;
  int32_t readPrevNegative = 1;
  int32_t writePrevPositive = -1;
  int32_t writePrevNegative = 1;
  int64_t blockedSince = 0;
  int32_t currentMessageCode = -1;

  static constexpr int32_t kBufferSize = 64000;
  // The largest payload a frame header can describe.
  static constexpr int32_t kMaxFrameLength = 0xFFFFFF;

 private:
  // A transport read through a small receive buffer, so that the many short
  // reads of the protocol (headers, tokens, list fields) cost no system call
  // each. Never waits; 0 when nothing is there.
  int32_t transportRead(uint8_t* buffer, int32_t size);
  void applyStallRule(const char* label);
  void writeFrameHeader(int32_t length);
  std::string diagnostics() const;
  std::string readMessageText(int32_t length);

  IO* transport_;
  std::atomic<int32_t>* cancelFlag_;
  std::vector<uint8_t> outputBuffer_;
  std::vector<uint8_t> readAheadBuffer_;
  std::vector<uint8_t> receiveBuffer_;
  int32_t receiveStart_ = 0;
  int32_t receiveEnd_ = 0;
  Clock clock_;

  friend class StreamDiagnostics;
};

// Two uppercase hexadecimal digits per byte, no separators.
std::string toHex(const uint8_t* bytes, int32_t count);

}  // namespace rsync
