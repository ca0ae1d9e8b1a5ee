// Files' tokens, plain or compressed, through the token reader, up to four
// files in one session as a download reads them.
// Options: byte 1: 0x03 the compression (none, zlibx, zstd, lz4).
//
// Besides the sanitizers: no piece of data is larger than the block buffer,
// and the pace of the transport changes neither the tokens nor where the
// reading stops (the answer is replayed once at the input's pace and once a
// byte at a time). The seeds are the daemon's own answers.
#include <cstdint>
#include <optional>
#include <string>

#include "rsync/base/exception.h"
#include "rsync/engine/session.h"
#include "rsync/engine/token_reader.h"
#include "tests/fuzz/replay_io.h"

namespace {

// Runs of blocks and expanding data are cheap to send: the reading stops
// after this many tokens or bytes of data.
const int kMaxTokens = 100000;
const int64_t kMaxData = 16 << 20;

struct Outcome {
  uint64_t tokens = 1469598103934665603u;  // a hash of what was read
  void add(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) tokens = (tokens ^ bytes[i]) * 1099511628211u;
  }
  void add(int64_t number) { add(reinterpret_cast<const uint8_t*>(&number), sizeof number); }
  std::optional<std::string> fatal;
  bool timedOut = false;
};

Outcome read(const fuzzing::ReplayScript& script, rsync::Compression compression) {
  fuzzing::ReplayIO io(script);
  fuzzing::resetGlobals(script.flags);
  static fuzzing::ForwardingIO forwarding;
  static rsync::Session session(&forwarding, rsync::ClientOptions());
  forwarding.target = &io;
  session.compression = compression;
  session.decompressor.reset();  // a fresh session's stream
  session.stream->reset();
  session.stream->setClock(fuzzing::jumpingClock());
  session.stream->startMultiplexing(true);
  Outcome outcome;
  try {
    int tokens = 0;
    int64_t dataBytes = 0;
    auto more = [&] { return tokens < kMaxTokens && dataBytes < kMaxData; };
    for (int file = 0; file < 4 && more(); ++file) {
      std::unique_ptr<rsync::TokenReader> reader = rsync::makeTokenReader(session, "f");
      for (rsync::Token token = reader->next(); token.kind != rsync::Token::Kind::kEnd && more();
           token = reader->next(), ++tokens) {
        if (token.kind == rsync::Token::Kind::kBlock) {
          outcome.add(-1 - token.block);
        } else if (token.length > session.blockBufferSize) {
          fuzzing::fail("a piece of data larger than the block buffer");
        } else {
          // Where the pieces are cut may depend on the pace; the bytes may not.
          outcome.add(session.blockBuffer.data(), static_cast<size_t>(token.length));
          dataBytes += token.length;
        }
      }
      outcome.add(INT64_MIN);
    }
  } catch (const rsync::Exception& e) {
    outcome.fatal = e.code;
    outcome.timedOut = fuzzing::isTimeOut(e);
  }
  forwarding.target = nullptr;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputCursor input(data, size);
  auto compression = static_cast<rsync::Compression>(input.take() & 0x03);
  fuzzing::ReplayScript paced(input);
  Outcome outcome = read(paced, compression);
  if (paced.flags & fuzzing::kCancel) return 0;
  Outcome expected = read(fuzzing::byteByByteCopy(paced), compression);
  // How long a stall lasts depends on the pace (the clock jumps per wait).
  if (outcome.timedOut || expected.timedOut) return 0;
  if (outcome.tokens != expected.tokens || outcome.fatal != expected.fatal) {
    fuzzing::fail("the transport's pace changed the tokens read");
  }
  return 0;
}
