/*
 * Holds the parts of the daemon fixture that do not depend on the system: the sample module, the
 * transport's settings and a client that stays at the login. The constructor makes the module
 * folder at once, so a test can fill it before start(). connectTo and holdDaemonPlace read port(),
 * so they come after start(). The destructor calls stop(), which must therefore cope with a daemon
 * that is already stopped or never started.
 */
#include "tests/support/rsync_daemon.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/loopback_listener.h"

namespace testing_util {

RsyncDaemon::RsyncDaemon(int protocol) : protocol_(protocol) { makeDirectories(module()); }

RsyncDaemon::~RsyncDaemon() { stop(); }

std::string RsyncDaemon::logText() const { return readFile(dir_ / "rsyncd.log"); }

std::string RsyncDaemon::caPem() const { return tls ? readFile(dir_ / kTlsFolder + "/ca.pem") : std::string(); }

void connectTo(const RsyncDaemon& daemon, rsync::SocketIO& transport) {
  transport.host = "127.0.0.1";
  transport.port = daemon.port();
  transport.user = "user";
  transport.password = "lamp";
  transport.module = "rs_kelmo";
}

// Each file has its own seed, so no two of the random ones start alike. Modes and times are set
// after the contents, since writing would change the time again and a read-only file may refuse to
// be opened.
void populateSampleModule(const std::string& module) {
  makeDirectories(module + "/data/maps/deep");
  makeDirectories(module + "/empty folder");
  writeFile(module + "/small.txt", "hello\n");
  writeFile(module + "/empty.bin", "");
  writeFile(module + "/medium.bin", randomBytes(300000, 1));
  // 3145745 bytes: an odd size, so the last block is a short one for any even block size.
  writeFile(module + "/data/large.bin", randomBytes(3 * 1024 * 1024 + 17, 2));
  writeFile(module + "/data/maps/x.map", randomBytes(5000, 3));
  writeFile(module + "/data/maps/deep/y.map", randomBytes(700, 4));
  writeFile(module + "/name with space.txt", "space\n");
  writeFile(module + "/ação_ü.txt", "utf-8\n");
  writeFile(module + "/readonly.txt", "read only\n");
  setReadOnly(module + "/readonly.txt");
  writeFile(module + "/run.sh", "#!/bin/sh\necho run\n");
  setExecutable(module + "/run.sh");
  // Links only where this system can make them.
  makeSymlink("small.txt", module + "/link.txt");
  makeSymlink("data/maps", module + "/maps-link");
  // Some times in the past, one after 2038.
  setModificationTime(module + "/small.txt", 1000000000);
  // Above 2147483647, the largest signed 32-bit time.
  setModificationTime(module + "/medium.bin", 2300000000);
}

// The daemon takes the place before it asks for the password; a client
// that has just ended may still hold it for a moment.
intptr_t holdDaemonPlace(const RsyncDaemon& daemon) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    intptr_t holder = connectLoopback(daemon.port());
    // Greeting and module name go out together, without waiting for the daemon's own greeting.
    const std::string opening = "@RSYNCD: 30.0\nrs_kelmo\n";
    sendAll(holder, opening.data(), static_cast<int>(opening.size()));
    std::string answer;
    char buffer[256];
    int n;
    // Reads until two lines are complete: the daemon's greeting and its reply to the module name.
    // With no newline yet, the inner find gives npos, and npos + 1 wraps to 0, so the outer search
    // starts at the front and fails too. A closed connection or an error also ends the loop.
    while (answer.find('\n', answer.find('\n') + 1) == std::string::npos &&
           (n = receiveSome(holder, buffer, sizeof buffer)) > 0) {
      answer.append(buffer, n);
    }
    // The socket is returned open, and the caller must close it to free the place.
    if (answer.find("AUTHREQD") != std::string::npos) return holder;
    closeSocket(holder);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the daemon's place could not be taken";
  return -1;
}

}  // namespace testing_util
