// libcurl, opened at run time: the launcher carries its own OpenSSL, and
// linking libcurl would bring the system's into the same process. Only the
// header is used at build time, for the types and option numbers.
//
// One multi handle per client keeps the connections (and TLS sessions)
// between calls; a fetch runs its requests on it, a few at once, HTTP/2
// streams on one connection where the server offers it, else a small pool
// of HTTP/1.1 connections. Every failure inside a callback is held and
// raised once curl has returned: nothing is thrown through curl.
#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_answer.h"
#include "http/http_client.h"
#include "http/progress_rule.h"
#include "rsync/base/cancel.h"

namespace http {

namespace {

// The few functions used, from libcurl.so.4.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd*, unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Loaded once per process and never closed; null with the reason in error.
const CurlApi* loadCurl(std::string& error) {
  static std::once_flag once;
  static CurlApi api;
  static bool loaded = false;
  static std::string loadError;
  std::call_once(once, [] {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      loadError =
          "a biblioteca libcurl não foi encontrada. Instale o pacote libcurl4 (Debian, Ubuntu) ou libcurl (outras "
          "distribuições) e abra o launcher de novo.";
      return;
    }
    bool all =
        bind(library, "curl_global_init", api.global_init) && bind(library, "curl_easy_init", api.easy_init) &&
        bind(library, "curl_easy_cleanup", api.easy_cleanup) && bind(library, "curl_easy_setopt", api.easy_setopt) &&
        bind(library, "curl_easy_getinfo", api.easy_getinfo) &&
        bind(library, "curl_easy_strerror", api.easy_strerror) && bind(library, "curl_multi_init", api.multi_init) &&
        bind(library, "curl_multi_cleanup", api.multi_cleanup) &&
        bind(library, "curl_multi_setopt", api.multi_setopt) &&
        bind(library, "curl_multi_add_handle", api.multi_add_handle) &&
        bind(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
        bind(library, "curl_multi_perform", api.multi_perform) && bind(library, "curl_multi_poll", api.multi_poll) &&
        bind(library, "curl_multi_info_read", api.multi_info_read);
    if (!all) {
      loadError = "a biblioteca libcurl instalada é antiga demais (é preciso a versão 7.66 ou mais nova).";
      return;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      loadError = "a biblioteca libcurl não pôde ser iniciada.";
      return;
    }
    loaded = true;
  });
  error = loadError;
  return loaded ? &api : nullptr;
}

const char kCertificateFolder[] = "/etc/ssl/certs";

// One request and what came back of it.
struct Transfer {
  Transfer(const CurlApi& curl, AnswerCheck answerCheck, ProgressRule& progressRule)
      : api(curl), check(std::move(answerCheck)), lines(check), rule(progressRule) {}
  ~Transfer() {
    if (easy != nullptr) api.easy_cleanup(easy);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const CurlApi& api;
  CURL* easy = nullptr;
  AnswerCheck check;
  HeadLines lines;
  ProgressRule& rule;  // the client's
  std::string body;
  // Once the transfer is the next to deliver, its bytes go straight here
  // rather than into body, so that a cut keeps what arrived.
  const BodySink* sink = nullptr;
  std::exception_ptr failure;  // raised in a callback, held for after curl
  bool done = false;
  CURLcode result = CURLE_OK;
  char errorText[CURL_ERROR_SIZE] = {};
};

// Every head and trailer line: counted, and the head read. libcurl keeps
// them all unless the callback stops the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  try {
    bool wasInHead = transfer->lines.inHead();
    transfer->lines.onLine(std::string_view(data, length));
    if (wasInHead && !transfer->lines.inHead()) transfer->rule.headEnded();
  } catch (...) {
    transfer->failure = std::current_exception();
    return 0;
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  try {
    // A body before any head (HTTP/0.9) is not an answer.
    if (transfer->lines.inHead()) http_failure::raiseNotHttp(transfer->check.url());
    transfer->check.onBody(length);
    transfer->rule.bodyArrived(length);
    if (transfer->sink != nullptr) {
      (*transfer->sink)(reinterpret_cast<const uint8_t*>(data), length);
    } else {
      transfer->body.append(data, length);
    }
  } catch (...) {
    transfer->failure = std::current_exception();
    return 0;
  }
  return length;
}

class CurlClient : public HttpClient {
 public:
  CurlClient(const CurlApi& api, const HttpSettings& settings)
      : api_(api), settings_(settings), rule_(settings.stallSeconds, settings.bytesPerSecond) {
    if (!settings_.extraCaPem.empty()) {
      if (settings_.extraCaPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        http_failure::raiseBadExtraCa("nenhum certificado PEM");
      }
      trustedPem_ = settings_.extraCaPem + "\n" + systemBundle();
    }
    if (settings_.proxy.enabled()) {
      const std::string& host = settings_.proxy.host;
      bool bracket = host.find(':') != std::string::npos && host[0] != '[';
      proxyName_ = (bracket ? "[" + host + "]" : host) + ":" + std::to_string(settings_.proxy.port);
    }
    // Last: nothing above may raise once it is there.
    multi_ = api_.multi_init();
    if (multi_ == nullptr) http_failure::raiseNoClientLibrary("a biblioteca libcurl não pôde ser iniciada.");
    api_.multi_setopt(multi_, CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX});
    api_.multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, long{kMaxRequestsInFlight});
  }

  ~CurlClient() override { api_.multi_cleanup(multi_); }

  std::string fetchWhole(const std::string& url, size_t maxBytes) override {
    std::deque<std::unique_ptr<Transfer>> window;
    window.push_back(start(url, AnswerCheck::whole(url, maxBytes), nullptr, 1));
    Finisher finisher{*this, window};
    while (!window.front()->done) step(window);
    Transfer& transfer = *window.front();
    finish(transfer);
    std::string body = std::move(transfer.body);
    return body;
  }

  void fetchRanges(const std::string& url, int64_t fileSize, const std::vector<ByteRange>& ranges,
                   const BodySink& sink) override {
    int inFlight = std::min<int>(kMaxRequestsInFlight, static_cast<int>(ranges.size()));
    std::deque<std::unique_ptr<Transfer>> window;
    Finisher finisher{*this, window};
    size_t next = 0;
    while (next < ranges.size() || !window.empty()) {
      while (next < ranges.size() && static_cast<int>(window.size()) < inFlight) {
        window.push_back(start(url, AnswerCheck::range(url, fileSize, ranges[next]), &ranges[next], inFlight));
        ++next;
      }
      Transfer& front = *window.front();
      if (front.sink == nullptr) {
        // Its turn: what it holds first, then the rest as it comes.
        std::string held = std::move(front.body);
        front.body.clear();
        front.sink = &sink;
        if (!held.empty()) sink(reinterpret_cast<const uint8_t*>(held.data()), held.size());
      }
      if (!front.done) {
        step(window);
        continue;
      }
      std::unique_ptr<Transfer> transfer = std::move(window.front());
      window.pop_front();
      finish(*transfer);
    }
  }

 private:
  // The system's CA bundle as libcurl would read it; "" when none is found.
  std::string systemBundle() {
    std::vector<std::string> candidates;
    if (CURL* easy = api_.easy_init()) {
      char* builtIn = nullptr;
      if (api_.easy_getinfo(easy, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn != nullptr) {
        candidates.emplace_back(builtIn);
      }
      api_.easy_cleanup(easy);
    }
    // Where the distributions keep it, for a libcurl that does not say.
    for (const char* path : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                             "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
      candidates.emplace_back(path);
    }
    for (const std::string& path : candidates) {
      std::ifstream file(path, std::ios::binary);
      if (!file) continue;
      std::ostringstream contents;
      contents << file.rdbuf();
      if (file.good() || file.eof()) return contents.str();
    }
    return "";
  }

  // Takes the transfers still in the window off the multi handle when a
  // fetch ends early.
  struct Finisher {
    CurlClient& client;
    std::deque<std::unique_ptr<Transfer>>& window;
    ~Finisher() {
      for (auto& transfer : window) {
        if (!transfer->done) client.api_.multi_remove_handle(client.multi_, transfer->easy);
      }
    }
  };

  std::unique_ptr<Transfer> start(const std::string& url, AnswerCheck check, const ByteRange* range, int inFlight) {
    auto transfer = std::make_unique<Transfer>(api_, std::move(check), rule_);
    transfer->easy = api_.easy_init();
    if (transfer->easy == nullptr) http_failure::raiseNoClientLibrary("a biblioteca libcurl não pôde ser iniciada.");
    CURL* easy = transfer->easy;
    api_.easy_setopt(easy, CURLOPT_URL, url.c_str());
    api_.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    api_.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    api_.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api_.easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    api_.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    api_.easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    api_.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    api_.easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    api_.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long{settings_.connectTimeoutSeconds});
    api_.easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2TLS});
    // Wait for a connection that may carry several streams rather than
    // open one per request.
    api_.easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    api_.easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // libcurl trusts the system's bundle (its path is the distribution's)
    // and folder, but takes a CA given from memory instead of them, not
    // beside them: the extra CA goes in with the bundle's contents. A folder
    // that is missing would fail every handshake, so it is named only when
    // present.
    if (hasCertificateFolder_) api_.easy_setopt(easy, CURLOPT_CAPATH, kCertificateFolder);
    if (!trustedPem_.empty()) {
      curl_blob blob{trustedPem_.data(), trustedPem_.size(), CURL_BLOB_COPY};
      api_.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (settings_.proxy.enabled()) {
      std::string proxy = "http://" + proxyName_;
      api_.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
      // A tunnel for plain HTTP too: the proxy sees only where, never what.
      api_.easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
      api_.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
      if (!settings_.proxy.user.empty() || !settings_.proxy.password.empty()) {
        api_.easy_setopt(easy, CURLOPT_PROXYAUTH, long{CURLAUTH_BASIC});
        api_.easy_setopt(easy, CURLOPT_PROXYUSERNAME, settings_.proxy.user.c_str());
        api_.easy_setopt(easy, CURLOPT_PROXYPASSWORD, settings_.proxy.password.c_str());
      }
    } else {
      // Not the environment's proxy variables: the caller chose.
      api_.easy_setopt(easy, CURLOPT_PROXY, "");
    }
    if (range != nullptr) {
      std::string text = std::to_string(range->offset) + "-" + std::to_string(range->offset + range->length - 1);
      api_.easy_setopt(easy, CURLOPT_RANGE, text.c_str());
      transfer->body.reserve(static_cast<size_t>(range->length));
    }
    if (settings_.bytesPerSecond > 0) {
      // The limit is per transfer in curl: shared among those in flight.
      curl_off_t share = std::max<int64_t>(1, settings_.bytesPerSecond / inFlight);
      api_.easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, share);
    }
    if (api_.multi_add_handle(multi_, easy) != CURLM_OK) {
      http_failure::raiseNoClientLibrary("a biblioteca libcurl recusou o pedido.");
    }
    ++requestsMade_;
    rule_.restart();
    return transfer;
  }

  // Runs curl until something happens, or a tenth of a second; notes the
  // transfers that ended and applies the cancel, the deadline and the
  // progress rule.
  void step(std::deque<std::unique_ptr<Transfer>>& window) {
    int running = 0;
    api_.multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = api_.multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      for (auto& transfer : window) {
        if (transfer->easy != message->easy_handle) continue;
        transfer->done = true;
        transfer->result = message->data.result;
        rule_.answerEnded();
        api_.multi_remove_handle(multi_, transfer->easy);
        // A failure ends the fetch at once, not when its turn comes.
        if (transfer->result != CURLE_OK || transfer->failure) finish(*transfer);
      }
    }
    if (rsync::cancelRequested.load() != 0) rsync::raiseCancel();
    if (window.front()->done) return;
    checkDeadline(window.front()->check.url());
    if (requestSent(*window.front())) rule_.check(window.front()->check.url());
    int ready = 0;
    api_.multi_poll(multi_, nullptr, 0, 100, &ready);
  }

  // The progress rule starts once the request went out; before, curl's
  // connect timeout applies (the TLS handshake included).
  bool requestSent(Transfer& transfer) {
    curl_off_t sentAt = 0;
    api_.easy_getinfo(transfer.easy, CURLINFO_PRETRANSFER_TIME_T, &sentAt);
    return sentAt > 0;
  }

  // Raises what went wrong with a finished transfer, or checks its end.
  void finish(Transfer& transfer) {
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (transfer.result != CURLE_OK) raiseCurlFailure(transfer);
    transfer.check.onEnd();
    bytesReceived_ += transfer.check.received();
  }

  [[noreturn]] void raiseCurlFailure(Transfer& transfer) {
    const std::string& url = transfer.check.url();
    CURLcode code = transfer.result;
    std::string detail = transfer.errorText[0] != '\0' ? transfer.errorText : api_.easy_strerror(code);
    // Only a transfer that opened its own connection asked the proxy for a
    // tunnel; one on a kept connection has no answer of the proxy to show.
    long newConnections = 0;
    api_.easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &newConnections);
    if (settings_.proxy.enabled() && newConnections > 0 && code != CURLE_COULDNT_CONNECT &&
        code != CURLE_OPERATION_TIMEDOUT) {
      long connectCode = 0;
      api_.easy_getinfo(transfer.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
      if (code == CURLE_COULDNT_RESOLVE_PROXY) http_failure::raiseProxyRefused(proxyName_, "não foi encontrado.");
      if (connectCode == 407) {
        http_failure::raiseProxyRefused(proxyName_, "recusou o usuário e a senha (resposta 407).");
      }
      if (connectCode != 0 && (connectCode < 200 || connectCode >= 300)) {
        http_failure::raiseProxyRefused(proxyName_, "recusou a conexão com '" + hostOfUrl(url) + "' (resposta " +
                                                        std::to_string(connectCode) + ").");
      }
      if (connectCode == 0) http_failure::raiseProxyRefused(proxyName_, "não abriu o túnel (" + detail + ").");
    }
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
        http_failure::raiseConnectFailed(url, detail);
      case CURLE_PARTIAL_FILE:
        http_failure::raiseConnectionLost(url, receivedText(transfer.check));
      case CURLE_GOT_NOTHING:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        http_failure::raiseConnectionLost(url, detail);
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_WEIRD_SERVER_REPLY:
        http_failure::raiseNotHttp(url);
      case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = 0;
        api_.easy_getinfo(transfer.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        http_failure::raiseCertificateRefused(url, certificateRefusalOf(verify));
      }
      case CURLE_SSL_CACERT_BADFILE:
        http_failure::raiseBadExtraCa(detail);
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
        http_failure::raiseHandshakeFailed(url, detail);
      default:
        http_failure::raiseConnectionLost(url, detail);
    }
  }

  const CurlApi& api_;
  HttpSettings settings_;
  bool hasCertificateFolder_ = ::access(kCertificateFolder, R_OK | X_OK) == 0;
  std::string trustedPem_;  // the extra CA and the system's bundle
  CURLM* multi_ = nullptr;
  std::string proxyName_;
  ProgressRule rule_;
};

}  // namespace

std::unique_ptr<HttpClient> openHttpClient(const HttpSettings& settings) {
  std::string error;
  const CurlApi* api = loadCurl(error);
  if (api == nullptr) http_failure::raiseNoClientLibrary(error);
  return std::make_unique<CurlClient>(*api, settings);
}

}  // namespace http
