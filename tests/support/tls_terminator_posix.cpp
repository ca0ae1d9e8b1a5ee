#include "tests/support/tls_terminator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rsync_daemon.h"
#include "tests/support/test_util.h"

namespace testing_util {

namespace {

const char kStunnel[] = "/usr/bin/stunnel4";
const char kOpenssl[] = "/usr/bin/openssl";

// Runs the OpenSSL command line quietly; true when it succeeded.
bool openssl(const std::string& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {kOpenssl};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execv(kOpenssl, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> plus(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

bool makeCertificates(const std::string& folder, TestCertificate certificate) {
  makeDirectories(folder);
  writeFile(folder + "/good.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  writeFile(folder + "/other.cnf", "subjectAltName=DNS:other.example\n");
  if (!openssl(folder, plus(plus({"req", "-x509"}, kEcKey),
                            {"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=Launcher Test CA"}))) {
    return false;
  }
  if (certificate == TestCertificate::kSelfSigned) {
    return openssl(folder, plus(plus({"req", "-x509"}, kEcKey),
                                {"-keyout", "server.key", "-out", "server.pem", "-days", "30", "-subj", "/CN=localhost",
                                 "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}));
  }
  if (!openssl(folder, plus(plus({"req"}, kEcKey),
                            {"-keyout", "server.key", "-out", "server.csr", "-subj",
                             certificate == TestCertificate::kOtherName ? "/CN=other.example" : "/CN=localhost"}))) {
    return false;
  }
  return openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
                          "-out", "server.pem", "-days", certificate == TestCertificate::kExpired ? "-1" : "30",
                          "-extfile", certificate == TestCertificate::kOtherName ? "other.cnf" : "good.cnf"});
}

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

bool tlsTerminatorAvailable() { return ::access(kStunnel, X_OK) == 0 && ::access(kOpenssl, X_OK) == 0; }

intptr_t launchTlsTerminator(const std::string& folder, int targetPort, TestCertificate certificate, int& tlsPort) {
  if (!makeCertificates(folder, certificate)) return -1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    tlsPort = RsyncDaemon::freePort();
    std::string config = folder + "/stunnel.conf";
    writeFile(config, "foreground = yes\npid =\noutput = " + folder + "/stunnel.log\n[rsyncd]\naccept = 127.0.0.1:" +
                          std::to_string(tlsPort) + "\nconnect = 127.0.0.1:" + std::to_string(targetPort) +
                          "\ncert = " + folder + "/server.pem\nkey = " + folder + "/server.key\n");
    std::string program = kStunnel;
    char* argv[] = {program.data(), config.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execv(kStunnel, argv);
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (canConnect(tlsPort)) return pid;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;  // the port was taken meanwhile: try another
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopTlsTerminator(pid);
  }
  return -1;
}

void stopTlsTerminator(intptr_t pid) {
  if (pid > 0) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  }
}

}  // namespace testing_util
