/*
 * Plays a scripted server to a client under test and resets the global state around it. The
 * constructor cuts the script into turns; read hands out the current turn, while write records
 * what the client says and unlocks the next one. Random choices come from one seeded generator, so
 * the same script and calls replay alike.
 */
#include "tests/fuzz/replay_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"

namespace fuzzing {

// Each take moves the cursor, so the fields must stay declared in this order, with bytes last.
ReplayScript::ReplayScript(InputCursor& input)
    : flags(input.take()), seed(input.take()), cancelAt(input.take()), bytes(input.rest()) {}

ReplayIO::ReplayIO(const ReplayScript& script)
    : flags_(script.flags), rng_(script.seed), cancelAt_(script.cancelAt), byteByByte_(script.byteByByte) {
  keepWaitingLeft_ = (flags_ & kKeepWaiting) >> 5;
  const std::string mark = kTurnMark;
  size_t start = 0;
  for (size_t found; script.turns && (found = script.bytes.find(mark, start)) != std::string::npos;
       start = found + mark.size()) {
    turns_.push_back(script.bytes.substr(start, found - start));
  }
  // The tail is pushed even when empty, so turns_[turn_] exists for any input. With turns on,
  // "ab~TURN~cd" gives "ab" and "cd".
  turns_.push_back(script.bytes.substr(start));
}

bool ReplayIO::available() {
  while (position_ == turns_[turn_].size()) {
    if (turn_ + 1 == turns_.size() || !wroteSinceTurnEnd_) return false;
    ++turn_;
    position_ = 0;
    // One write unlocks one turn, so even an empty turn needs a write of its own to pass.
    wroteSinceTurnEnd_ = false;
  }
  return true;
}

void ReplayIO::countCall() {
  ++calls_;
  // Calls count from 1, so a cancelAt_ of 0 never cancels.
  if ((flags_ & kCancel) && calls_ == cancelAt_) rsync::cancelRequested = 1;
}

int32_t ReplayIO::read(uint8_t* buffer, int32_t size) {
  countCall();
  if (justWrote_) {
    justWrote_ = false;
    return 0;
  }
  if (!available()) {
    if ((flags_ & kSilentAtEnd) || turn_ + 1 < turns_.size()) return 0;
    rsync::raiseFatal("RSYNC_SOCKET", "O socket foi fechado inesperadamente");
  }
  if ((flags_ & kEmptyReads) && rng_.next() % 4 == 0) return 0;
  const std::string& bytes = turns_[turn_];
  size_t n = std::min(static_cast<size_t>(size), bytes.size() - position_);
  if (flags_ & kShortReads) {
    uint32_t r = rng_.next();
    // One draw in eight allows up to 512 bytes, the others up to 8: r = 17 gives 1 + 2 % 8 = 3.
    size_t piece = r % 8 == 0 ? 1 + (r >> 3) % 512 : 1 + (r >> 3) % 8;
    n = std::min(n, piece);
  }
  if (byteByByte_) n = 1;
  std::memcpy(buffer, bytes.data() + position_, n);
  position_ += n;
  delivered_ += n;
  // Writes made before the turn was read out do not unlock the next.
  if (position_ == bytes.size()) wroteSinceTurnEnd_ = false;
  return static_cast<int32_t>(n);
}

int32_t ReplayIO::write(const uint8_t* data, int32_t size) {
  countCall();
  int32_t accepted = size;
  if (flags_ & kPartialWrites) {
    uint32_t r = rng_.next();
    accepted = r % 8 == 0 ? 0 : std::min<int32_t>(size, 1 + static_cast<int32_t>((r >> 3) % 4096));
  }
  if (accepted > 0) justWrote_ = wroteSinceTurnEnd_ = true;
  written.append(reinterpret_cast<const char*>(data), static_cast<size_t>(accepted));
  return accepted;
}

bool ReplayIO::keepWaiting() {
  if (keepWaitingLeft_ == 0) return false;
  --keepWaitingLeft_;
  return true;
}

bool ReplayIO::waitReadable(int32_t) {
  // Past the end a closed server is "readable" (the read fails); a silent
  // one, or a turn held back, lets the wait time out.
  if (available()) return true;
  return turn_ + 1 == turns_.size() && !(flags_ & kSilentAtEnd);
}

rsync::Stream::Clock jumpingClock() {
  // Shared, so that copies of the clock advance one count.
  auto now = std::make_shared<int64_t>(1000000);
  return [now] { return *now += 61; };
}

void fail(const std::string& what) {
  std::fprintf(stderr, "==fuzz== %s\n", what.c_str());
  std::abort();
}

void resetGlobals(uint8_t replayFlags) {
  rsync::cancelRequested = 0;
  rsync::setLogView(nullptr);
  rsync::logFirstLine = false;
  rsync::logThreshold = (replayFlags & kVerboseLog) ? rsync::LOG_DEBUG : rsync::LOG_FATAL + 1;
}

ReplayScript byteByByteCopy(const ReplayScript& script) {
  ReplayScript copy;
  copy.bytes = script.bytes;
  // Without the other flags nothing is drawn or cancelled, so seed and cancelAt can stay 0.
  copy.flags = script.flags & (kSilentAtEnd | kKeepWaiting);
  copy.byteByByte = true;
  return copy;
}

bool isTimeOut(const rsync::Exception& e) { return std::string_view(e.code) == "STREAM_TIMEOUT"; }

}  // namespace fuzzing
