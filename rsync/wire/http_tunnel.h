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
// are allowed, as the environment's variables carry them); false with the
// problem in error (Portuguese) otherwise.
bool parseProxyAddress(const std::string& text, ProxySettings& proxy, std::string& error);

// Over io, already connected to the proxy: asks it for a tunnel to
// targetHost:targetPort and reads its answer (status line and headers,
// bounded in size, waiting in the stream's slices with the cancel flag
// looked at, at most kConnectTimeoutMs). Returns with the tunnel open and
// nothing of the daemon's bytes consumed; a refusal (any status but 2xx),
// a closed connection or an answer that is not HTTP is a fatal record
// "RSYNC_PROXY" with a plain message naming the proxy.
void openTunnel(IO& io, const std::string& targetHost, int32_t targetPort, const ProxySettings& proxy);

}  // namespace rsync
