#include "tests/rsync_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace testing_util {

namespace {

bool canConnect(int port) {
  int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(handle);
  return ok;
}

}  // namespace

RsyncDaemon::RsyncDaemon(int protocol) : protocol_(protocol) { makeDirectories(module()); }

RsyncDaemon::~RsyncDaemon() { stop(); }

bool RsyncDaemon::available() { return ::access("/usr/bin/rsync", X_OK) == 0; }

int RsyncDaemon::freePort() {
  int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(handle);
  return ntohs(address.sin_port);
}

bool RsyncDaemon::start() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    std::string secrets = dir_ / "secrets";
    writeFile(secrets, "user:lamp\n");
    ::chmod(secrets.c_str(), 0600);
    std::string config = dir_ / "rsyncd.conf";
    writeFile(config, "port = " + std::to_string(port_) +
                          "\naddress = 127.0.0.1\nuse chroot = no\npid file = " + (dir_ / "rsyncd.pid") +
                          "\nlog file = " + (dir_ / "rsyncd.log") + "\n[rs_kelmo]\npath = " + module() +
                          "\nread only = yes\nauth users = user\nsecrets file = " + secrets +
                          "\nuid = " + std::to_string(::getuid()) + "\ngid = " + std::to_string(::getgid()) + "\n");
    std::vector<std::string> words = {"rsync", "--daemon", "--no-detach", "--config=" + config};
    if (protocol_ != 0) words.push_back("--protocol=" + std::to_string(protocol_));
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv("/usr/bin/rsync", argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (canConnect(port_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;  // the port was taken meanwhile: try another
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
  }
  return false;
}

void RsyncDaemon::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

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
  writeFile(module + "/data/large.bin", randomBytes(3 * 1024 * 1024 + 17, 2));
  writeFile(module + "/data/maps/x.map", randomBytes(5000, 3));
  writeFile(module + "/data/maps/deep/y.map", randomBytes(700, 4));
  writeFile(module + "/name with space.txt", "space\n");
  writeFile(module + "/ação_ü.txt", "utf-8\n");
  writeFile(module + "/readonly.txt", "read only\n");
  ::chmod((module + "/readonly.txt").c_str(), 0444);
  writeFile(module + "/run.sh", "#!/bin/sh\necho run\n");
  ::chmod((module + "/run.sh").c_str(), 0755);
  ::symlink("small.txt", (module + "/link.txt").c_str());
  ::symlink("data/maps", (module + "/maps-link").c_str());
  // Some times in the past, one after 2038.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (module + "/small.txt").c_str(), times, 0);
  times[1].tv_sec = 2300000000;
  ::utimensat(AT_FDCWD, (module + "/medium.bin").c_str(), times, 0);
}

}  // namespace testing_util
