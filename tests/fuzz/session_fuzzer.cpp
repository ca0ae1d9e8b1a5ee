// The daemon opening and the session start, from whatever the server says.
// Options byte: 0x01 the remote-shell opening instead of the daemon's,
// 0x02 the client proposes protocol 29.
//
// Besides the sanitizers, the pace of the transport must not matter: the
// conversation is first replayed a byte at a time with every write taken
// whole, then at the input's pace over the bytes that the first run took,
// and both must end alike.
#include <memory>

#include "rsync/base/exception.h"
#include "rsync/engine/client.h"
#include "tests/fuzz/replay_io.h"

namespace {

struct Outcome {
  bool started = false;
  int32_t protocolVersion = 0;
  int32_t checksumSeed = 0;
  std::string written;
  size_t delivered = 0;
  bool timedOut = false;
};

Outcome start(const fuzzing::ReplayScript& script, uint8_t options) {
  fuzzing::ReplayIO io(script);
  fuzzing::resetGlobals(script.flags);
  // One client for each kind of opening, for all inputs: the session start
  // resets its stream and what the last opening agreed on, and fresh
  // buffers for each input would cost more than the opening.
  static fuzzing::ForwardingIO forwarding;
  static std::unique_ptr<rsync::Client> clients[4];
  std::unique_ptr<rsync::Client>& client = clients[options & 0x03];
  if (!client) {
    rsync::ClientOptions clientOptions;
    clientOptions.remoteShell = (options & 0x01) != 0;
    clientOptions.protocolVersion = (options & 0x02) ? 29 : 30;
    client = std::make_unique<rsync::Client>(&forwarding, clientOptions);
  }
  forwarding.target = &io;
  client->stream().setClock(fuzzing::jumpingClock());
  Outcome outcome;
  try {
    client->startSession("./");
    outcome.started = true;
  } catch (const rsync::Exception& e) {
    outcome.timedOut = fuzzing::isTimeOut(e);
  }
  outcome.protocolVersion = client->protocolVersion();
  outcome.checksumSeed = client->checksumSeed();
  outcome.written = io.written;
  outcome.delivered = io.delivered();
  forwarding.target = nullptr;
  return outcome;
}

void run(fuzzing::InputCursor& input, uint8_t options) {
  fuzzing::ReplayScript paced(input);
  if (paced.flags & fuzzing::kCancel) {
    start(paced, options);
    return;
  }
  fuzzing::ReplayScript plain = fuzzing::byteByByteCopy(paced);
  Outcome expected = start(plain, options);
  if (expected.started) {
    // A session only ever goes on in a version it speaks.
    if (expected.protocolVersion != 29 && expected.protocolVersion != 30) fuzzing::fail("unknown protocol version");
    // The server says no more than the client took.
    paced.bytes.resize(expected.delivered);
    paced.flags |= fuzzing::kSilentAtEnd;
  }
  Outcome outcome = start(paced, options);
  // How long a stall lasts depends on the pace (the clock jumps per wait).
  if (outcome.timedOut || expected.timedOut) return;
  if (outcome.started != expected.started) fuzzing::fail("the transport's pace decided whether the session started");
  if (expected.started && (outcome.protocolVersion != expected.protocolVersion ||
                           outcome.checksumSeed != expected.checksumSeed || outcome.written != expected.written)) {
    fuzzing::fail("the transport's pace changed the session");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputCursor input(data, size);
  uint8_t options = input.take();
  run(input, options);
  return 0;
}
