/*
 * Turns a transport that may move fewer bytes than asked, or none, into transfers of exact
 * lengths. Incoming bytes pass through the receive buffer, and once startMultiplexing has run
 * read() takes them out of data frames, using up the read-ahead buffer first. Outgoing bytes
 * collect in the output buffer until flush sends them blocking or tryFlush sends them step by
 * step, with flushProgress_ marking a half-sent frame that must be finished before anything else
 * is written. The loops here that find nothing to move go through waitForTransport, where cancel,
 * deadline and stall are judged.
 */
#include "rsync/wire/stream.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"

namespace rsync {

namespace {

// Bounds each wait, and with it how long a cancel request or a passed deadline can go unnoticed
// while the transport is idle.
const int32_t kWaitMs = 100;
const int32_t kReceiveBufferSize = 256 * 1024;

int64_t wallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

Stream::Stream(IO* transport, std::atomic<int32_t>* cancelFlag)
    : transport_(transport),
      cancelFlag_(cancelFlag),
      clock_(wallClockSeconds),
      outputBuffer_(kHeaderRoom + kBufferSize),
      readAheadBuffer_(kBufferSize),
      receiveBuffer_(kReceiveBufferSize) {}

// Setting the indexes to zero is what discards old bytes; the buffers themselves are neither
// cleared nor shrunk.
void Stream::reset() {
  inputMultiplexed_ = false;
  outputBuffered_ = false;
  outputMultiplexed_ = false;
  boundedOutput_ = true;
  inputDataLeft_ = 0;
  outputLength_ = 0;
  readAheadStart_ = 0;
  readAheadEnd_ = 0;
  receiveStart_ = receiveEnd_ = 0;
  flushProgress_ = 0;
  // These starting values make the first index a difference of 1: 0 - (-1) on the positive side, 2
  // - 1 for index -2. They must match the peer's at the start of a session, since later indexes
  // build on them.
  readPrevPositive_ = -1;
  readPrevNegative_ = 1;
  writePrevPositive_ = -1;
  writePrevNegative_ = 1;
  blockedSince_ = 0;
  currentMessageCode_ = -1;
}

void Stream::setStallTimeout(int64_t seconds) { stallTimeoutSeconds_ = seconds; }

// The end is fixed on the clock at the time of the call: 30 seconds set at 1000 gives 1030, and
// the first failure comes at 1031. Negative values count as 0, no deadline.
void Stream::setDeadline(int64_t seconds) {
  deadlineSeconds_ = std::max<int64_t>(seconds, 0);
  deadline_ = deadlineSeconds_ > 0 ? clock_() + deadlineSeconds_ : 0;
}

void Stream::checkDeadline() {
  if (deadlineSeconds_ == 0 || clock_() <= deadline_) return;
  raiseFatal(LogRecord("STREAM_DEADLINE", LOG_FATAL)
             << "O servidor demorou mais de " << deadlineSeconds_ << " segundos para iniciar a sessão");
}

Stream::State Stream::state() const {
  return State{inputMultiplexed_,  outputBuffered_,
               outputMultiplexed_, boundedOutput_,
               inputDataLeft_,     static_cast<int32_t>(outputBuffer_.size()) - kHeaderRoom,
               outputLength_,      static_cast<int32_t>(readAheadBuffer_.size()),
               readAheadStart_,    readAheadEnd_,
               flushProgress_,     currentMessageCode_};
}

// Refills only when the receive buffer is empty, so bytes keep their order. With 100 bytes
// buffered, a request for 300000 returns those 100, and the caller's next request, for 299900,
// goes directly to the transport.
int32_t Stream::transportRead(uint8_t* buffer, int32_t size) {
  if (size <= 0) return 0;
  if (receiveEnd_ == receiveStart_) {
    // A peer that always has a byte ready never waits: look here too.
    checkDeadline();
    // Large reads go straight to the caller's buffer.
    if (size >= kReceiveBufferSize) return transport_->read(buffer, size);
    int32_t n = transport_->read(receiveBuffer_.data(), kReceiveBufferSize);
    if (n <= 0) return 0;
    receiveStart_ = 0;
    receiveEnd_ = n;
  }
  int32_t n = std::min(size, receiveEnd_ - receiveStart_);
  std::memcpy(buffer, receiveBuffer_.data() + receiveStart_, static_cast<size_t>(n));
  receiveStart_ += n;
  return n;
}

// Waits only for reading and never polls for frames, so it can run in the middle of a frame
// without disturbing inputDataLeft_.
void Stream::receiveExact(uint8_t* buffer, int32_t length, bool isData) {
  int32_t done = 0;
  while (done < length) {
    int32_t n = transportRead(buffer + done, length - done);
    if (n > 0) {
      done += n;
      if (isData) blockedSince_ = 0;
      continue;
    }
    waitForTransport("readAll", false, true);
  }
}

void Stream::sendExact(const uint8_t* data, int32_t length) {
  int32_t done = 0;
  while (done < length) {
    int32_t n = transport_->write(data + done, length - done);
    if (n > 0) {
      done += n;
      blockedSince_ = 0;
      continue;
    }
    waitForTransport("writeAll", true, false);
    // The server may be blocked sending to us: take its data meanwhile.
    // Before multiplexing the input is raw and waits for its own reader.
    uint32_t header = 0;
    // If both sides only sent, each could wait for the other for good. pollInput either drains the
    // open data frame into the read-ahead buffer and returns false, or yields a new header to act
    // on.
    if (inputMultiplexed_ && pollInput(header)) handleFrame(header, "writeAll");
  }
}

// A request may span several sources. For 10 bytes with 4 read ahead and 3 left in the open frame,
// it copies 4, receives 3, then takes frame headers until one brings data for the last 3.
int32_t Stream::read(void* buffer, int32_t length) {
  if (!inputMultiplexed_) return readAll(buffer, length);
  // Time spent away from the stream is not a stall.
  blockedSince_ = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  if (readAheadEnd_ > readAheadStart_ && length > 0) {
    // Read-ahead bytes are older than anything still in the transport.
    int32_t n = std::min(length, readAheadEnd_ - readAheadStart_);
    std::memcpy(out, readAheadBuffer_.data() + readAheadStart_, static_cast<size_t>(n));
    readAheadStart_ += n;
    done += n;
    // Back to the front once empty, so that pollInput, which appends at readAheadEnd_, does not
    // grow the buffer without need.
    if (readAheadStart_ >= readAheadEnd_) readAheadStart_ = readAheadEnd_ = 0;
  }
  while (done < length) {
    // A loop, because a message or an empty data frame leaves inputDataLeft_ at 0 and the next
    // header has to be taken.
    while (inputDataLeft_ <= 0) {
      uint32_t header = 0;
      if (pollInput(header)) {
        handleFrame(header, "read");
      } else {
        waitForTransport("read", false, true);
      }
    }
    int32_t n = std::min(length - done, inputDataLeft_);
    receiveExact(out + done, n, true);
    inputDataLeft_ -= n;
    done += n;
  }
  return length;
}

int32_t Stream::write(const void* data, int32_t length) {
  if (!outputBuffered_) return writeAll(data, length);
  // tryFlush works out the frame's length from outputLength_ on each call, so appending now would
  // change a length whose header may already have left.
  if (flushProgress_ != 0) {
    raiseFatal("RSYNC_WRITE", "Tentativa de escrever enquanto uma operação de despejo estava incompleta");
  }
  if (length <= 0) return length;
  auto capacity = static_cast<int32_t>(outputBuffer_.size()) - kHeaderRoom;
  if (boundedOutput_) {
    // Strictly less, so a write that would fill the buffer exactly is sent at once. With 63000 of
    // 64000 bytes used, 999 more are copied, while 1000 go to flush together with the buffered
    // ones, uncopied.
    if (length < capacity - outputLength_) {
      std::memcpy(payload() + outputLength_, data, static_cast<size_t>(length));
      outputLength_ += length;
    } else {
      flush(data, length);
    }
    return length;
  }
  if (length > capacity - outputLength_) {
    int64_t needed = static_cast<int64_t>(outputLength_) + length;
    // Doubles, or takes twice the need if that is more: with 60000 bytes held in a capacity of
    // 64000, adding 10000 grows it to 128000, adding 100000 to 320000.
    int64_t grown = static_cast<int64_t>(capacity) * 2;
    if (grown < needed) grown = needed * 2;
    if (grown > INT32_MAX - kHeaderRoom) grown = INT32_MAX - kHeaderRoom;
    outputBuffer_.resize(static_cast<size_t>(grown + kHeaderRoom));
  }
  std::memcpy(payload() + outputLength_, data, static_cast<size_t>(length));
  outputLength_ += length;
  return length;
}

// Little-endian length in three bytes, then the message code plus 7, which handleMessage subtracts
// again; data is code 0. A length of 64000 gives 00 FA 00 07.
void Stream::putFrameHeader(uint8_t* header, int32_t length) {
  header[0] = static_cast<uint8_t>(length & 0xFF);
  header[1] = static_cast<uint8_t>((length >> 8) & 0xFF);
  header[2] = static_cast<uint8_t>((length >> 16) & 0xFF);
  header[3] = 7;
}

void Stream::writeFrameHeader(int32_t length) {
  uint8_t header[kHeaderRoom];
  putFrameHeader(header, length);
  sendExact(header, kHeaderRoom);
}

// Buffered bytes and data count as one run, cut into frames. With 10 buffered and 20000000 in
// data, the first frame carries the 10 and 16777205 of data, the second the remaining 3222795.
void Stream::flush(const void* data, int32_t length) {
  if (length < 0) length = 0;
  if (!outputBuffered_ || (outputLength_ == 0 && length == 0)) return;
  if (flushProgress_ > 0) {
    raiseFatal("RSYNC_WRITE", "Tentativa de escrever enquanto uma operação de despejo estava incompleta");
  }
  blockedSince_ = 0;
  const auto* extra = static_cast<const uint8_t*>(data);
  int32_t buffered = outputLength_;
  // Nothing may be appended while we block below: a message handled meanwhile
  // never writes, so the buffer is stable until outputLength_ is reset.
  if (!outputMultiplexed_) {
    if (buffered > 0) sendExact(payload(), buffered);
    if (length > 0) sendExact(extra, length);
  } else {
    // A frame header describes at most 16 MiB - 1 bytes: send more as
    // several frames.
    int64_t total = static_cast<int64_t>(buffered) + length;
    int64_t position = 0;
    while (position < total) {
      auto frame = static_cast<int32_t>(std::min<int64_t>(total - position, kMaxFrameLength));
      int64_t end = position + frame;
      if (position == 0 && buffered > 0) {
        // The header goes out with the buffered bytes, in one write.
        int64_t upTo = std::min<int64_t>(end, buffered);
        putFrameHeader(outputBuffer_.data(), frame);
        sendExact(outputBuffer_.data(), kHeaderRoom + static_cast<int32_t>(upTo));
        position = upTo;
      } else {
        writeFrameHeader(frame);
      }
      // Reached when unbounded output has buffered more than one frame holds: the later frames
      // start inside the buffer, behind a header sent separately.
      if (position < buffered && position < end) {
        int64_t upTo = std::min<int64_t>(end, buffered);
        sendExact(payload() + position, static_cast<int32_t>(upTo - position));
        position = upTo;
      }
      if (position < end) {
        // By now the buffered bytes are all sent, so position - buffered is the offset into the
        // caller's data.
        sendExact(extra + (position - buffered), static_cast<int32_t>(end - position));
        position = end;
      }
    }
  }
  outputLength_ = 0;
  flushProgress_ = 0;
}

// With 100 bytes buffered and framing on, 104 have to leave. If the transport takes 60,
// flushProgress_ becomes 60 and the result is false; the next call offers the other 44.
bool Stream::tryFlush() {
  if (outputLength_ == 0) return true;
  int32_t headerLength = outputMultiplexed_ ? kHeaderRoom : 0;
  int32_t frame = outputMultiplexed_ ? std::min(outputLength_, kMaxFrameLength) : outputLength_;
  // The header sits just before the payload, so both leave in one write.
  if (flushProgress_ == 0 && outputMultiplexed_) putFrameHeader(outputBuffer_.data(), frame);
  const uint8_t* start = payload() - headerLength;
  int32_t moved = transport_->write(start + flushProgress_, frame + headerLength - flushProgress_);
  if (moved > 0) blockedSince_ = 0;
  flushProgress_ += moved;
  if (flushProgress_ < frame + headerLength) return false;
  flushProgress_ = 0;
  // The rest moves to the front, because the next frame needs its header room directly before its
  // payload. False tells the caller to come again.
  if (frame < outputLength_) {
    std::memmove(payload(), payload() + frame, static_cast<size_t>(outputLength_ - frame));
    outputLength_ -= frame;
    return false;
  }
  outputLength_ = 0;
  return true;
}

// Raw reads share the receive buffer with pollInput, so bytes fetched beyond this length are still
// there when multiplexing starts.
int32_t Stream::readAll(void* buffer, int32_t length) {
  // Time spent away from the stream is not a stall.
  blockedSince_ = 0;
  receiveExact(static_cast<uint8_t*>(buffer), length, true);
  return length;
}

int32_t Stream::writeAll(const void* data, int32_t length) {
  blockedSince_ = 0;
  sendExact(static_cast<const uint8_t*>(data), length);
  return length;
}

// Input is demultiplexed and output buffered in either case; the argument decides only whether
// sent bytes get frame headers.
void Stream::startMultiplexing(bool multiplexOutput) {
  inputMultiplexed_ = true;
  outputBuffered_ = true;
  outputMultiplexed_ = multiplexOutput;
}

void Stream::startUnboundedOutput() {
  if (outputLength_ > 0) flush();
  boundedOutput_ = false;
}

// Takes at most one header per call, so false can also mean that a message was just handled and
// more input may follow.
bool Stream::pollData() {
  // Bytes drained ahead while a write was blocked are data ready to read.
  if (inputDataLeft_ > 0 || readAheadEnd_ > readAheadStart_) return true;
  uint32_t header = 0;
  if (pollInput(header)) handleFrame(header, "pollData");
  return inputDataLeft_ > 0;
}

// Stops at the frame's end: tryFlush then leaves flushProgress_ at 0, even if further buffered
// bytes remain for a later flush.
void Stream::finishHalfSentFrame() {
  blockedSince_ = 0;
  while (flushProgress_ != 0 && !tryFlush()) waitForTransport("writeAll", true, false);
}

void Stream::checkCancel() {
  if (cancelFlag_ != nullptr && cancelFlag_->load() != 0) raiseCancel();
}

// Cancel and deadline come before the wait, so a caller that loops over this sees them even when
// the transport is ready each time.
void Stream::waitForTransport(const char* label, bool forWriting, bool forReading) {
  checkCancel();
  checkDeadline();
  bool ready;
  if (forWriting && forReading) {
    ready = transport_->waitReadableOrWritable(kWaitMs);
  } else if (forWriting) {
    ready = transport_->waitWritable(kWaitMs);
  } else {
    ready = transport_->waitReadable(kWaitMs);
  }
  // A ready transport is not progress yet: only moved data ends a stall.
  if (!ready) applyStallRule(label);
}

// With 600 seconds and a stall begun at 1000, nothing happens up to 1300, onIdle runs on each call
// from 1301, and from 1601 the stream fails unless keepWaiting objects. A negative span, from a
// clock set back, counts as no stall.
void Stream::applyStallRule(const char* label) {
  int64_t now = clock_();
  if (blockedSince_ == 0) {
    blockedSince_ = now;
    return;
  }
  int64_t stalled = now - blockedSince_;
  if (stalled < 0 || stalled <= stallTimeoutSeconds_ / 2) return;
  transport_->onIdle();
  // Read again because onIdle may itself have taken time.
  stalled = clock_() - blockedSince_;
  if (stalled < 0 || stalled <= stallTimeoutSeconds_) return;
  if (transport_->keepWaiting()) return;
  raiseFatal(LogRecord("STREAM_TIMEOUT", LOG_FATAL)
             << "O canal rsync esteve bloqueado por mais de " << stallTimeoutSeconds_ << " segundos (" << label << ":"
             << diagnostics() << ")");
}

// The order differs from State: the message code comes first and boundedOutput last.
std::string Stream::diagnostics() const {
  State s = state();
  std::string text = formatNumber(s.currentMessageCode);
  for (int32_t value : {int32_t{s.inputMultiplexed}, int32_t{s.outputBuffered}, int32_t{s.outputMultiplexed},
                        s.inputDataLeft, s.outputCapacity, s.outputLength, s.readAheadCapacity, s.readAheadStart,
                        s.readAheadEnd, s.flushProgress, int32_t{s.boundedOutput}}) {
    text.append(":").append(formatNumber(value));
  }
  return text;
}

}  // namespace rsync
