/*
 * Judges an HTTP answer piece by piece and turns each mismatch into a fatal record. Header lines
 * go through HeadLines::onLine, which counts them, collects the fields and hands the finished head
 * to AnswerCheck::onHead; that call fixes the expected length to which onBody and onEnd then hold
 * the body. The calls must therefore come in the order head, body pieces, end, and one AnswerCheck
 * serves one answer, since its counters are never reset. One strict number reader serves lengths,
 * ranges and status codes alike. The http_failure functions word the remaining errors, and the
 * deadline in HttpClient spans any number of fetches.
 */
#include "http/http_client.h"

#include <utility>

#include "http/http_answer.h"
#include "rsync/base/log.h"
#include "rsync/base/text.h"
#include "rsync/wire/tls_failures.h"

namespace http {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits from text[at] on, at least one, without overflow.
bool readNumber(const std::string& text, size_t& at, int64_t& value) {
  size_t start = at;
  value = 0;
  while (at < text.size() && isDigit(text[at])) {
    // Tested before multiplying, because signed overflow is undefined. The bound leaves room for a
    // last digit of 9, so the largest number accepted is 9223372036854775799, slightly under
    // INT64_MAX.
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  // Without a digit at has not moved, which makes an empty field a failure rather than a zero.
  return at > start;
}

// Keeps "/" so that a path stays divided into its folders. "%" is not kept, so a path that is
// already encoded would be encoded a second time.
bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Only text is lowered, and only its ASCII letters, so prefix must be given in lower case or it
// can never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Off a header's value, its line end too.
constexpr std::string_view kBlanks = " \t\r\n";

// Written in the form of a Content-Range value, so that a message can set it beside what the
// server sent. The end is inclusive: offset 100, length 50 of a 1000-byte file gives "bytes
// 100-149/1000".
std::string rangeText(ByteRange range, int64_t fileSize) {
  return "bytes " + std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1) + "/" +
         std::to_string(fileSize);
}

}  // namespace

// Fixes one moment in time that later fetches share; it is not renewed for each of them. The
// steady clock keeps changes of the system's time from moving it. Zero or a negative number leaves
// no deadline, because the old one is dropped first.
void HttpClient::setDeadline(int32_t seconds) {
  deadlineSeconds_ = seconds;
  deadline_.reset();
  if (seconds > 0) deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// Does nothing by itself as time passes: a client has to call it regularly while it waits, as the
// curl client does in each step.
void HttpClient::checkDeadline(const std::string& url) const {
  if (deadline_ && std::chrono::steady_clock::now() > *deadline_) http_failure::raiseDeadline(url, deadlineSeconds_);
}

std::string urlPathEncode(const std::string& path) { return rsync::percentEncode(path, isUnreserved); }

std::optional<ContentRange> parseContentRange(const std::string& value) {
  const std::string prefix = "bytes ";
  if (value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  ContentRange range;
  size_t at = prefix.size();
  // The separator is stepped over by the at++ in the test, after the check that at is still inside
  // the text. For "bytes 0-99/1000", at goes from 6 to the "-" at 7, then to the "/" at 10, and
  // ends at 15, the length of the text.
  if (!readNumber(value, at, range.first) || at >= value.size() || value[at++] != '-') return std::nullopt;
  if (!readNumber(value, at, range.last) || at >= value.size() || value[at++] != '/') return std::nullopt;
  if (!readNumber(value, at, range.size) || at != value.size()) return std::nullopt;
  // Both ends are inclusive, so the last byte of a 1000-byte file is 999 and "bytes 0-1000/1000"
  // is refused.
  if (range.first > range.last || range.last >= range.size) return std::nullopt;
  return range;
}

std::optional<int64_t> parseContentLength(const std::string& value) {
  size_t at = 0;
  int64_t length = 0;
  // The whole text must be digits: "12 " or "12, 12" fails here because at stops before the end.
  if (!readNumber(value, at, length) || at != value.size()) return std::nullopt;
  return length;
}

std::string hostOfUrl(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last "@" is taken, so a login that itself holds one is still cut off whole and does not
  // reach a message.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // Handled before the search for a port, since an IPv6 address is full of colons: "[::1]:8080"
  // gives "[::1]".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

AnswerCheck::AnswerCheck(std::string url, bool isRange, int64_t fileSize, ByteRange range, size_t maxBytes)
    : url_(std::move(url)), isRange_(isRange), fileSize_(fileSize), range_(range), maxBytes_(maxBytes) {}

AnswerCheck AnswerCheck::whole(std::string url, size_t maxBytes) {
  return AnswerCheck(std::move(url), false, 0, {}, maxBytes);
}

// The 0 for maxBytes is no limit of zero: onBody and onHead look at maxBytes_ only when the answer
// is not a range.
AnswerCheck AnswerCheck::range(std::string url, int64_t fileSize, ByteRange range) {
  return AnswerCheck(std::move(url), true, fileSize, range, 0);
}

void AnswerCheck::onHead(const AnswerHead& head) {
  headSeen_ = true;
  int expectedStatus = isRange_ ? 206 : 200;
  if (head.status != expectedStatus) {
    if (head.status >= 300 && head.status < 400) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                        << "O endereço '" << url_ << "' mudou para '" << (head.location.empty() ? "?" : head.location)
                        << "' (resposta " << std::to_string(head.status)
                        << "); o launcher não segue redirecionamentos. Avise o suporte do jogo.");
    }
    if (isRange_ && head.status == 200) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                        << "O servidor mandou o arquivo inteiro '" << url_ << "' em vez do trecho pedido ("
                        << rangeText(range_, fileSize_) << ").");
    }
    if (head.status == 404 || head.status == 410) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                        << "O servidor não tem o arquivo '" << url_ << "' (resposta " << std::to_string(head.status)
                        << ").");
    }
    if (head.status >= 500) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                        << "O servidor de '" << url_ << "' está com problemas (resposta " << std::to_string(head.status)
                        << "). Tente novamente mais tarde.");
    }
    rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                      << "O servidor respondeu " << std::to_string(head.status) << " ao pedido de '" << url_ << "'.");
  }
  // A missing length is accepted, as a chunked body has none, and announced_ stays -1. One that is
  // present but unreadable is refused rather than taken as missing.
  if (!head.contentLength.empty()) {
    std::optional<int64_t> length = parseContentLength(head.contentLength);
    if (!length) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                        << "O servidor mandou um tamanho inválido ('" << head.contentLength << "') para '" << url_
                        << "'.");
    }
    announced_ = *length;
  }
  if (isRange_) {
    std::optional<ContentRange> got = parseContentRange(head.contentRange);
    // For offset 100 and length 50 the answer must say 100 to 149 and the exact file size. A
    // missing Content-Range parses to nothing and fails here too; a different size would mean the
    // file on the server is not the one the caller planned for.
    if (!got || got->first != range_.offset || got->last != range_.offset + range_.length - 1 ||
        got->size != fileSize_) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                        << "O servidor mandou outro trecho de '" << url_ << "' (pedido: "
                        << rangeText(range_, fileSize_) << "; recebido: '" << head.contentRange << "').");
    }
    if (announced_ >= 0 && announced_ != range_.length) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                        << "O servidor anunciou " << announced_ << " bytes para um trecho de " << range_.length
                        << " bytes de '" << url_ << "'.");
    }
    // Set even when no Content-Length came, so a chunked answer is still held to the range.
    expected_ = range_.length;
  } else {
    if (announced_ > static_cast<int64_t>(maxBytes_)) {
      rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                        << "O arquivo '" << url_ << "' é maior que o permitido (" << announced_ << " bytes; o limite é "
                        << static_cast<int64_t>(maxBytes_) << ").");
    }
    // May stay -1; then onEnd cannot notice a short body, and onBody has only maxBytes_ to go by.
    expected_ = announced_;
  }
}

// The count runs across 1xx heads, the final head and trailers together. Exactly kMaxHeadBytes
// still passes.
void AnswerCheck::onHeadBytes(size_t length) {
  headBytes_ += length;
  if (headBytes_ > kMaxHeadBytes) http_failure::raiseHeadTooLarge(url_);
}

void HeadLines::onLine(std::string_view line) {
  check_.onHeadBytes(line.size());
  // Trailers: counted, never read.
  if (!inHead_) return;
  // Starting from an empty head keeps the fields of a 1xx answer out of the real one.
  if (startsWithNoCase(line, "http/")) {
    // A new head (after a 100 Continue, the real one).
    head_ = AnswerHead{};
    size_t space = line.find(' ');
    // Three characters after the first space: "HTTP/1.1 200 OK" and "HTTP/2 200" both give "200".
    // Anything but digits becomes status 0.
    std::string code = space == std::string_view::npos ? "" : std::string(line.substr(space + 1, 3));
    std::optional<int64_t> status = parseContentLength(code);
    head_.status = status ? static_cast<int>(*status) : 0;
  } else if (rsync::trim(line, kBlanks).empty()) {
    // A 1xx or unreadable status leaves inHead_ true, so more head lines are awaited, and the curl
    // client refuses a body that arrives meanwhile as not HTTP.
    if (head_.status >= 200) {
      inHead_ = false;
      check_.onHead(head_);
    }
  } else if (startsWithNoCase(line, "content-length:")) {
    // The number cut off is the length of the prefix with its colon, here and in the two branches
    // below.
    head_.contentLength = rsync::trim(line.substr(15), kBlanks);
  } else if (startsWithNoCase(line, "content-range:")) {
    head_.contentRange = rsync::trim(line.substr(14), kBlanks);
  } else if (startsWithNoCase(line, "location:")) {
    head_.location = rsync::trim(line.substr(9), kBlanks);
  }
}

void AnswerCheck::onBody(size_t length) {
  // The sum is stored only after both checks, so received_ never counts a refused piece. With 40
  // of 50 bytes received, a piece of 11 makes 51 and is refused whole.
  int64_t total = received_ + static_cast<int64_t>(length);
  if (expected_ >= 0 && total > expected_) {
    rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                      << "O servidor mandou mais bytes do que devia para '" << url_ << "' (mais de " << expected_
                      << ").");
  }
  if (!isRange_ && total > static_cast<int64_t>(maxBytes_)) {
    rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                      << "O arquivo '" << url_ << "' é maior que o permitido (" << static_cast<int64_t>(maxBytes_)
                      << " bytes).");
  }
  received_ = total;
}

// To be called only for a transfer that ended without an error of its own; the curl client raises
// such an error first.
void AnswerCheck::onEnd() {
  if (!headSeen_) http_failure::raiseNotHttp(url_);
  if (expected_ >= 0 && received_ < expected_) {
    rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                      << "A resposta de '" << url_ << "' terminou com " << received_ << " de " << expected_
                      << " bytes.");
  }
}

std::string receivedText(const AnswerCheck& check) {
  std::string text = "recebidos " + std::to_string(check.received());
  if (check.expected() >= 0) text += " de " + std::to_string(check.expected());
  return text + " bytes";
}

// Meaningful only after a verification failed: a result of 0 on a good connection would also come
// out as a wrong name.
CertificateRefusal certificateRefusalOf(long verifyResult) {
  if (verifyResult == 9 || verifyResult == 10) return CertificateRefusal::kOutOfDate;
  if (verifyResult == 62 || verifyResult == 0 || verifyResult == 1) return CertificateRefusal::kWrongName;
  return CertificateRefusal::kUntrusted;
}

namespace http_failure {

void raiseNoClientLibrary(const std::string& detail) {
  rsync::raiseFatal("RSYNC_HTTP", "Não foi possível usar HTTP neste computador: " + detail);
}

void raiseNotHttp(const std::string& url) {
  rsync::raiseFatal("RSYNC_HTTP", "O servidor de '" + url + "' respondeu algo que não é HTTP.");
}

// Like its neighbours it must not return: the curl client's switch over error codes has no break
// after these calls and would run on into the next case.
void raiseConnectFailed(const std::string& url, const std::string& detail) {
  rsync::raiseFatal("SOCKET_CONNECT", "Falha ao conectar para baixar '" + url + "': " + detail);
}

void raiseHeadTooLarge(const std::string& url) {
  rsync::raiseFatal(rsync::LogRecord("RSYNC_HTTP", rsync::LOG_FATAL)
                    << "O servidor mandou cabeçalhos demais na resposta de '" << url << "' (mais de "
                    << static_cast<int64_t>(kMaxHeadBytes) << " bytes).");
}

void raiseConnectionLost(const std::string& url, const std::string& detail) {
  rsync::raiseFatal("RSYNC_SOCKET", "A conexão caiu durante o download de '" + url + "' (" + detail + ").");
}

void raiseStalled(const std::string& url, int32_t seconds) {
  rsync::raiseFatal(rsync::LogRecord("STREAM_TIMEOUT", rsync::LOG_FATAL)
                    << "O download de '" << url << "' ficou parado por mais de " << seconds << " segundos.");
}

void raiseTooSlow(const std::string& url, int32_t seconds, int64_t bytesPerSecond) {
  rsync::raiseFatal(rsync::LogRecord("STREAM_TIMEOUT", rsync::LOG_FATAL)
                    << "O download de '" << url << "' ficou lento demais (menos de " << bytesPerSecond
                    << " bytes por segundo em " << seconds << " segundos).");
}

void raiseDeadline(const std::string& url, int32_t seconds) {
  rsync::raiseFatal(rsync::LogRecord("STREAM_DEADLINE", rsync::LOG_FATAL)
                    << "O servidor demorou mais de " << seconds << " segundos para entregar o início da atualização ('"
                    << url << "').");
}

// The detail completes the sentence, so it starts with a verb and brings its own full stop.
void raiseProxyRefused(const std::string& proxy, const std::string& detail) {
  rsync::raiseFatal("RSYNC_PROXY", "O proxy '" + proxy + "' " + detail);
}

void raiseUntrusted(const std::string& url) {
  rsync::raiseFatal("RSYNC_TLS", rsync::tls_failure::untrusted(hostOfUrl(url)));
}

void raiseWrongName(const std::string& url) {
  rsync::raiseFatal("RSYNC_TLS", rsync::tls_failure::wrongName(hostOfUrl(url)));
}

void raiseOutOfDate(const std::string& url) {
  rsync::raiseFatal("RSYNC_TLS", rsync::tls_failure::outOfDate(hostOfUrl(url)));
}

void raiseCertificateRefused(const std::string& url, CertificateRefusal refusal) {
  switch (refusal) {
    case CertificateRefusal::kOutOfDate:
      raiseOutOfDate(url);
    case CertificateRefusal::kWrongName:
      raiseWrongName(url);
    case CertificateRefusal::kUntrusted:
      break;
  }
  // Placed after the switch so that a value outside the enum also ends in a refusal instead of
  // returning.
  raiseUntrusted(url);
}

void raiseHandshakeFailed(const std::string& url, const std::string& detail) {
  rsync::raiseFatal("RSYNC_TLS", rsync::tls_failure::handshakeFailed(hostOfUrl(url), detail));
}

// Names no address, because the curl client can raise it while it is being built, before there is
// a request.
void raiseBadExtraCa(const std::string& detail) {
  rsync::raiseFatal("RSYNC_TLS", rsync::tls_failure::badExtraCa(detail));
}

}  // namespace http_failure

}  // namespace http
