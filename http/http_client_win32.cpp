// The client over WinHTTP, in its asynchronous mode: every call returns at
// once and its completion sets an event, which is waited for in tenths of a
// second so that a cancel or a stall is seen however the server behaves.
// winhttp.dll is loaded from the system folder (winhttp_api_win32.h).
// Ranges are fetched one request after another over the session's
// kept-alive connections.
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "http/http_answer.h"
#include "http/http_client.h"
#include "http/progress_rule.h"
#include "http/winhttp_api_win32.h"
#include "rsync/base/cancel.h"
#include "rsync/base/error_text.h"
#include "rsync/base/exception.h"
#include "rsync/base/log.h"
#include "rsync/base/utf16.h"
#include "rsync/wire/tls_certificate_check_win32.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// How long a closed request is waited for before its record is left to
// WinHTTP (Wine ends a pending read only when the server sends or closes),
// so that a cancel or a stall is not held up.
const DWORD kCloseWaitMs = 100;

// winhttp.h's WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, missing from older headers.
const DWORD kSecureProtocolTls13 = 0x00002000;

std::wstring wide(const std::string& text) {
  std::wstring result;
  rsync::utf8ToUtf16(text, result);
  return result;
}

// What one request's completions report, shared with WinHTTP's threads.
struct Completion {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> error{0};
  std::atomic<DWORD> secureFlags{0};
  std::atomic<DWORD> bytes{0};
  // The request went out (after the connect and the TLS handshake); Wine
  // completes the send only once the answer's head is in.
  std::atomic<bool> requestSent{false};
  ~Completion() {
    CloseHandle(event);
    CloseHandle(closed);
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD infoLength) {
  auto* completion = reinterpret_cast<Completion*>(context);
  if (completion == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) completion->secureFlags = *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      SetEvent(completion->closed);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      completion->requestSent = true;
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      completion->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      completion->bytes = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      completion->bytes = infoLength;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  SetEvent(completion->event);
}

struct Target {
  bool tls = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

class WinHttpClient;

// One request, from its sending to the end of its body; the handle is
// closed (and waited for) however it ends.
class Request {
 public:
  Request(WinHttpClient& client, const std::string& url, const std::wstring& headers);
  ~Request();
  // Body bytes as they come, checked.
  using BodyPart = std::function<void(const char* data, size_t length)>;
  // Sends it, checks the answer with check and hands each piece of its
  // body to part.
  void fetch(AnswerCheck& check, const BodyPart& part);

 private:
  // Sends it and reads the status line and headers: the status.
  int send();
  std::string header(DWORD query) const;
  void readBody(AnswerCheck& check, const BodyPart& part);
  // Waits for the completion of the call just made (ok: it was started):
  // its error, 0 when it succeeded; ERROR_WINHTTP_TIMEOUT once the
  // connect timeout (sending: the connect and the TLS handshake) or the
  // progress rule (after) has run out. The deadline raises at once.
  DWORD awaitError(BOOL ok, bool sending = false);
  void await(BOOL ok);
  // The security flags to ask again with after a failed handshake, 0: none.
  DWORD relaxation(DWORD error) const;
  [[noreturn]] void raiseFailure(DWORD error);
  void checkCertificate();
  // The status of the answer in hand, 0 when there is none.
  DWORD status() const;
  // Over a proxy to https: raises its refusal when the answer in hand (or
  // the failure, error) is the proxy's rather than the server's.
  void checkTunnel(DWORD error);

  WinHttpClient& client_;
  const WinHttp& api_;
  std::string url_;
  std::string hostName_;
  std::wstring headers_;
  Target target_;
  Completion* completion_ = new Completion;
  HINTERNET handle_ = nullptr;
  DWORD ignoredChecks_ = 0;
  bool sent_ = false;  // the request reached the server
  bool headSeen_ = false;
};

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(const WinHttp& api, const HttpSettings& settings)
      : api_(api), settings_(settings), rule_(settings.stallSeconds, settings.bytesPerSecond) {
    // Worded as the Linux client words it (loadExtraCa says more).
    if (!settings.extraCaPem.empty() && settings.extraCaPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      http_failure::raiseBadExtraCa("nenhum certificado PEM");
    }
    extraCa_ = rsync::tls_win32::loadExtraCa(settings.extraCaPem);
    std::wstring proxy;
    if (settings.proxy.enabled()) proxy = wide(settings.proxy.host + ":" + std::to_string(settings.proxy.port));
    session_ =
        api.open(L"Launcher", proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                 proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (session_ == nullptr) {
      http_failure::raiseNoClientLibrary("o WinHTTP não abriu uma sessão (" + winHttpErrorText(GetLastError()) + ").");
    }
    api.setStatusCallback(session_, onStatus,
                          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                              WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                          0);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    api.setOption(session_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // TLS 1.2 and later; some systems (Wine) know no 1.3 and refuse the set.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | kSecureProtocolTls13;
    if (!api.setOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      api.setOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    // Its bound on an answer's head, said where it is relied on.
    DWORD headBytes = kMaxHeadBytes;
    api.setOption(session_, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headBytes, sizeof headBytes);
    // HTTP/2 where the system has it (Windows 10 and later), else ignored.
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    api.setOption(session_, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    // WinHTTP's own limits a little after ours, which says it in our words.
    int stallMs = (std::max(settings.stallSeconds, 1) + 5) * 1000;
    api.setTimeouts(session_, 0, std::max(settings.connectTimeoutSeconds, 1) * 1000, stallMs, stallMs);
    start_ = Clock::now();
  }

  ~WinHttpClient() override {
    for (auto& [key, connection] : connections_) api_.closeHandle(connection);
    api_.closeHandle(session_);
    if (extraCa_ != nullptr) CertCloseStore(extraCa_, 0);
  }

  std::string fetchWhole(const std::string& url, size_t maxBytes) override {
    AnswerCheck check = AnswerCheck::whole(url, maxBytes);
    Request request(*this, url, L"");
    std::string body;
    request.fetch(check, [&body](const char* data, size_t length) { body.append(data, length); });
    return body;
  }

  void fetchRanges(const std::string& url, int64_t fileSize, const std::vector<ByteRange>& ranges,
                   const BodySink& sink) override {
    for (const ByteRange& range : ranges) {
      AnswerCheck check = AnswerCheck::range(url, fileSize, range);
      std::wstring header =
          L"Range: bytes=" + std::to_wstring(range.offset) + L"-" + std::to_wstring(range.offset + range.length - 1);
      // As they come, so that a cut keeps what arrived.
      Request request(*this, url, header);
      request.fetch(check,
                    [&sink](const char* data, size_t length) { sink(reinterpret_cast<const uint8_t*>(data), length); });
    }
  }

 private:
  friend class Request;

  std::string proxyName() const { return settings_.proxy.host + ":" + std::to_string(settings_.proxy.port); }

  HINTERNET connection(const Target& target, const std::string& url) {
    std::wstring key = (target.tls ? L"s:" : L"p:") + target.host + L":" + std::to_wstring(target.port);
    auto found = connections_.find(key);
    if (found != connections_.end()) return found->second;
    HINTERNET handle = api_.connect(session_, target.host.c_str(), target.port, 0);
    if (handle == nullptr) {
      http_failure::raiseConnectFailed(url, winHttpErrorText(GetLastError()));
    }
    connections_[key] = handle;
    return handle;
  }

  // Before each read: sleeps while the bytes so far are ahead of the
  // limit; the size of the next read.
  DWORD pace() {
    if (settings_.bytesPerSecond <= 0) return 64 * 1024;
    for (;;) {
      if (rsync::cancelRequested.load() != 0) rsync::raiseCancel();
      auto due = start_ + std::chrono::milliseconds(bytesReceived_ * 1000 / settings_.bytesPerSecond);
      auto now = Clock::now();
      if (due <= now) break;
      std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(100)));
    }
    return static_cast<DWORD>(std::clamp<int64_t>(settings_.bytesPerSecond / 10, 1, 64 * 1024));
  }

  const WinHttp& api_;
  HttpSettings settings_;
  ProgressRule rule_;
  HCERTSTORE extraCa_ = nullptr;
  HINTERNET session_ = nullptr;
  std::map<std::wstring, HINTERNET> connections_;
  // Hosts (with their port) asked with some of WinHTTP's certificate
  // checks left out, which checkServerCertificate does in their place.
  std::map<std::wstring, DWORD> relaxedHosts_;
  Clock::time_point start_;
};

Request::Request(WinHttpClient& client, const std::string& url, const std::wstring& headers)
    : client_(client), api_(client.api_), url_(url), headers_(headers) {
  std::wstring wideUrl = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wideUrl.empty() || !api_.crackUrl(wideUrl.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    delete completion_;
    completion_ = nullptr;
    http_failure::raiseNotHttp(url);
  }
  target_.tls = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target_.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target_.port = parts.nPort;
  target_.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target_.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target_.path.empty()) target_.path = L"/";
  hostName_ = rsync::utf16ToUtf8(target_.host);
}

Request::~Request() {
  if (completion_ == nullptr) return;
  if (handle_ != nullptr) {
    api_.closeHandle(handle_);
    // Completions may still come until the handle says it is closing; if
    // that never comes the record is left behind rather than freed early.
    if (WaitForSingleObject(completion_->closed, kCloseWaitMs) != WAIT_OBJECT_0) return;
  }
  delete completion_;
}

DWORD Request::awaitError(BOOL ok, bool sending) {
  if (!ok) return GetLastError();
  auto connectLimit = Clock::now() + std::chrono::seconds(std::max(client_.settings_.connectTimeoutSeconds, 1));
  while (WaitForSingleObject(completion_->event, 100) == WAIT_TIMEOUT) {
    if (rsync::cancelRequested.load() != 0) rsync::raiseCancel();
    client_.checkDeadline(url_);
    if (sending && completion_->requestSent) {
      sending = false;
      client_.rule_.restart();
    }
    if (sending ? Clock::now() >= connectLimit : client_.rule_.due()) return ERROR_WINHTTP_TIMEOUT;
  }
  ResetEvent(completion_->event);
  return completion_->error;
}

void Request::await(BOOL ok) {
  DWORD error = awaitError(ok);
  if (error != 0) raiseFailure(error);
}

DWORD Request::relaxation(DWORD error) const {
  if (!target_.tls || ignoredChecks_ != 0) return 0;
  DWORD flags = completion_->secureFlags;
  // Only the root is unknown: it may be one of the extra CA's.
  if (error == ERROR_WINHTTP_SECURE_FAILURE && flags == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return client_.extraCa_ != nullptr ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  }
  // Wine says only that the channel failed, without the reason: the
  // certificate is read with WinHTTP's checks left out and checked here,
  // before any byte of the answer is taken.
  if (flags == 0 && (error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)) {
    return SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
           SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  }
  return 0;
}

void Request::raiseFailure(DWORD error) {
  // Before the request reached the server, nothing was: the server is
  // out of reach (also a TLS handshake that never ends).
  if (!sent_ && !completion_->requestSent &&
      (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT || error == ERROR_WINHTTP_CANNOT_CONNECT ||
       error == ERROR_WINHTTP_NAME_NOT_RESOLVED)) {
    http_failure::raiseConnectFailed(
        url_, error == ERROR_WINHTTP_TIMEOUT ? std::string("tempo esgotado") : winHttpErrorText(error));
  }
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's word for it
      client_.rule_.raise(url_);
    case ERROR_WINHTTP_SECURE_FAILURE: {
      DWORD flags = completion_->secureFlags;
      if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) http_failure::raiseWrongName(url_);
      if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0) http_failure::raiseOutOfDate(url_);
      if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0) http_failure::raiseUntrusted(url_);
      http_failure::raiseHandshakeFailed(url_, winHttpErrorText(error));
    }
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
      http_failure::raiseNotHttp(url_);
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      http_failure::raiseHeadTooLarge(url_);
    default:
      if (headSeen_ || sent_ || completion_->requestSent) {
        http_failure::raiseConnectionLost(url_, winHttpErrorText(error));
      }
      http_failure::raiseConnectFailed(url_, winHttpErrorText(error));
  }
}

void Request::fetch(AnswerCheck& check, const BodyPart& part) {
  AnswerHead head;
  head.status = send();
  headSeen_ = true;
  client_.rule_.headEnded();
  check.onHeadBytes(header(WINHTTP_QUERY_RAW_HEADERS_CRLF).size());
  head.contentLength = header(WINHTTP_QUERY_CONTENT_LENGTH);
  head.contentRange = header(WINHTTP_QUERY_CONTENT_RANGE);
  head.location = header(WINHTTP_QUERY_LOCATION);
  check.onHead(head);
  readBody(check, part);
  // WinHTTP ends a body cut short of its Content-Length as if it were
  // whole (Wine does): that is the connection breaking.
  if (!head.contentLength.empty() && check.received() < check.expected()) {
    http_failure::raiseConnectionLost(url_, receivedText(check));
  }
  check.onEnd();
  client_.rule_.answerEnded();
}

int Request::send() {
  std::wstring key = target_.host + L":" + std::to_wstring(target_.port);
  bool askedLogin = false;
  for (int attempt = 0;; ++attempt) {
    if (handle_ != nullptr) {
      // A new handle for the retry: the old one is closed and waited for.
      api_.closeHandle(handle_);
      handle_ = nullptr;
      if (WaitForSingleObject(completion_->closed, kCloseWaitMs) != WAIT_OBJECT_0) {
        completion_ = new Completion;  // the old record is left behind
      } else {
        ResetEvent(completion_->closed);
      }
      ResetEvent(completion_->event);
      completion_->error = 0;
      completion_->secureFlags = 0;
      completion_->requestSent = false;
    }
    HINTERNET connection = client_.connection(target_, url_);
    handle_ = api_.openRequest(connection, L"GET", target_.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, target_.tls ? WINHTTP_FLAG_SECURE : 0);
    if (handle_ == nullptr) raiseFailure(GetLastError());
    auto relaxed = client_.relaxedHosts_.find(key);
    ignoredChecks_ = target_.tls && relaxed != client_.relaxedHosts_.end() ? relaxed->second : 0;
    if (ignoredChecks_ != 0) {
      api_.setOption(handle_, WINHTTP_OPTION_SECURITY_FLAGS, &ignoredChecks_, sizeof ignoredChecks_);
    }
    const auto& proxy = client_.settings_.proxy;
    // Sent at once (Basic): Wine never answers a proxy's 407 to CONNECT.
    if (proxy.enabled() && !proxy.user.empty()) {
      api_.setCredentials(handle_, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, wide(proxy.user).c_str(),
                          wide(proxy.password).c_str(), nullptr);
    }
    completion_->error = 0;
    BOOL sent = api_.sendRequest(handle_, headers_.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers_.c_str(),
                                 headers_.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                 reinterpret_cast<DWORD_PTR>(completion_));
    DWORD error = awaitError(sent, true);
    // Counted once it reached the server (a refused handshake is not).
    if (error == 0) {
      ++client_.requestsMade_;
      sent_ = true;
      client_.rule_.restart();
      error = awaitError(api_.receiveResponse(handle_, nullptr));
    }
    if (error != 0) {
      DWORD relax = attempt < 2 ? relaxation(error) : 0;
      if (relax == 0) {
        checkTunnel(error);
        raiseFailure(error);
      }
      client_.relaxedHosts_[key] = relax;
      continue;
    }
    checkTunnel(0);
    if (ignoredChecks_ != 0) checkCertificate();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!api_.queryHeaders(handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      http_failure::raiseNotHttp(url_);
    }
    if (status == HTTP_STATUS_PROXY_AUTH_REQ) {
      // Asked again once: the credentials set now answer the challenge.
      if (!askedLogin && !proxy.user.empty()) {
        askedLogin = true;
        continue;
      }
      http_failure::raiseProxyRefused(client_.proxyName(), "recusou o usuário e a senha (resposta 407).");
    }
    return static_cast<int>(status);
  }
}

DWORD Request::status() const {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!api_.queryHeaders(handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                         &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return status;
}

void Request::checkTunnel(DWORD error) {
  if (!target_.tls || !client_.settings_.proxy.enabled()) return;
  if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED) return;
  // An answer without the server's certificate came from the proxy. Wine
  // goes on to the handshake whatever the proxy answered to CONNECT: its
  // answer is still there after the handshake failed.
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (api_.queryOption(handle_, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) && certificate != nullptr) {
    CertFreeCertificateContext(certificate);
    if (error == 0) return;
  }
  DWORD answer = status();
  if (error != 0 && answer >= 200 && answer < 300) return;
  if (answer == HTTP_STATUS_PROXY_AUTH_REQ) {
    http_failure::raiseProxyRefused(client_.proxyName(), "recusou o usuário e a senha (resposta 407).");
  }
  if (answer != 0) {
    http_failure::raiseProxyRefused(
        client_.proxyName(), "recusou a conexão com '" + hostName_ + "' (resposta " + std::to_string(answer) + ").");
  }
  if (error != 0 && error != ERROR_WINHTTP_TIMEOUT && error != WSAETIMEDOUT) {
    http_failure::raiseProxyRefused(client_.proxyName(), "não abriu o túnel (" + winHttpErrorText(error) + ").");
  }
}

void Request::checkCertificate() {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!api_.queryOption(handle_, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || certificate == nullptr) {
    http_failure::raiseUntrusted(url_);
  }
  try {
    rsync::tls_win32::checkServerCertificate(certificate, client_.extraCa_, hostName_);
  } catch (...) {
    CertFreeCertificateContext(certificate);
    throw;
  }
  CertFreeCertificateContext(certificate);
}

std::string Request::header(DWORD query) const {
  DWORD size = 0;
  api_.queryHeaders(handle_, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                    WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!api_.queryHeaders(handle_, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return "";
  }
  value.resize(size / sizeof(wchar_t));
  return rsync::utf16ToUtf8(value);
}

void Request::readBody(AnswerCheck& check, const BodyPart& part) {
  std::string buffer;
  for (;;) {
    DWORD most = client_.pace();
    await(api_.queryDataAvailable(handle_, nullptr));
    DWORD available = completion_->bytes;
    if (available == 0) break;
    buffer.resize(std::min(available, most));
    await(api_.readData(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr));
    DWORD read = completion_->bytes;
    if (read == 0) break;
    check.onBody(read);
    client_.rule_.bodyArrived(read);
    client_.bytesReceived_ += read;
    part(buffer.data(), read);
  }
}

}  // namespace

std::unique_ptr<HttpClient> openHttpClient(const HttpSettings& settings) {
  const WinHttp* api = winHttp();
  if (api == nullptr) {
    http_failure::raiseNoClientLibrary("o WinHTTP do sistema não pôde ser carregado (" + rsync::lastErrorText() + ").");
  }
  return std::make_unique<WinHttpClient>(*api, settings);
}

}  // namespace http
