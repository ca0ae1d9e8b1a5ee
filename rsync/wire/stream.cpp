#include "rsync/wire/stream.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "rsync/base/log.h"

namespace rsync {

namespace {

const int32_t kWaitMs = 100;
const int32_t kReceiveBufferSize = 256 * 1024;
const int64_t kIdleAfterSeconds = 300;
const int64_t kTimeoutSeconds = 600;

int64_t wallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

Stream::Stream(IO* transport, std::atomic<int32_t>* cancelFlag)
    : transport_(transport),
      cancelFlag_(cancelFlag),
      outputBuffer_(kBufferSize),
      readAheadBuffer_(kBufferSize),
      receiveBuffer_(kReceiveBufferSize),
      clock_(wallClockSeconds) {}

void Stream::reset() {
  inputMultiplexed = false;
  outputBuffered = false;
  outputMultiplexed = false;
  inputDataLeft = 0;
  outputLength = 0;
  readAheadStart = 0;
  readAheadEnd = 0;
  flushProgress = 0;
  boundedOutput = true;
  readPrevPositive = -1;
  readPrevNegative = 1;
  writePrevPositive = -1;
  writePrevNegative = 1;
  blockedSince = 0;
  currentMessageCode = -1;
  receiveStart_ = receiveEnd_ = 0;
}

int32_t Stream::transportRead(uint8_t* buffer, int32_t size) {
  if (size <= 0) return 0;
  if (receiveEnd_ == receiveStart_) {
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

int32_t Stream::read(void* buffer, int32_t length) {
  if (!inputMultiplexed) return readAll(buffer, length);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  if (readAheadEnd > readAheadStart && length > 0) {
    // Read-ahead bytes are older than anything still in the transport.
    int32_t n = std::min(length, readAheadEnd - readAheadStart);
    std::memcpy(out, readAheadBuffer_.data() + readAheadStart, static_cast<size_t>(n));
    readAheadStart += n;
    done += n;
    if (readAheadStart >= readAheadEnd) readAheadStart = readAheadEnd = 0;
  }
  while (done < length) {
    blockedSince = 0;
    while (inputDataLeft <= 0) {
      uint32_t header = 0;
      if (pollInput(header)) {
        handleMessage(header);
        blockedSince = 0;
      } else {
        waitForTransport("read", false, true);
      }
    }
    int32_t n = std::min(length - done, inputDataLeft);
    readAll(out + done, n);
    inputDataLeft -= n;
    done += n;
  }
  return length;
}

int32_t Stream::write(const void* data, int32_t length) {
  if (!outputBuffered) return writeAll(data, length);
  if (flushProgress != 0) {
    raiseFatal("RSYNC_WRITE", "Tentativa de escrever enquanto uma operação de despejo estava incompleta");
  }
  if (length <= 0) return length;
  if (boundedOutput) {
    if (length < outputCapacity - outputLength) {
      std::memcpy(outputBuffer_.data() + outputLength, data, static_cast<size_t>(length));
      outputLength += length;
    } else {
      flush(data, length);
    }
    return length;
  }
  if (length > outputCapacity - outputLength) {
    int64_t needed = static_cast<int64_t>(outputLength) + length;
    int64_t capacity = static_cast<int64_t>(outputCapacity) * 2;
    if (capacity < needed) capacity = needed * 2;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    outputBuffer_.resize(static_cast<size_t>(capacity));
    outputCapacity = static_cast<int32_t>(capacity);
  }
  std::memcpy(outputBuffer_.data() + outputLength, data, static_cast<size_t>(length));
  outputLength += length;
  return length;
}

void Stream::writeFrameHeader(int32_t length) {
  uint8_t header[4] = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>((length >> 8) & 0xFF),
                       static_cast<uint8_t>((length >> 16) & 0xFF), 7};
  writeAll(header, 4);
}

void Stream::flush(const void* data, int32_t length) {
  if (length < 0) length = 0;
  if (!outputBuffered || (outputLength == 0 && length == 0)) return;
  if (flushProgress > 0) {
    raiseFatal("RSYNC_WRITE", "Tentativa de escrever enquanto uma operação de despejo estava incompleta");
  }
  const auto* extra = static_cast<const uint8_t*>(data);
  int32_t buffered = outputLength;
  // Nothing may be appended while we block below: a message handled meanwhile
  // never writes, so the buffer is stable until outputLength is reset.
  if (!outputMultiplexed) {
    if (buffered > 0) writeAll(outputBuffer_.data(), buffered);
    if (length > 0) writeAll(extra, length);
  } else {
    // A frame header describes at most 16 MiB - 1 bytes: send more as
    // several frames.
    int64_t total = static_cast<int64_t>(buffered) + length;
    int64_t position = 0;
    while (position < total) {
      int32_t frame = static_cast<int32_t>(std::min<int64_t>(total - position, kMaxFrameLength));
      writeFrameHeader(frame);
      int64_t end = position + frame;
      if (position < buffered) {
        int64_t upTo = std::min<int64_t>(end, buffered);
        writeAll(outputBuffer_.data() + position, static_cast<int32_t>(upTo - position));
        position = upTo;
      }
      if (position < end) {
        writeAll(extra + (position - buffered), static_cast<int32_t>(end - position));
        position = end;
      }
    }
  }
  outputLength = 0;
  flushProgress = 0;
}

bool Stream::tryFlush() {
  if (outputLength == 0) return true;
  int32_t headerLength = outputMultiplexed ? 4 : 0;
  int32_t frame = outputMultiplexed ? std::min(outputLength, kMaxFrameLength) : outputLength;
  int32_t moved;
  if (flushProgress < headerLength) {
    uint8_t header[4] = {static_cast<uint8_t>(frame & 0xFF), static_cast<uint8_t>((frame >> 8) & 0xFF),
                         static_cast<uint8_t>((frame >> 16) & 0xFF), 7};
    moved = transport_->write(header + flushProgress, headerLength - flushProgress);
  } else {
    int32_t offset = flushProgress - headerLength;
    moved = transport_->write(outputBuffer_.data() + offset, frame - offset);
  }
  flushProgress += moved;
  if (flushProgress < frame + headerLength) return false;
  flushProgress = 0;
  if (frame < outputLength) {
    std::memmove(outputBuffer_.data(), outputBuffer_.data() + frame, static_cast<size_t>(outputLength - frame));
    outputLength -= frame;
    return false;
  }
  outputLength = 0;
  return true;
}

int32_t Stream::readAll(void* buffer, int32_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  blockedSince = 0;
  int32_t done = 0;
  while (done < length) {
    int32_t n = transportRead(out + done, length - done);
    done += n;
    if (n > 0) {
      blockedSince = 0;
      continue;
    }
    waitForTransport("readAll", false, true);
  }
  return length;
}

int32_t Stream::writeAll(const void* data, int32_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  blockedSince = 0;
  int32_t done = 0;
  while (done < length) {
    int32_t n = transport_->write(in + done, length - done);
    done += n;
    if (n > 0) {
      blockedSince = 0;
      continue;
    }
    waitForTransport("writeAll", true, false);
    // The server may be blocked sending to us: take its data meanwhile.
    uint32_t header = 0;
    if (pollInput(header)) handleMessage(header);
  }
  return length;
}

void Stream::startMultiplexing(bool multiplexOutput) {
  inputMultiplexed = true;
  outputBuffered = true;
  outputMultiplexed = multiplexOutput;
}

void Stream::startUnboundedOutput() {
  if (outputLength > 0) flush();
  boundedOutput = false;
}

bool Stream::pollData() {
  if (inputDataLeft > 0) return true;
  uint32_t header = 0;
  if (pollInput(header)) handleMessage(header);
  return inputDataLeft > 0;
}

void Stream::finishHalfSentFrame() {
  while (flushProgress != 0 && !tryFlush()) waitForTransport("writeAll", true, false);
}

void Stream::checkCancel() {
  if (cancelFlag_ != nullptr && cancelFlag_->load() != 0) {
    raiseFatal("RSYNC_CANCEL", "A operação foi cancelada pelo usuário");
  }
}

void Stream::waitForTransport(const char* label, bool forWriting, bool forReading) {
  checkCancel();
  bool ready;
  if (forWriting && forReading) {
    ready = transport_->waitReadableOrWritable(kWaitMs);
  } else if (forWriting) {
    ready = transport_->waitWritable(kWaitMs);
  } else {
    ready = transport_->waitReadable(kWaitMs);
  }
  if (ready) {
    blockedSince = 0;
    return;
  }
  applyStallRule(label);
}

void Stream::applyStallRule(const char* label) {
  int64_t now = clock_();
  if (blockedSince == 0) {
    blockedSince = now;
    return;
  }
  int64_t stalled = now - blockedSince;
  if (stalled < 0 || stalled <= kIdleAfterSeconds) return;
  transport_->onIdle();
  stalled = clock_() - blockedSince;
  if (stalled < 0 || stalled <= kTimeoutSeconds) return;
  if (transport_->keepWaiting()) return;
  raiseFatal(LogRecord("STREAM_TIMEOUT", LOG_FATAL)
             << "O canal rsync esteve bloqueado por mais de " << static_cast<int32_t>(kTimeoutSeconds)
             << " segundos (" << label << ":" << diagnostics() << ")");
}

std::string Stream::diagnostics() const {
  std::string text = formatNumber(currentMessageCode);
  for (int32_t value : {int32_t{inputMultiplexed}, int32_t{outputBuffered}, int32_t{outputMultiplexed}, inputDataLeft,
                        outputCapacity, outputLength, readAheadCapacity, readAheadStart, readAheadEnd, flushProgress,
                        int32_t{boundedOutput}}) {
    text += ":" + formatNumber(value);
  }
  return text;
}

}  // namespace rsync
