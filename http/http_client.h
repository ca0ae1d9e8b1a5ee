// A client for static files on a web server or a content network: small
// files whole, large ones by byte ranges, over kept-alive connections
// (HTTP/1.1, or HTTP/2 where the server offers it over TLS). libcurl on
// Linux, loaded at run time so that its OpenSSL never meets the one built
// into the launcher; WinHTTP on Windows. Nothing the server sends is
// trusted: the caller checks every byte against the signed manifest.
//
// Failures raise a fatal rsync::Exception (rsync/base/exception.h) whose
// message, in Portuguese, names the address and what went wrong:
//   "RSYNC_HTTP"     the server answered, but not as asked: a status other
//                    than the one expected (404, 503, a redirect, which is
//                    never followed), a body longer than allowed, a range
//                    answered with another range or the whole file, a
//                    Content-Length other than the range's, a body longer
//                    than its Content-Length or range, a body that ends
//                    cleanly (chunked) short of its range;
//   "RSYNC_HTTP"     also: more than kMaxHeadBytes of head and trailer
//                    lines (http_answer.h);
//   "SOCKET_CONNECT" no connection: refused, no route, the name not found,
//                    the connect or the TLS handshake timed out;
//   "RSYNC_SOCKET"   the connection broke (also when it closes before the
//                    Content-Length is reached: on the wire a cut and a
//                    short body are one);
//   "STREAM_TIMEOUT" a stall window (stallSeconds) without progress: no
//                    byte, or fewer than the minimum rate
//                    (progress_rule.h); head and trailer lines are not
//                    progress;
//   "STREAM_DEADLINE" a fetch still running at the deadline set;
//   "RSYNC_TLS"      the certificate is refused (its reason as the TLS
//                    transport words it: tls_failures.h), or extraCaPem
//                    holds no certificate (from openHttpClient);
//   "RSYNC_PROXY"    the proxy refused the tunnel or the request.
// A cancel (rsync::cancelRequested) is seen within a tenth of a second and
// raises the cancel record (rsync::raiseCancel).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rsync/wire/http_tunnel.h"

namespace http {

struct HttpSettings {
  // When enabled(), every request goes through it (CONNECT for https).
  rsync::ProxySettings proxy;
  // PEM certificates trusted beside the system's store, for https.
  std::string extraCaPem;
  int32_t connectTimeoutSeconds = 30;
  // The stall window: a request that makes no progress in it fails.
  int32_t stallSeconds = 60;
  // Body bytes per second at most, all requests together; 0: no limit.
  int64_t bytesPerSecond = 0;
};

struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;  // > 0
  bool operator==(const ByteRange&) const = default;
};

// Receives body bytes in order; may raise (a cancel, a write failure), which
// ends the fetch and goes through to its caller.
using BodySink = std::function<void(const uint8_t* data, size_t length)>;

// The largest range the caller asks for in one piece: what a client may
// hold in memory for each request it has in flight.
constexpr int64_t kMaxRangeLength = 2 * 1024 * 1024;
// Requests a client may have in flight at once.
constexpr int kMaxRequestsInFlight = 4;

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // GET url: the whole body of a 200 answer of at most maxBytes.
  virtual std::string fetchWhole(const std::string& url, size_t maxBytes) = 0;

  // GET url by ranges: each range must be answered 206 with exactly its
  // bytes (Content-Range "bytes A-B/fileSize"); sink gets them range after
  // range in the order given, the one being delivered as its bytes arrive,
  // so that a fetch that fails has given every byte before the failure.
  // ranges: sorted, apart, within fileSize, each at most kMaxRangeLength.
  // Up to kMaxRequestsInFlight requests may run at once; those ahead of the
  // one being delivered are held in memory.
  virtual void fetchRanges(const std::string& url, int64_t fileSize, const std::vector<ByteRange>& ranges,
                           const BodySink& sink) = 0;

  // From now on, every fetch must end within seconds of this call, the
  // connects included, else "STREAM_DEADLINE"; 0 lifts it. For the files
  // an opening needs, so that a server cannot hold the run with a drip.
  void setDeadline(int32_t seconds);

  // Body bytes received and requests made so far, for the log and the
  // benchmark.
  int64_t bytesReceived() const { return bytesReceived_; }
  int32_t requestsMade() const { return requestsMade_; }

 protected:
  // Raises "STREAM_DEADLINE" for url once the deadline set has passed.
  void checkDeadline(const std::string& url) const;

  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int32_t deadlineSeconds_ = 0;
  int64_t bytesReceived_ = 0;
  int32_t requestsMade_ = 0;
};

// A client with settings. Raises "RSYNC_HTTP" when the system cannot give
// one (on Linux: no libcurl, with what to install).
std::unique_ptr<HttpClient> openHttpClient(const HttpSettings& settings);

// url with each byte of a name that is not unreserved in a URL path
// (letters, digits, "-._~" and "/") percent-encoded; for names of the
// exported tree, which are ASCII already.
std::string urlPathEncode(const std::string& path);

}  // namespace http
