// The TCP transport's name resolution and connection attempt, and the parts
// of SocketIO that make no system call of their own: the same on every
// system, through socket_system.h.
#include <algorithm>
#include <chrono>
#include <sstream>

#include "rsync/base/cancel.h"
#include "rsync/wire/socket_failures.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/socket_system.h"

namespace rsync {

namespace {

using SteadyClock = std::chrono::steady_clock;

const int kSocketBufferSize = 1048576;
// Long waits are cut into slices so that a cancel is seen in time.
const auto kWaitSlice = std::chrono::milliseconds(100);

void checkCancel() {
  if (cancelRequested.load() != 0) raiseCancel();
}

// The IPv4 and IPv6 addresses the resolver gave for host; false with the
// reason written to errorText when it gave no answer. Resolution cannot be
// interrupted: the flag is looked at on both sides of it.
bool lookUp(const std::string& host, std::vector<socket_system::Address>& found, std::ostream& errorText) {
  checkCancel();
  int status = socket_system::lookUp(host, found);
  checkCancel();
  if (status != 0) {
    socket_failure::resolveFailed(errorText, host, status);
    return false;
  }
  return true;
}

// A socket on its way to a connection, shut down and closed unless handed
// over (also when a cancel ends the attempt).
class PendingSocket {
 public:
  explicit PendingSocket(SocketHandle handle) : handle_(handle) {}
  PendingSocket(const PendingSocket&) = delete;
  PendingSocket& operator=(const PendingSocket&) = delete;
  ~PendingSocket() {
    if (handle_ != kNoSocket) socket_system::shutdownAndClose(handle_);
  }

  SocketHandle get() const { return handle_; }
  SocketHandle release() {
    SocketHandle handle = handle_;
    handle_ = kNoSocket;
    return handle;
  }

 private:
  SocketHandle handle_;
};

// Buffers and Nagle; a buffer that keeps its size is logged and the
// connection goes on.
void tune(SocketHandle handle) {
  if (int error = socket_system::setBufferSize(handle, true, kSocketBufferSize); error != 0) {
    socket_failure::logBufferSizeFailure(true, error);
  }
  if (socket_system::kWidensReceiveBuffer) {
    if (int error = socket_system::setBufferSize(handle, false, kSocketBufferSize); error != 0) {
      socket_failure::logBufferSizeFailure(false, error);
    }
  }
  // The opening is many short lines and the transfer interleaves small
  // requests with answers: do not let Nagle hold them back.
  socket_system::disableNagle(handle);
}

// Waits for the started attempt until the time-out, looking at the cancel
// flag every slice; false with the reason written to errorText.
bool awaitConnection(SocketHandle handle, const std::string& host, int32_t port, std::ostream& errorText,
                     int32_t timeoutMs) {
  SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  int ready = 0;
  int waitError = 0;
  while (ready == 0 && SteadyClock::now() < deadline) {
    checkCancel();
    ready = socket_system::waitForAttempt(handle, std::min(deadline, SteadyClock::now() + kWaitSlice), waitError);
  }
  if (ready < 0) {
    socket_failure::waitFailed(errorText, host, port, waitError);
    return false;
  }
  if (ready == 0) {
    socket_failure::timedOut(errorText, host, port);
    return false;
  }
  // A refused attempt also ends the wait; say so now rather than at the
  // first read or write.
  if (int error = socket_system::pendingError(handle); error != 0) {
    socket_failure::attemptFailed(errorText, host, port, error);
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> resolveAddresses(const std::string& host, std::ostream& errorText) {
  std::vector<socket_system::Address> found;
  if (!lookUp(host, found, errorText)) return {};
  std::vector<std::string> addresses;
  for (const socket_system::Address& address : found) {
    std::string text;
    if (!socket_system::numericText(address, text)) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
  }
  if (addresses.empty()) socket_failure::noIpAddress(errorText, host);
  return addresses;
}

SocketHandle connectTcp(const std::string& host, int32_t port, std::ostream& errorText, int32_t timeoutMs) {
  std::vector<socket_system::Address> found;
  if (!lookUp(host, found, errorText)) return kNoSocket;
  if (found.empty()) {
    socket_failure::noIpAddress(errorText, host);
    return kNoSocket;
  }
  const socket_system::Address& chosen = found.front();
  int createError = 0;
  PendingSocket socket(socket_system::create(chosen.family, createError));
  if (socket.get() == kNoSocket) {
    socket_failure::createFailed(errorText, createError);
    return kNoSocket;
  }
  if (int error = socket_system::setNonBlocking(socket.get()); error != 0) {
    socket_failure::nonBlockingFailed(errorText, error);
    return kNoSocket;
  }
  tune(socket.get());
  if (int error = socket_system::startConnect(socket.get(), chosen, port); error != 0) {
    socket_failure::attemptFailed(errorText, host, port, error);
    return kNoSocket;
  }
  if (!awaitConnection(socket.get(), host, port, errorText, timeoutMs)) return kNoSocket;
  return socket.release();
}

SocketIO::~SocketIO() { close(); }

void SocketIO::connect(const char*, int32_t*) {
  close();
  std::ostringstream errorText;
  if (!proxy.enabled()) {
    socketHandle = connectTcp(host, port, errorText);
    if (socketHandle == kNoSocket) raiseFatal("SOCKET_CONNECT", errorText.str());
    return;
  }
  socketHandle = connectTcp(proxy.host, proxy.port, errorText);
  if (socketHandle == kNoSocket) raiseFatal("SOCKET_CONNECT", "Sem conexão com o proxy. " + errorText.str());
  try {
    openTunnel(*this, host, port, proxy);
  } catch (...) {
    close();
    throw;
  }
}

void SocketIO::close() {
  if (socketHandle != kNoSocket) {
    socket_system::shutdownAndClose(socketHandle);
    socketHandle = kNoSocket;
  }
}

void SocketIO::getCredentials(std::string& outUser, std::string& outPassword, std::string& outModule) {
  outUser = user;
  outPassword = password;
  outModule = module;
}

}  // namespace rsync
