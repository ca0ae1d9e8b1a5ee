// TCP transport to an rsync daemon over a non-blocking socket.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "rsync/wire/http_tunnel.h"
#include "rsync/wire/io.h"

namespace rsync {

// How long a connection attempt may take.
constexpr int32_t kConnectTimeoutMs = 10000;

// Wide enough for a POSIX descriptor and a Win32 SOCKET (whose invalid value,
// all ones, is -1 here too).
using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

class SocketIO : public IO {
 public:
  SocketIO() = default;
  SocketIO(const SocketIO&) = delete;
  SocketIO& operator=(const SocketIO&) = delete;
  ~SocketIO() override;

  void connect(const char* command, int32_t* protocolVersion) override;
  void close() override;
  void getCredentials(std::string& user, std::string& password, std::string& module) override;
  int32_t read(uint8_t* buffer, int32_t size) override;
  int32_t write(const uint8_t* data, int32_t size) override;
  void onIdle() override {}
  bool keepWaiting() override { return false; }
  bool waitReadable(int32_t milliseconds) override;
  bool waitWritable(int32_t milliseconds) override;
  bool waitReadableOrWritable(int32_t milliseconds) override;

  SocketHandle socketHandle = kNoSocket;
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;
  std::string module;
  // When enabled, connect reaches the proxy (a failure there names it, as
  // SOCKET_CONNECT) and opens a tunnel through it to host:port, which the
  // proxy resolves (see openTunnel).
  ProxySettings proxy;
  // Everything read from the server so far, on every connection.
  int64_t bytesReceived = 0;

 private:
  // The platform's readiness wait; events as the platform file defines them.
  bool waitFor(short events, int32_t milliseconds);
};

// The numeric addresses (IPv4 and IPv6) that host stands for, in the
// resolver's order without repeats; empty, with the reason written to
// errorText, when there is none. The cancel flag is looked at on both sides
// of the resolution.
std::vector<std::string> resolveAddresses(const std::string& host, std::ostream& errorText);

// A connected non-blocking socket, or kNoSocket with the reason written to
// errorText: also when the attempt ended in an error (a refusal) within the
// wait. The cancel flag is looked at before and after the name resolution
// and every 100 ms of the connect wait (the fatal cancel record).
SocketHandle connectTcp(const std::string& host, int32_t port, std::ostream& errorText,
                        int32_t timeoutMs = kConnectTimeoutMs);

}  // namespace rsync
