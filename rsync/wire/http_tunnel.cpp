// The answer is read one byte at a time: the daemon greets as soon as the
// tunnel is open, often in the same packet as the proxy's "200", and those
// bytes must stay in the socket for the stream. The answer is a few short
// lines, so the cost does not matter.
#include "rsync/wire/http_tunnel.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "rsync/base/cancel.h"
#include "rsync/base/exception.h"
#include "rsync/base/log.h"
#include "rsync/base/text.h"
#include "rsync/wire/socket_io.h"

namespace rsync {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest single wait before waitSlice looks at the cancel flag and the deadline again, so a
// cancel is seen within about this time.
const int32_t kWaitSliceMs = 100;
// Status line and headers together.
const size_t kMaxAnswerBytes = 16 * 1024;

// Three bytes become four characters: "a:b" is 0x613A62, cut into 24, 19, 41 and 34, which gives
// "YTpi". The uint8_t casts keep a byte above 127 from being sign-extended over its neighbours'
// bits.
std::string base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t bits = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) text += kAlphabet[(bits >> shift) & 63];
  }
  // One or two bytes may remain, and padding fills the group to four: "a" gives "YQ==", and two
  // bytes give three characters and one '='.
  size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t bits = uint8_t(bytes[i]) << 16;
    if (left == 2) bits |= uint8_t(bytes[i + 1]) << 8;
    text += kAlphabet[(bits >> 18) & 63];
    text += kAlphabet[(bits >> 12) & 63];
    text += left == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

// "host:port", with an IPv6 address in brackets.
std::string hostAndPort(const std::string& host, int32_t port) {
  // front() is reached only once a ':' was found, so an empty host is fine here. "::1" with port
  // 873 gives "[::1]:873"; a host already in brackets is kept as it is.
  bool bare6 = host.find(':') != std::string::npos && host.front() != '[';
  return (bare6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool parsePort(const std::string& text, int32_t& port) {
  // Five digits at most keep value below 100000, so the sum cannot overflow before the range
  // check. port is left alone on failure.
  if (text.empty() || text.size() > 5) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// Only text is lowered, so prefix must be given in lower case.
bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t length = std::strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// A URL's scheme: a letter, then letters, digits, '+', '-' or '.'.
bool isSchemeName(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// "host:port" or "[address]:port" with nothing in it but a name's or an
// address's characters and 1 to 5 digits (an empty host too: the parser
// says it is missing).
bool readsAsHostAndPort(const std::string& text) {
  // The last ':' is the split, so "[::1]:3128" gives the port 3128. An address without brackets
  // fails below, as ':' is not among a plain host's characters.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

// Reads the proxy's answer and ends the tunnel's opening with it.
class TunnelOpening {
 public:
  // The deadline starts here and covers sending the request and reading the answer together, not
  // each one apart.
  TunnelOpening(IO& io, const ProxySettings& proxy)
      : io_(io),
        proxyName_(hostAndPort(proxy.host, proxy.port)),
        deadline_(SteadyClock::now() + std::chrono::milliseconds(kConnectTimeoutMs)) {}

  void send(const std::string& request) {
    size_t done = 0;
    while (done < request.size()) {
      int32_t n = transportCall([&] {
        return io_.write(reinterpret_cast<const uint8_t*>(request.data()) + done,
                         static_cast<int32_t>(request.size() - done));
      });
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        // The wait's result is not needed: the loop tries the write again, and waitSlice ends it
        // on a cancel or at the deadline.
        waitSlice([&] { return io_.waitWritable(kWaitSliceMs); });
      }
    }
  }

  // The status line and headers up to the blank line, without it.
  std::string receiveHead() {
    std::string head;
    for (;;) {
      uint8_t byte = 0;
      if (transportCall([&] { return io_.read(&byte, 1); }) == 0) {
        waitSlice([&] { return io_.waitReadable(kWaitSliceMs); });
        continue;
      }
      head += static_cast<char>(byte);
      // Anything but HTTP is seen by its first bytes, without a line end.
      size_t known = std::min<size_t>(head.size(), 5);
      // Compares as many bytes as have come, up to five: "HT" passes so far, while an answer
      // starting with '@' fails at its first byte instead of waiting for a blank line.
      if (head.compare(0, known, std::string("HTTP/"), 0, known) != 0) fail(notHttp());
      if (head.size() >= 2 && head.compare(head.size() - 2, 2, "\n\n") == 0) break;
      if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
      // Looked at after the end checks, so a head whose blank line completes on the byte that
      // passes the limit is still accepted.
      if (head.size() > kMaxAnswerBytes) fail("O proxy '" + proxyName_ + "' mandou uma resposta grande demais");
    }
    // The text still carries the line ends that closed it; openTunnel takes its status line from
    // before the first CR or LF.
    return head;
  }

  // Being noreturn lets transportCall end in its catch block without a return value.
  [[noreturn]] void fail(const std::string& message) { raiseFatal("RSYNC_PROXY", message); }
  std::string notHttp() const { return "O proxy '" + proxyName_ + "' respondeu algo que não é HTTP"; }
  const std::string& proxyName() const { return proxyName_; }

 private:
  // A transport failure here means the proxy dropped us before answering.
  template <typename Call>
  int32_t transportCall(Call call) {
    try {
      return call();
    } catch (const Exception& failure) {
      // A cancel must reach the caller as a cancel; any other Exception is replaced by a message
      // that names the proxy. Waits run outside this wrapper, so the time-out's own message is not
      // replaced.
      if (std::strcmp(failure.code, "RSYNC_CANCEL") == 0) throw;
      fail("O proxy '" + proxyName_ + "' fechou a conexão sem responder");
    }
  }

  template <typename Wait>
  void waitSlice(Wait wait) {
    // Runs only when a read or write moved nothing. The cancel comes first, so it wins over a
    // deadline that has passed too.
    if (cancelRequested.load() != 0) raiseCancel();
    if (SteadyClock::now() >= deadline_) {
      fail("O proxy '" + proxyName_ + "' não respondeu em " + std::to_string(kConnectTimeoutMs / 1000) + " segundos");
    }
    wait();
  }

  IO& io_;
  // Host and port without the login, since this goes into the error texts.
  std::string proxyName_;
  SteadyClock::time_point deadline_;
};

}  // namespace

std::string shownProxyAddress(const std::string& text) {
  std::string scheme, rest = text;
  if (size_t end = text.find("://"); end != std::string::npos && isSchemeName(text.substr(0, end))) {
    scheme = text.substr(0, end + 3);
    rest.erase(0, end + 3);
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  size_t at = rest.rfind('@');
  std::string place = at == std::string::npos ? rest : rest.substr(at + 1);
  // With an '@', only a ':' before it counts: "ana@proxy:3128" has its first ':' after the '@'.
  // With no ':' at all, find gives npos, which is never below at.
  bool mayHoldPassword = at == std::string::npos ? place.find(':') != std::string::npos : rest.find(':') < at;
  return scheme + (!mayHoldPassword || readsAsHostAndPort(place) ? place : "***");
}

// proxy is assigned only at the end, from a complete parse, so a rejected value leaves the
// caller's settings as they were.
bool parseProxyAddress(const std::string& text, ProxySettings& proxy, std::string& error) {
  auto reject = [&](const std::string& why) {
    error = "O endereço do proxy '" + shownProxyAddress(text) + "' não serve: " + why;
    return false;
  };
  std::string rest = text;
  size_t at = rest.rfind('@');
  if (size_t scheme = rest.find("://"); scheme != std::string::npos) {
    if (!startsWithNoCase(rest, "http://")) return reject("só proxies HTTP (http://) são aceitos");
    rest.erase(0, scheme + 3);
    // Erasing the scheme moved every index, so the '@' has to be found again.
    at = rest.rfind('@');
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  ProxySettings parsed;
  if (at != std::string::npos) {
    std::string login = rest.substr(0, at);
    rest.erase(0, at + 1);
    // The first ':' ends the user, so "ana:a:b" has the password "a:b"; without one the whole
    // login is the user. Decoding comes after the split, so an escaped ':' in the user does not
    // move it.
    size_t colon = login.find(':');
    // The environment's URLs escape ':' and '@' in a login as %3A and %40.
    if (!percentDecode(login.substr(0, colon), parsed.user) ||
        (colon != std::string::npos && !percentDecode(login.substr(colon + 1), parsed.password))) {
      return reject("o login tem um '%' fora de um código");
    }
  }
  size_t colon = rest.rfind(':');
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    // In "[::1]:3128" the bracket closes at 4 and the last ':' is at 5. In "[::1]" the last ':' is
    // at 2, inside the address, so the missing port is noticed.
    if (close == std::string::npos || close + 1 != colon) return reject("esperado [endereço IPv6]:porta");
    parsed.host = rest.substr(1, close - 1);
  } else {
    if (colon == std::string::npos) return reject("falta a porta (host:porta)");
    parsed.host = rest.substr(0, colon);
    // Without brackets the last ':' of an IPv6 address could belong to the address or start the
    // port.
    if (parsed.host.find(':') != std::string::npos) return reject("um endereço IPv6 vai entre colchetes");
  }
  if (parsed.host.empty() || parsed.host.find_first_of("/@ ") != std::string::npos) return reject("falta o host");
  if (!parsePort(rest.substr(colon + 1), parsed.port)) {
    // Without an '@', "user:password" reads as a host and a port.
    return reject(at == std::string::npos
                      ? "a porta deve ser um número de 1 a 65535 (com login: usuário:senha@host:porta)"
                      : "a porta deve ser um número de 1 a 65535");
  }
  proxy = parsed;
  return true;
}

void openTunnel(IO& io, const std::string& targetHost, int32_t targetPort, const ProxySettings& proxy) {
  TunnelOpening opening(io, proxy);
  std::string target = hostAndPort(targetHost, targetPort);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  // Either field alone is enough to send the header, and the same test picks the 407 message
  // below.
  if (!proxy.user.empty() || !proxy.password.empty()) {
    request += "Proxy-Authorization: Basic " + base64(proxy.user + ":" + proxy.password) + "\r\n";
  }
  request += "\r\n";
  opening.send(request);

  std::string head = opening.receiveHead();
  // In "HTTP/1.1 200 OK" the space is at 8, the code at 9 to 11, a second space at 12 and the
  // reason from 13. A line that ends right after the code is accepted.
  std::string statusLine = head.substr(0, head.find_first_of("\r\n"));
  // "HTTP/1.x 200 reason"
  if (statusLine.size() < 12 || statusLine[8] != ' ' || (statusLine.size() > 12 && statusLine[12] != ' ')) {
    opening.fail(opening.notHttp());
  }
  std::string code = statusLine.substr(9, 3);
  for (char c : code) {
    if (c < '0' || c > '9') opening.fail(opening.notHttp());
  }
  // Nothing past the blank line has been read, so the caller's next read starts with the daemon's
  // first byte.
  if (code[0] == '2') return;
  // The reason as the proxy gave it, cut short: it is shown to the player.
  std::string reason = statusLine.size() > 13 ? statusLine.substr(13, 80) : std::string();
  // Gives "(403 Forbidden)", or "(403)" when the proxy sent no reason.
  std::string status = "(" + code + (reason.empty() ? "" : " " + reason) + ")";
  const std::string& name = opening.proxyName();
  // 407 asks for a login, so the message depends on whether one was sent: refused if so, required
  // if not.
  if (code == "407") {
    bool loggedIn = !proxy.user.empty() || !proxy.password.empty();
    opening.fail(loggedIn ? "O proxy '" + name + "' recusou o usuário e a senha " + status
                          : "O proxy '" + name + "' pede usuário e senha " + status);
  }
  opening.fail("O proxy '" + name + "' não deixou passar a conexão com '" + target + "' " + status);
}

}  // namespace rsync
