/*
 * Makes throwaway certificates with the OpenSSL command line and runs stunnel with them in front
 * of a plain port. Each helper program goes through run(), which forks, changes into the test's
 * folder and waits for the exit status. The launch makes the certificates first, then has a script
 * print the configuration for a chosen port, and starts stunnel on that file.
 */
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

// Runs a program in folder, its output into outputFile (or nowhere); true
// when it succeeded.
bool run(const std::string& folder, std::vector<std::string> words, const std::string& outputFile = "/dev/null") {
  // argv points into words, which is this function's own copy and outlives the exec. execv
  // searches no PATH, so the first word must be a path.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child must leave through _exit, or it would go on running the test program as a second
    // copy. 126 and 127 are both nonzero, so a missing folder or program reads as false.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(output, 1);
    ::dup2(quiet, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The OpenSSL command line, quietly.
bool openssl(const std::string& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {kOpenssl};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run(folder, words);
}

// With -nodes the key is written without a passphrase, so neither openssl nor stunnel stops to ask
// for one.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> plus(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

}  // namespace

// Makes the CA first in each case, then the server's key and certificate. The file names given to
// openssl are relative, as run() changes into folder.
bool makeTestCertificates(const std::string& folder, TestCertificate certificate) {
  makeDirectories(folder);
  writeFile(folder + "/good.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  writeFile(folder + "/other.cnf", "subjectAltName=DNS:other.example\n");
  if (!openssl(folder, plus(plus({"req", "-x509"}, kEcKey),
                            {"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=Launcher Test CA"}))) {
    return false;
  }
  // Here ca.pem exists too but did not sign server.pem, so a client that trusts just this CA must
  // refuse the server.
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
  // The alternative names come from the extension file, since x509 -req does not take them over
  // from the request by default. With -days -1 the end date lies a day before now.
  return openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
                          "-out", "server.pem", "-days", certificate == TestCertificate::kExpired ? "-1" : "30",
                          "-extfile", certificate == TestCertificate::kOtherName ? "other.cnf" : "good.cnf"});
}

bool tlsTerminatorAvailable() { return ::access(kStunnel, X_OK) == 0 && ::access(kOpenssl, X_OK) == 0; }

// folder should be an absolute path: run() changes into it, and the paths handed to the script
// begin with it as well.
intptr_t launchTlsTerminator(const std::string& folder, int targetPort, TestCertificate certificate, int& tlsPort) {
  if (!makeTestCertificates(folder, certificate)) return -1;
  // A port that was free when asked for can be taken before stunnel binds it, so up to five ports
  // are tried. A failing script ends the launch at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    tlsPort = RsyncDaemon::freePort();
    // The configuration a studio makes, from the same script.
    std::string config = folder + "/stunnel.conf";
    // The script's standard output becomes stunnel.conf.
    if (!run(folder,
             {"/bin/bash", LAUNCHER_SOURCE_DIR "/scripts/make-stunnel-config.sh", "--cert", folder + "/server.pem",
              "--key", folder + "/server.key", "--accept", "127.0.0.1:" + std::to_string(tlsPort), "--connect",
              "127.0.0.1:" + std::to_string(targetPort), "--log", folder + "/stunnel.log"},
             config)) {
      return -1;
    }
    intptr_t pid = startListening({kStunnel, config}, nullptr, tlsPort, true);
    if (pid > 0) return pid;
  }
  return -1;
}

void stopTlsTerminator(intptr_t pid) { stopDaemon(pid); }

}  // namespace testing_util
