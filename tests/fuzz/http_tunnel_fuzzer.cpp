// A proxy's answer to CONNECT, as any proxy on the player's network may
// send it, through the tunnel's opening.
// Options: byte 1: 0x01 a login is sent.
//
// Besides the sanitizers: an opening that succeeds has read exactly the
// answer's head, up to and with its blank line, and not a byte of what
// follows (the daemon's greeting); one that fails says "RSYNC_PROXY" (or a
// cancel).
#include <cstdint>
#include <cstring>
#include <string>

#include "rsync/base/exception.h"
#include "rsync/wire/http_tunnel.h"
#include "tests/fuzz/replay_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputCursor input(data, size);
  bool login = (input.take() & 0x01) != 0;
  fuzzing::ReplayScript script(input);
  // A silent proxy is waited for in real time: only the closing one here.
  script.flags &= static_cast<uint8_t>(~fuzzing::kSilentAtEnd);
  fuzzing::resetGlobals(script.flags);
  fuzzing::ReplayIO io(script);
  rsync::ProxySettings proxy{"proxy.example", 3128, login ? "ana" : "", login ? "s3nha" : ""};
  try {
    rsync::openTunnel(io, "mirror.example", 874, proxy);
  } catch (const rsync::Exception& e) {
    if (std::strcmp(e.code, "RSYNC_PROXY") != 0 && std::strcmp(e.code, "RSYNC_CANCEL") != 0) {
      fuzzing::fail("the tunnel failed with another code");
    }
    return 0;
  }
  std::string head = script.bytes.substr(0, io.delivered());
  if (!(head.ends_with("\n\n") || head.ends_with("\r\n\r\n"))) fuzzing::fail("the tunnel took more than the head");
  if (head.find("\n\n") + 2 != head.size() && head.find("\r\n\r\n") + 4 != head.size()) {
    fuzzing::fail("the tunnel went on past the head's end");
  }
  if (!io.written.starts_with("CONNECT mirror.example:874 HTTP/1.1\r\n")) fuzzing::fail("no CONNECT request");
  return 0;
}
