// A tunnel through an HTTP proxy (the CONNECT method), the way a client
// reaches a daemon from a network that lets only a proxy out. The daemon
// (or its TLS terminator) then speaks inside the tunnel as over plain TCP.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/wire/io.h"

namespace rsync {

struct ProxySettings {
  std::string host;
  int32_t port = 0;
  // For Basic authentication; both empty: none. Never logged.
  std::string user;
  std::string password;
  bool enabled() const { return !host.empty(); }
};

// Reads "[user:password@]host:port" (an "http://" in front and a "/" after
// are allowed, as the environment's variables carry them; the login's
// percent-escapes are decoded, so "%23" is a '#', "%40" an '@', "%25" a
// '%'); false with the problem in error (Portuguese) otherwise, the value
// shown as shownProxyAddress gives it.
bool parseProxyAddress(const std::string& text, ProxySettings& proxy, std::string& error);

// A proxy value as it may be shown (log, console, window, error texts),
// whatever is wrong with it: a scheme ("http://") as written, then never
// the login (what comes before the last '@'), and the rest only when no
// password can be in it. A password follows a ':' of the login, and with
// no '@' the whole value may be "user:password" (a value cut short or
// missing its "@host:port"): so when the login has a ':', or there is no
// '@' and the rest has one, the rest is shown only when it reads as
// "host:port" (a name's or an address's characters, a port of 1 to 5
// digits), else as "***". A password that reads as a port cannot be told
// from one.
std::string shownProxyAddress(const std::string& text);

// Over io, already connected to the proxy: asks it for a tunnel to
// targetHost:targetPort and reads its answer (status line and headers,
// bounded in size, waiting in the stream's slices with the cancel flag
// looked at, at most kConnectTimeoutMs). Returns with the tunnel open and
// nothing of the daemon's bytes consumed; a refusal (any status but 2xx),
// a closed connection or an answer that is not HTTP is a fatal record
// "RSYNC_PROXY" with a plain message naming the proxy.
void openTunnel(IO& io, const std::string& targetHost, int32_t targetPort, const ProxySettings& proxy);

}  // namespace rsync
