#include "tests/support/tls_terminator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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

// Whether both halves (r and s) of the certificate's ECDSA signature have
// all 32 bytes of value. Wine's crypt32 joins the two halves without padding
// a shorter one (about one signature in 128 has one), so it finds such a
// valid signature false, and the Windows tests saw a good certificate
// refused now and then.
bool signatureHasFullHalves(const std::string& folder, const std::string& certificate) {
  if (!run(folder, {kOpenssl, "x509", "-in", certificate, "-noout", "-text"}, folder + "/certificate.txt")) {
    return false;
  }
  // The hex after the last "Signature Value:": 30 len 02 rLen r... 02 sLen s...
  std::string text = readFile(folder + "/certificate.txt");
  size_t start = text.rfind("Signature Value:");
  if (start == std::string::npos) return false;
  std::vector<int> bytes;
  for (size_t i = start + 16; i + 1 < text.size(); ++i) {
    if (std::isxdigit(static_cast<unsigned char>(text[i])) && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
      ++i;
    }
  }
  // The length of the INTEGER at at, less the zero that only keeps its sign.
  auto valueLength = [&bytes](size_t at) -> size_t {
    if (at + 2 >= bytes.size() || bytes[at] != 0x02) return 0;
    size_t length = bytes[at + 1];
    return bytes[at + 2] == 0 ? length - 1 : length;
  };
  if (bytes.size() < 4 || bytes[0] != 0x30) return false;
  size_t sAt = 4 + bytes[3];
  return valueLength(2) == 32 && valueLength(sAt) == 32;
}

// Runs the OpenSSL command that makes a certificate until its signature
// has full halves (a few tries at most).
bool makeCertificate(const std::string& folder, const std::vector<std::string>& arguments,
                     const std::string& certificate) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!openssl(folder, arguments)) return false;
    if (signatureHasFullHalves(folder, certificate)) return true;
  }
  return false;
}

}  // namespace

bool makeTestCertificates(const std::string& folder, TestCertificate certificate) {
  makeDirectories(folder);
  writeFile(folder + "/good.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  writeFile(folder + "/other.cnf", "subjectAltName=DNS:other.example\n");
  if (!makeCertificate(folder,
                       plus(plus({"req", "-x509"}, kEcKey),
                            {"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=Launcher Test CA"}),
                       "ca.pem")) {
    return false;
  }
  if (certificate == TestCertificate::kSelfSigned) {
    return makeCertificate(
        folder,
        plus(plus({"req", "-x509"}, kEcKey), {"-keyout", "server.key", "-out", "server.pem", "-days", "30", "-subj",
                                              "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}),
        "server.pem");
  }
  if (!openssl(folder, plus(plus({"req"}, kEcKey),
                            {"-keyout", "server.key", "-out", "server.csr", "-subj",
                             certificate == TestCertificate::kOtherName ? "/CN=other.example" : "/CN=localhost"}))) {
    return false;
  }
  return makeCertificate(folder,
                         {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
                          "-out", "server.pem", "-days", certificate == TestCertificate::kExpired ? "-1" : "30",
                          "-extfile", certificate == TestCertificate::kOtherName ? "other.cnf" : "good.cnf"},
                         "server.pem");
}

bool tlsTerminatorAvailable() { return ::access(kStunnel, X_OK) == 0 && ::access(kOpenssl, X_OK) == 0; }

intptr_t launchTlsTerminator(const std::string& folder, int targetPort, TestCertificate certificate, int& tlsPort,
                             TlsVersions versions) {
  if (!makeTestCertificates(folder, certificate)) return -1;
  // An old server's RSA key in place of the EC one, signed by the same CA.
  if (versions == TlsVersions::kUpToTls11 &&
      (!openssl(folder, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                         "/CN=localhost"}) ||
       !makeCertificate(folder,
                        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "3",
                         "-out", "server.pem", "-days", "30", "-extfile", "good.cnf"},
                        "server.pem"))) {
    return -1;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    tlsPort = RsyncDaemon::freePort();
    // The configuration a studio makes, from the same script.
    std::string config = folder + "/stunnel.conf";
    if (!run(folder,
             {"/bin/bash", LAUNCHER_SOURCE_DIR "/scripts/make-stunnel-config.sh", "--cert", folder + "/server.pem",
              "--key", folder + "/server.key", "--accept", "127.0.0.1:" + std::to_string(tlsPort), "--connect",
              "127.0.0.1:" + std::to_string(targetPort), "--log", folder + "/stunnel.log"},
             config)) {
      return -1;
    }
    if (versions == TlsVersions::kUpToTls11) {
      // RSA key transport at security level 0: nothing the client's own
      // level refuses but the version.
      std::string text = readFile(config);
      const std::string studio = "sslVersionMin = TLSv1.2\n";
      size_t at = text.find(studio);
      if (at == std::string::npos) return -1;
      text.replace(at, studio.size(),
                   "sslVersionMin = TLSv1.1\nsslVersionMax = TLSv1.1\nsecurityLevel = 0\nciphers = AES256-SHA\n");
      writeFile(config, text);
    }
    intptr_t pid = startListening({kStunnel, config}, nullptr, tlsPort, true);
    if (pid > 0) return pid;
  }
  return -1;
}

void stopTlsTerminator(intptr_t pid) { stopDaemon(pid); }

}  // namespace testing_util
