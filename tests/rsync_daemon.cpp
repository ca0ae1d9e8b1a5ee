/*
 * Creates the module folder a test daemon serves, fills it with sample files and points a socket
 * transport at it. The constructor makes the folder at once, so a test can populate it before the
 * daemon starts, and the destructor stops the daemon.
 */
#include "tests/rsync_daemon.h"

namespace testing_util {

RsyncDaemon::RsyncDaemon(int protocol) : protocol_(protocol) { makeDirectories(module()); }

RsyncDaemon::~RsyncDaemon() { stop(); }

std::string RsyncDaemon::logText() const { return readFile(dir_ / "rsyncd.log"); }

void connectTo(const RsyncDaemon& daemon, rsync::SocketIO& transport) {
  transport.host = "127.0.0.1";
  transport.port = daemon.port();
  transport.user = "user";
  transport.password = "lamp";
  transport.module = "rs_kelmo";
}

void populateSampleModule(const std::string& module) {
  makeDirectories(module + "/data/maps/deep");
  makeDirectories(module + "/empty folder");
  writeFile(module + "/small.txt", "hello\n");
  writeFile(module + "/empty.bin", "");
  writeFile(module + "/medium.bin", randomBytes(300000, 1));
  // The extra 17 bytes keep the size off a round block boundary, so the last block is a short one.
  writeFile(module + "/data/large.bin", randomBytes(3 * 1024 * 1024 + 17, 2));
  writeFile(module + "/data/maps/x.map", randomBytes(5000, 3));
  writeFile(module + "/data/maps/deep/y.map", randomBytes(700, 4));
  writeFile(module + "/name with space.txt", "space\n");
  writeFile(module + "/ação_ü.txt", "utf-8\n");
  writeFile(module + "/readonly.txt", "read only\n");
  // Comes after the write, which a read-only file would refuse.
  setReadOnly(module + "/readonly.txt");
  writeFile(module + "/run.sh", "#!/bin/sh\necho run\n");
  setExecutable(module + "/run.sh");
  // Links only where this system can make them.
  makeSymlink("small.txt", module + "/link.txt");
  makeSymlink("data/maps", module + "/maps-link");
  // Some times in the past, one after 2038.
  setModificationTime(module + "/small.txt", 1000000000);
  // 2300000000 is above 2147483647, the largest signed 32-bit time.
  setModificationTime(module + "/medium.bin", 2300000000);
}

}  // namespace testing_util
