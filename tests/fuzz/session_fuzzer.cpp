// The daemon opening and the session start, from whatever the server says.
// Options byte: 0x01 the remote-shell opening instead of the daemon's,
// 0x02 the client proposes protocol 29.
//
// Besides the sanitizers, the pace of the transport must not matter: the
// conversation is first replayed a byte at a time with every write taken
// whole, then at the input's pace over the bytes that the first run took,
// and both must end alike.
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

template <class Base>
Outcome start(const fuzzing::ReplayScript& script, uint8_t options) {
  fuzzing::ReplayIO<Base> io(script);
  fuzzing::resetGlobals(script.flags);
  // One client for all inputs: the session start resets its stream, and
  // fresh buffers for each input would cost more than the opening.
  static fuzzing::ForwardingIO<Base> forwarding;
  static rsync::Client client(&forwarding);
  forwarding.target = &io;
  client.stream->setClock(fuzzing::jumpingClock());
  client.protocolVersion = (options & 0x02) ? 29 : 30;
  client.checksumSeed = 0;
  Outcome outcome;
  try {
    client.startSession("./");
    outcome.started = true;
  } catch (const rsync::Exception& e) {
    outcome.timedOut = fuzzing::isTimeOut(e);
  }
  outcome.protocolVersion = client.protocolVersion;
  outcome.checksumSeed = client.checksumSeed;
  outcome.written = io.written;
  outcome.delivered = io.delivered();
  forwarding.target = nullptr;
  return outcome;
}

template <class Base>
void run(fuzzing::InputCursor& input, uint8_t options) {
  fuzzing::ReplayScript paced(input);
  if (paced.flags & fuzzing::kCancel) {
    start<Base>(paced, options);
    return;
  }
  fuzzing::ReplayScript plain = fuzzing::byteByByteCopy(paced);
  Outcome expected = start<Base>(plain, options);
  if (expected.started) {
    // A session only ever goes on in a version it speaks.
    if (expected.protocolVersion != 29 && expected.protocolVersion != 30) fuzzing::fail("unknown protocol version");
    // The server says no more than the client took.
    paced.bytes.resize(expected.delivered);
    paced.flags |= fuzzing::kSilentAtEnd;
  }
  Outcome outcome = start<Base>(paced, options);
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
  if (options & 0x01) {
    run<rsync::SSHIO>(input, options);
  } else {
    run<rsync::IO>(input, options);
  }
  return 0;
}
