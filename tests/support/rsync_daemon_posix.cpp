/*
 * Runs a real rsync daemon on loopback for a test: launchDaemon writes the secrets and the
 * configuration into the test's folder, picks a port and passes the command to startListening,
 * which forks and polls until the port accepts. A port is known to be free only when it is asked
 * for, so a failed start is tried again on another one. The TLS terminator starts second, as it
 * needs the daemon's port, and stops first.
 */
#include "tests/support/rsync_daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

bool RsyncDaemon::available() { return ::access("/usr/bin/rsync", X_OK) == 0; }

// The zeroed address asks for port 0, so the system chooses a free one and getsockname reads it
// back. The socket is closed before the port is used, so another process can still take it.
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

// Taking words by value gives argv writable strings that outlive the fork. On -1 after a fork the
// child has already been reaped, so the caller has nothing to stop.
intptr_t startListening(std::vector<std::string> words, char** envp, int port, bool quiet) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet) {
      int output = ::open("/dev/null", O_WRONLY);
      ::dup2(output, 1);
      ::dup2(output, 2);
    }
    ::execve(argv[0], argv.data(), envp != nullptr ? envp : environ);
    ::_exit(127);
  }
  // 200 tries 20 ms apart give the child about 4 seconds to listen.
  for (int i = 0; i < 200; ++i) {
    if (canConnect(port)) return pid;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;  // the port was taken meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stopDaemon(pid);
  return -1;
}

intptr_t launchDaemon(const std::string& folder, int protocol, int& port, int maxConnections, const DaemonLogin& login,
                      const DaemonLists& lists) {
  // The child's environment is made before the fork: nothing allocates there.
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  if (!lists.checksums.empty()) environment.push_back("RSYNC_CHECKSUM_LIST=" + lists.checksums);
  if (!lists.compressions.empty()) environment.push_back("RSYNC_COMPRESS_LIST=" + lists.compressions);
  // These pointers lead into environment's strings, so they are taken only after the last
  // push_back, which could move them.
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = RsyncDaemon::freePort();
    std::string secrets = folder + "/secrets";
    // By default rsync refuses a secrets file that others can read, hence mode 0600.
    writeFile(secrets, login.user + ":" + login.password + "\n");
    ::chmod(secrets.c_str(), 0600);
    std::string config = folder + "/rsyncd.conf";
    writeFile(config, "port = " + std::to_string(port) +
                          "\naddress = 127.0.0.1\nsocket options = TCP_NODELAY\nuse chroot = no\npid file = " + folder +
                          "/rsyncd.pid\nlog file = " + folder + "/rsyncd.log\n[" + login.module +
                          "]\npath = " + folder + "/module\nread only = yes\nauth users = " + login.user +
                          "\nsecrets file = " + secrets + "\nuid = " + std::to_string(::getuid()) +
                          "\ngid = " + std::to_string(::getgid()) + "\n" +
                          (maxConnections > 0 ? "max connections = " + std::to_string(maxConnections) +
                                                    "\nlock file = " + folder + "/rsyncd.lock\n"
                                              : std::string()));
    // With --no-detach the daemon stays in the forked process, so the pid returned is the one to
    // signal and reap.
    std::vector<std::string> words = {"/usr/bin/rsync", "--daemon", "--no-detach", "--config=" + config};
    if (protocol != 0) words.push_back("--protocol=" + std::to_string(protocol));
    intptr_t pid = startListening(words, envp.data(), port);
    if (pid > 0) return pid;
  }
  return -1;
}

// Waits after the signal, so the child has ended and is reaped on return. Pids of 0 or below are
// passed over, as kill would take them for process groups.
void stopDaemon(intptr_t pid) {
  if (pid > 0) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  }
}

bool RsyncDaemon::start() {
  process_ = launchDaemon(dir_.path(), protocol_, port_, maxConnections, login, lists);
  if (process_ > 0 && tls) tlsProcess_ = launchTlsTerminator(dir_ / kTlsFolder, port_, *tls, tlsPort_, tlsVersions);
  return process_ > 0 && (!tls || tlsProcess_ > 0);
}

void RsyncDaemon::stop() {
  stopTlsTerminator(tlsProcess_);
  tlsProcess_ = -1;
  stopDaemon(process_);
  process_ = -1;
}

}  // namespace testing_util
