// What both HTTP clients (libcurl, WinHTTP) share: the check of each answer
// against what was asked, and the words of every failure, so that both
// systems fail alike and say exactly the same.
//
// A client feeds an AnswerCheck the status and headers of an answer, then
// each piece of body before passing it on, then the end; the check raises
// the fatal record (see http_client.h for the codes) at the first thing that
// is not what was asked, so no stray byte reaches the caller's sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"

namespace http {

// "bytes A-B/SIZE" read strictly (no spaces inside, no "*").
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t size = 0;
};
std::optional<ContentRange> parseContentRange(const std::string& value);

// A Content-Length value: decimal digits only, no sign; nullopt otherwise.
std::optional<int64_t> parseContentLength(const std::string& value);

// "host" of "scheme://[user@]host[:port]/...", for the TLS messages
// (tls_failures.h); "[::1]" keeps its brackets.
std::string hostOfUrl(const std::string& url);

// The header fields of an answer a check reads; "" when absent.
struct AnswerHead {
  int status = 0;
  std::string contentLength;
  std::string contentRange;
  std::string location;
};

// The most bytes of head lines one answer may bring: its head (with any
// 1xx heads before it) and, for a chunked body, its trailers. A real
// server's head is a few hundred bytes; without a bound a server could
// send trailer lines for ever and the client library would keep them all.
constexpr size_t kMaxHeadBytes = 64 * 1024;

class AnswerCheck {
 public:
  // A fetchWhole: 200, at most maxBytes.
  static AnswerCheck whole(std::string url, size_t maxBytes);
  // One range of fetchRanges: 206 with exactly this range of fileSize.
  static AnswerCheck range(std::string url, int64_t fileSize, ByteRange range);

  // Raises "RSYNC_HTTP" unless the head answers what was asked.
  void onHead(const AnswerHead& head);
  // Before taking length more bytes of head or trailer lines: raises
  // "RSYNC_HTTP" once they go past kMaxHeadBytes.
  void onHeadBytes(size_t length);
  // Before handing on length more body bytes: raises "RSYNC_HTTP" when
  // they go past the Content-Length, the range or maxBytes.
  void onBody(size_t length);
  // The body ended (the transfer says so): raises "RSYNC_HTTP" when it is
  // shorter than its Content-Length or the range.
  void onEnd();

  // Body bytes accepted so far.
  int64_t received() const { return received_; }
  // The body length the head announced or the range asks; -1: unknown yet.
  int64_t expected() const { return expected_; }
  const std::string& url() const { return url_; }

 private:
  AnswerCheck(std::string url, bool isRange, int64_t fileSize, ByteRange range, size_t maxBytes);

  std::string url_;
  bool isRange_;
  int64_t fileSize_;
  ByteRange range_;
  size_t maxBytes_;
  int64_t announced_ = -1;  // Content-Length, -1 when none
  int64_t expected_ = -1;
  int64_t received_ = 0;
  size_t headBytes_ = 0;
  bool headSeen_ = false;
};

// An answer's head as libcurl hands it over: one line at a time with its
// line end, the status line first (a 1xx answer's head, then the real
// one), the fields, the blank line that ends the head, then the trailers
// of a chunked body. Each line is counted against kMaxHeadBytes; the
// blank line after a final status hands the head to the check.
class HeadLines {
 public:
  explicit HeadLines(AnswerCheck& check) : check_(check) {}
  // Raises what the check raises.
  void onLine(std::string_view line);
  // True until the final head has ended: a body byte before is not HTTP.
  bool inHead() const { return inHead_; }

 private:
  AnswerCheck& check_;
  AnswerHead head_;
  bool inHead_ = true;
};

// Why a certificate was refused, as the player is told it.
enum class CertificateRefusal { kUntrusted, kWrongName, kOutOfDate };

// The refusal an OpenSSL verify result stands for, as libcurl reports it
// after a failed verification: 9 and 10 (not yet, no longer valid) are out
// of date; 62 (another name) is the wrong name, and so are 0 and 1, which
// libcurl leaves when the chain held and its own name check failed;
// anything else is an untrusted certificate.
CertificateRefusal certificateRefusalOf(long verifyResult);

// "recebidos R de E bytes" of a check, "recebidos R bytes" when the
// length is unknown: for a cut.
std::string receivedText(const AnswerCheck& check);

// The failures, each a fatal record; url names the file asked for.
namespace http_failure {

// "RSYNC_HTTP": the client library is missing (Linux: what to install).
[[noreturn]] void raiseNoClientLibrary(const std::string& detail);
// "RSYNC_HTTP": what came back is not an HTTP answer.
[[noreturn]] void raiseNotHttp(const std::string& url);
// "SOCKET_CONNECT": no connection (refused, unreachable, the name not
// found, the connect or the TLS handshake timed out).
[[noreturn]] void raiseConnectFailed(const std::string& url, const std::string& detail);
// "RSYNC_HTTP": more than kMaxHeadBytes of head and trailer lines.
[[noreturn]] void raiseHeadTooLarge(const std::string& url);
// "RSYNC_SOCKET": the connection broke mid-answer.
[[noreturn]] void raiseConnectionLost(const std::string& url, const std::string& detail);
// "STREAM_TIMEOUT": no byte for seconds.
[[noreturn]] void raiseStalled(const std::string& url, int32_t seconds);
// "STREAM_TIMEOUT": less than bytesPerSecond over seconds.
[[noreturn]] void raiseTooSlow(const std::string& url, int32_t seconds, int64_t bytesPerSecond);
// "STREAM_DEADLINE": the fetches of an opening took more than seconds.
[[noreturn]] void raiseDeadline(const std::string& url, int32_t seconds);
// "RSYNC_PROXY": the proxy (host:port, never the login) refused or garbled.
[[noreturn]] void raiseProxyRefused(const std::string& proxy, const std::string& detail);
// "RSYNC_TLS" with the words of tls_failures.h for url's host.
[[noreturn]] void raiseUntrusted(const std::string& url);
[[noreturn]] void raiseWrongName(const std::string& url);
[[noreturn]] void raiseOutOfDate(const std::string& url);
[[noreturn]] void raiseCertificateRefused(const std::string& url, CertificateRefusal refusal);
[[noreturn]] void raiseHandshakeFailed(const std::string& url, const std::string& detail);
[[noreturn]] void raiseBadExtraCa(const std::string& detail);

}  // namespace http_failure

}  // namespace http
