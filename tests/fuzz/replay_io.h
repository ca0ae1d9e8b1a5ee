// What the fuzz harnesses share: a transport that replays the input as the
// server's bytes, a stream clock that jumps forward, and the quiet log.
//
// Every input starts with the harness's own option bytes, then three
// transport bytes, then what the server sends:
//   flags   ReplayFlags below
//   seed    picks the sizes of short reads and partial writes
//   cancel  with kCancel, the transport call at which the user cancels
//
// Where a harness asks for it, the server's bytes are turns separated by
// kTurnMark: a turn is held back until the client has written something
// after the previous turn was read out, as a server answers only what has
// reached it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rsync/base/exception.h"
#include "rsync/wire/io.h"
#include "rsync/wire/stream.h"

namespace fuzzing {

enum ReplayFlags : uint8_t {
  kShortReads = 0x01,     // reads deliver a few bytes at a time
  kEmptyReads = 0x02,     // some reads find nothing
  kPartialWrites = 0x04,  // writes are accepted in pieces, some not at all
  kSilentAtEnd = 0x08,    // after the last byte the server stays silent (else it closes)
  kCancel = 0x10,         // the user cancels at the chosen call
  kKeepWaiting = 0x60,    // how many times (0-3) a stall may be extended
  kVerboseLog = 0x80,     // build every log record (into a null view)
};

// Reads option bytes from the front of the input; 0 once it is used up.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t take() { return position_ < size_ ? data_[position_++] : 0; }
  std::string rest() const { return std::string(reinterpret_cast<const char*>(data_ + position_), size_ - position_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Small deterministic generator for the transport's choices.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// Between the server's turns.
inline constexpr char kTurnMark[] = "~TURN~";

// The server's side of one conversation: the transport bytes and what the
// server sends.
struct ReplayScript {
  ReplayScript() = default;
  // Takes the three transport bytes and the rest of the input.
  explicit ReplayScript(InputCursor& input);

  uint8_t flags = 0;
  uint8_t seed = 0;
  uint8_t cancelAt = 0;
  std::string bytes;
  // Split bytes into turns at kTurnMark.
  bool turns = false;
  // Every read delivers one byte, so that what the transport has handed
  // out is what the client has taken.
  bool byteByByte = false;
};

// The same server bytes, ends and stall extensions as script, delivered a
// byte at a time with no empty reads or refused writes.
ReplayScript byteByByteCopy(const ReplayScript& script);

// True for the stall time-out, whose moment depends on how often the
// client waited.
bool isTimeOut(const rsync::Exception& e);

// Replays the server's bytes. Never waits. A read right after an accepted
// write finds nothing, once, so that a client that has more to say says it
// before it takes the next answer.
class ReplayIO : public rsync::IO {
 public:
  explicit ReplayIO(const ReplayScript& script);

  void connect(const char*, int32_t*) override {}
  void close() override {}
  void getCredentials(std::string& user, std::string& password, std::string& module) override {
    user = "user";
    password = "lamp";
    module = "rs_kelmo";
  }
  int32_t read(uint8_t* buffer, int32_t size) override;
  int32_t write(const uint8_t* data, int32_t size) override;
  void onIdle() override {}
  bool keepWaiting() override;
  bool waitReadable(int32_t) override;
  bool waitWritable(int32_t) override { return true; }
  bool waitReadableOrWritable(int32_t) override { return true; }

  // The server's bytes handed out so far.
  size_t delivered() const { return delivered_; }
  // Everything the client has written.
  std::string written;

 private:
  void countCall();
  // True when the current turn has bytes, moving on to the next turn when
  // the client has spoken.
  bool available();

  uint8_t flags_;
  Rng rng_;
  int32_t cancelAt_;
  bool byteByByte_;
  int32_t calls_ = 0;
  int32_t keepWaitingLeft_;
  bool justWrote_ = false;
  bool wroteSinceTurnEnd_ = false;
  std::vector<std::string> turns_;
  size_t turn_ = 0;
  size_t position_ = 0;
  size_t delivered_ = 0;
};

// Passes every call to target, so that one long-lived stream or client can
// serve many inputs.
class ForwardingIO : public rsync::IO {
 public:
  void connect(const char* command, int32_t* version) override { target->connect(command, version); }
  void close() override { target->close(); }
  void getCredentials(std::string& user, std::string& password, std::string& module) override {
    target->getCredentials(user, password, module);
  }
  int32_t read(uint8_t* buffer, int32_t size) override { return target->read(buffer, size); }
  int32_t write(const uint8_t* data, int32_t size) override { return target->write(data, size); }
  void onIdle() override { target->onIdle(); }
  bool keepWaiting() override { return target->keepWaiting(); }
  bool waitReadable(int32_t ms) override { return target->waitReadable(ms); }
  bool waitWritable(int32_t ms) override { return target->waitWritable(ms); }
  bool waitReadableOrWritable(int32_t ms) override { return target->waitReadableOrWritable(ms); }

  rsync::IO* target = nullptr;
};

// A clock that moves 61 seconds on every call, so the stall rule ends a
// silent server within a few waits.
rsync::Stream::Clock jumpingClock();

// A finding that no sanitizer sees: says what broke and aborts.
[[noreturn]] void fail(const std::string& what);

// Fresh process-wide state for one input: cancel flag clear, no view, and
// log records built only when verbose.
void resetGlobals(uint8_t replayFlags);

}  // namespace fuzzing
