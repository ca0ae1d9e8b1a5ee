// A real rsync daemon on a free loopback port, serving a module folder as
// "rs_kelmo" with user "user" and password "lamp" (or a login of the test's). Tests that need one skip when the rsync
// program is missing, unless REQUIRE_RSYNC_DAEMON=1 (CI) makes that a failure.
// Under Wine the daemon runs on the Linux side: a broker program started by
// the test script (its port in LAUNCHER_DAEMON_BROKER_PORT) starts one per
// test on the test's folder and stops it when the test lets go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rsync/wire/socket_io.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_terminator.h"

namespace testing_util {

struct DaemonLogin {
  std::string module = "rs_kelmo";
  std::string user = "user";
  std::string password = "lamp";
};

// What the daemon offers in its negotiation (its RSYNC_CHECKSUM_LIST and
// RSYNC_COMPRESS_LIST); empty: its own full lists.
struct DaemonLists {
  std::string checksums;
  std::string compressions;
};

class RsyncDaemon {
 public:
  // protocol 0 lets the daemon announce its own version.
  explicit RsyncDaemon(int protocol = 0);
  ~RsyncDaemon();
  RsyncDaemon(const RsyncDaemon&) = delete;
  RsyncDaemon& operator=(const RsyncDaemon&) = delete;

  // Starts the daemon on the module as it is; false when it did not come up.
  bool start();
  void stop();

  // The module's folder: fill it before or after start.
  std::string module() const { return dir_ / "module"; }
  int port() const { return port_; }
  std::string logText() const;

  static bool available();

  // Set before start: the module takes at most that many clients at once
  // (0: no limit). Linux only.
  int maxConnections = 0;
  // Set before start: the module's name and login. Linux only.
  DaemonLogin login;
  // Set before start: what the daemon negotiates. Linux only.
  DaemonLists lists;
  // Set before start: a TLS terminator in front of the daemon, presenting
  // that certificate, on tlsPort(); its CA's PEM in caPem().
  std::optional<TestCertificate> tls;
  // Set before start: the versions the terminator speaks. Linux only.
  TlsVersions tlsVersions = TlsVersions::kStudio;
  int tlsPort() const { return tlsPort_; }
  std::string caPem() const;
  // A port that nothing listens on right now.
  static int freePort();

 private:
  ScopedTempDir dir_;
  int protocol_;
  int port_ = 0;
  intptr_t process_ = -1;  // the daemon's pid, or the broker connection
  int tlsPort_ = 0;
  intptr_t tlsProcess_ = -1;  // the terminator's pid (Linux)
};

// Starts a daemon whose configuration and log live in folder and whose module
// is folder/module; its pid, or -1. Linux only (the broker uses it too).
intptr_t launchDaemon(const std::string& folder, int protocol, int& port, int maxConnections = 0,
                      const DaemonLogin& login = DaemonLogin(), const DaemonLists& lists = DaemonLists());
void stopDaemon(intptr_t pid);
// Starts the program words[0] (in envp, or this process's environment)
// and waits until something listens on port; its pid, or -1 when it ended
// first (the port was taken) or never listened. Linux only.
intptr_t startListening(std::vector<std::string> words, char** envp, int port, bool quiet = false);

// A connection that holds one place of the daemon's module (its client has
// chosen the module and not logged in yet), so that a daemon with
// maxConnections 1 is full; -1 (and a test failure) when none was had.
intptr_t holdDaemonPlace(const RsyncDaemon& daemon);

// The folder of the TLS terminator's certificates within a daemon's folder.
inline const char kTlsFolder[] = "tls";

// Points a transport at the daemon's module with the right login.
void connectTo(const RsyncDaemon& daemon, rsync::SocketIO& transport);

// Files of several sizes and kinds, as the daemon tests expect.
void populateSampleModule(const std::string& module);

}  // namespace testing_util

// Skips the test when no daemon can run here (and fails in CI).
#define REQUIRE_DAEMON()                                                             \
  do {                                                                               \
    if (!::testing_util::RsyncDaemon::available()) {                                 \
      if (std::getenv("REQUIRE_RSYNC_DAEMON") != nullptr) FAIL() << "rsync missing"; \
      GTEST_SKIP() << "rsync is not installed";                                      \
    }                                                                                \
  } while (0)
