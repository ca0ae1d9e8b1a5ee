// TLS with the system's Schannel (SSPI), so that players need nothing
// beyond Windows itself. The handshake and the records go through the inner
// transport by hand: Schannel never touches the socket.
#include "rsync/wire/tls_certificate_check_win32.h"
// After windows.h (from the header above); SCH_CREDENTIALS is declared only
// with SCHANNEL_USE_BLACKLISTS, and needs UNICODE_STRING.
#include <subauth.h>
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "rsync/base/cancel.h"
#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/base/utf16.h"
#include "rsync/wire/socket_failures.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/tls_failures.h"
#include "rsync/wire/tls_io.h"

namespace rsync {

namespace {

using SteadyClock = std::chrono::steady_clock;

const int32_t kWaitSliceMs = 100;
// A record: a 5-byte header, at most 16 KiB of data and what protection adds
// (at most 2 KiB in TLS 1.2). Nothing the server sends grows a buffer past it.
const size_t kRecordHeader = 5;
const size_t kMaxRecord = kRecordHeader + 16384 + 2048;
// A handshake message (a long certificate chain) may span several records.
const size_t kMaxHandshakeInput = 4 * kMaxRecord;

// We check the certificate ourselves (the extra CA); no client certificate.
const DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
const ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

[[noreturn]] void raiseTls(const std::string& message) { raiseFatal("RSYNC_TLS", message); }

void checkCancel() {
  if (cancelRequested.load() != 0) raiseCancel();
}

// Server names carry no IP address (RFC 6066), and some Schannels refuse one.
bool isIpAddress(const std::string& host) {
  return host.find(':') != std::string::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Windows 10 1809 and later take SCH_CREDENTIALS and then offer TLS 1.3 where
// they have it; older systems and Wine know only SCHANNEL_CRED.
SECURITY_STATUS acquireCredentials(CredHandle& credentials) {
  auto* package = const_cast<wchar_t*>(UNISP_NAME_W);
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = kCredentialFlags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &parameters;
  SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &current, nullptr,
                                                     nullptr, &credentials, nullptr);
  if (status == SEC_E_OK) return status;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = kCredentialFlags;
  for (DWORD protocols : {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
    older.grbitEnabledProtocols = protocols;
    status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                       &credentials, nullptr);
    if (status == SEC_E_OK) return status;
  }
  return status;
}

bool isComplete(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kRecordHeader) return false;
  size_t length = size_t{bytes[3]} << 8 | bytes[4];
  return bytes.size() >= kRecordHeader + length;
}

}  // namespace

struct TlsIO::Session {
  Session(IO* innerIO, const TlsSettings& tlsSettings) : inner(innerIO), settings(tlsSettings) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (haveContext) DeleteSecurityContext(&context);
    if (haveCredentials) FreeCredentialsHandle(&credentials);
    if (extraCa != nullptr) CertCloseStore(extraCa, 0);
  }

  void handshake();
  // One call of InitializeSecurityContextW over the bytes held: its token
  // is queued for sending, the bytes it left are kept.
  SECURITY_STATUS step();
  void checkCertificate();
  // Reads into incoming, waiting in slices until the deadline.
  void awaitInput(SteadyClock::time_point deadline);
  // Sends all queued bytes, waiting in slices until the deadline.
  void flushAll(SteadyClock::time_point deadline);
  // Sends what the inner transport takes now; true when nothing is left.
  bool push();
  // Decrypts the first record held; false when there is none complete.
  bool decryptHeld();
  bool holdsReadable() const { return plainStart < plain.size() || (!renegotiating && isComplete(incoming)); }

  IO* inner;
  const TlsSettings& settings;
  HCERTSTORE extraCa = nullptr;
  CredHandle credentials{};
  bool haveCredentials = false;
  CtxtHandle context{};
  bool haveContext = false;
  bool established = false;
  // A post-handshake message (a TLS 1.3 ticket, a renegotiation) is being fed
  // back to InitializeSecurityContextW.
  bool renegotiating = false;
  SecPkgContext_StreamSizes sizes{};
  size_t incomingLimit = kMaxHandshakeInput;
  // Received, not yet decrypted.
  std::vector<uint8_t> incoming;
  // Decrypted, not yet given to the caller.
  std::vector<uint8_t> plain;
  size_t plainStart = 0;
  // Encrypted (or a handshake token), not yet taken by the inner transport.
  std::vector<uint8_t> outgoing;
  size_t outgoingStart = 0;
};

SECURITY_STATUS TlsIO::Session::step() {
  std::wstring target;
  if (!haveContext && !isIpAddress(settings.hostName)) utf8ToUtf16(settings.hostName, target);
  SecBuffer input[2] = {{static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
                        {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
  SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, output};
  ULONG attributes = 0;
  // The new context is never null, also on later calls (the same handle).
  SECURITY_STATUS status = InitializeSecurityContextW(
      &credentials, haveContext ? &context : nullptr, target.empty() ? nullptr : target.data(), kContextFlags, 0, 0,
      haveContext && !incoming.empty() ? &inputDesc : nullptr, 0, &context, &outputDesc, &attributes, nullptr);
  if (!haveContext && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) haveContext = true;
  if (output[0].pvBuffer != nullptr) {
    const auto* token = static_cast<const uint8_t*>(output[0].pvBuffer);
    outgoing.insert(outgoing.end(), token, token + output[0].cbBuffer);
    FreeContextBuffer(output[0].pvBuffer);
  }
  if (status == SEC_E_INCOMPLETE_MESSAGE) return status;
  if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0 && input[1].cbBuffer <= incoming.size()) {
    incoming.erase(incoming.begin(), incoming.end() - input[1].cbBuffer);
  } else {
    incoming.clear();
  }
  return status;
}

bool TlsIO::Session::push() {
  while (outgoingStart < outgoing.size()) {
    int32_t sent = inner->write(outgoing.data() + outgoingStart, static_cast<int32_t>(outgoing.size() - outgoingStart));
    if (sent == 0) return false;
    outgoingStart += sent;
  }
  outgoing.clear();
  outgoingStart = 0;
  return true;
}

void TlsIO::Session::flushAll(SteadyClock::time_point deadline) {
  while (!push()) {
    checkCancel();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) raiseTls(tls_failure::handshakeFailed(settings.hostName, "tempo esgotado"));
    inner->waitWritable(static_cast<int32_t>(std::min<int64_t>(left, kWaitSliceMs)));
  }
}

void TlsIO::Session::awaitInput(SteadyClock::time_point deadline) {
  if (incoming.size() >= incomingLimit) {
    raiseTls(tls_failure::handshakeFailed(settings.hostName, "mensagem grande demais"));
  }
  for (;;) {
    size_t held = incoming.size();
    incoming.resize(incomingLimit);
    int32_t count = inner->read(incoming.data() + held, static_cast<int32_t>(incomingLimit - held));
    incoming.resize(held + count);
    // A record starts with its content type (20 to 24): a plain daemon
    // greets in text at once.
    if (held == 0 && count > 0 && (incoming[0] < 20 || incoming[0] > 24)) {
      raiseTls(tls_failure::handshakeFailed(settings.hostName, "o servidor não respondeu em TLS"));
    }
    if (count > 0) return;
    checkCancel();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) raiseTls(tls_failure::handshakeFailed(settings.hostName, "tempo esgotado"));
    inner->waitReadable(static_cast<int32_t>(std::min<int64_t>(left, kWaitSliceMs)));
  }
}

void TlsIO::Session::handshake() {
  SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  SECURITY_STATUS status = acquireCredentials(credentials);
  if (status != SEC_E_OK) raiseTls(tls_win32::handshakeFailureText(status, settings.hostName));
  haveCredentials = true;
  status = step();
  for (;;) {
    flushAll(deadline);
    if (status == SEC_E_OK) break;
    if (status == SEC_E_INCOMPLETE_MESSAGE || (status == SEC_I_CONTINUE_NEEDED && incoming.empty())) {
      awaitInput(deadline);
    } else if (status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
      // No client certificate is offered: a request for one is answered by calling again.
      raiseTls(tls_win32::handshakeFailureText(status, settings.hostName));
    }
    status = step();
  }
  checkCertificate();
  status = QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes);
  if (status != SEC_E_OK) raiseTls(tls_win32::handshakeFailureText(status, settings.hostName));
  incomingLimit = std::max<size_t>(kMaxRecord, size_t{sizes.cbHeader} + sizes.cbMaximumMessage + sizes.cbTrailer);
  // The handshake's larger room is given back.
  incoming.shrink_to_fit();
  incoming.reserve(incomingLimit);
  established = true;
}

void TlsIO::Session::checkCertificate() {
  PCCERT_CONTEXT certificate = nullptr;
  SECURITY_STATUS status = QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (status != SEC_E_OK || certificate == nullptr) {
    raiseTls(tls_win32::handshakeFailureText(status, settings.hostName));
  }
  struct Release {
    PCCERT_CONTEXT held;
    ~Release() { CertFreeCertificateContext(held); }
  } release{certificate};
  tls_win32::checkServerCertificate(certificate, extraCa, settings.hostName);
}

bool TlsIO::Session::decryptHeld() {
  if (renegotiating) {
    if (incoming.empty()) return false;
    SECURITY_STATUS status = step();
    push();
    if (status == SEC_E_OK) {
      renegotiating = false;
      checkCertificate();
      return true;
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
      raiseTls(tls_win32::handshakeFailureText(status, settings.hostName));
    }
    return !incoming.empty();
  }
  if (!isComplete(incoming)) return false;
  SecBuffer buffers[4] = {{static_cast<unsigned long>(incoming.size()), SECBUFFER_DATA, incoming.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status = DecryptMessage(&context, &desc, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
  // The server's close_notify: the connection ended as a closed socket does.
  if (status == SEC_I_CONTEXT_EXPIRED) socket_failure::raiseClosed();
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
    raiseTls(tls_failure::handshakeFailed(settings.hostName, errorText(static_cast<int>(status))));
  }
  size_t extra = 0;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      const auto* data = static_cast<const uint8_t*>(buffer.pvBuffer);
      plain.assign(data, data + buffer.cbBuffer);
      plainStart = 0;
    } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer <= incoming.size()) {
      extra = buffer.cbBuffer;
    }
  }
  incoming.erase(incoming.begin(), incoming.end() - extra);
  if (status == SEC_I_RENEGOTIATE) {
    // A TLS 1.3 ticket or key update, or a renegotiation: the bytes left go to
    // InitializeSecurityContextW until it is done.
    renegotiating = true;
    SECURITY_STATUS next = step();
    push();
    if (next == SEC_E_OK) {
      renegotiating = false;
    } else if (next != SEC_E_INCOMPLETE_MESSAGE && next != SEC_I_CONTINUE_NEEDED &&
               next != SEC_I_INCOMPLETE_CREDENTIALS) {
      raiseTls(tls_win32::handshakeFailureText(next, settings.hostName));
    }
  }
  return true;
}

TlsIO::TlsIO(IO* inner, TlsSettings settings) : inner_(inner), settings_(std::move(settings)) {}

TlsIO::~TlsIO() = default;

void TlsIO::connect(const char* command, int32_t* protocolVersion) {
  session_ = std::make_unique<Session>(inner_, settings_);
  // A bad extra CA is this installation's fault: say so before any server.
  session_->extraCa = tls_win32::loadExtraCa(settings_.extraCaPem);
  inner_->connect(command, protocolVersion);
  session_->handshake();
}

void TlsIO::close() {
  // No close_notify (see tls_io.h): a failed write would be logged.
  inner_->close();
  session_.reset();
}

int32_t TlsIO::read(uint8_t* buffer, int32_t size) {
  Session* session = session_.get();
  if (session == nullptr || !session->established) socket_failure::raiseClosed();
  session->push();
  while (session->plainStart >= session->plain.size()) {
    if (session->decryptHeld()) continue;
    std::vector<uint8_t>& incoming = session->incoming;
    size_t held = incoming.size();
    if (held >= session->incomingLimit) {
      raiseTls(tls_failure::handshakeFailed(settings_.hostName, "registro grande demais"));
    }
    incoming.resize(session->incomingLimit);
    int32_t count = inner_->read(incoming.data() + held, static_cast<int32_t>(session->incomingLimit - held));
    incoming.resize(held + count);
    if (count == 0) return 0;
  }
  auto count = static_cast<int32_t>(std::min<size_t>(size, session->plain.size() - session->plainStart));
  std::memcpy(buffer, session->plain.data() + session->plainStart, count);
  session->plainStart += count;
  return count;
}

int32_t TlsIO::write(const uint8_t* data, int32_t size) {
  Session* session = session_.get();
  if (session == nullptr || !session->established) socket_failure::raiseClosed();
  if (!session->push()) return 0;
  auto taken = static_cast<int32_t>(std::min<size_t>(size, session->sizes.cbMaximumMessage));
  size_t header = session->sizes.cbHeader;
  std::vector<uint8_t>& record = session->outgoing;
  record.resize(header + taken + session->sizes.cbTrailer);
  std::memcpy(record.data() + header, data, taken);
  SecBuffer buffers[4] = {{session->sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                          {static_cast<unsigned long>(taken), SECBUFFER_DATA, record.data() + header},
                          {session->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + header + taken},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status = EncryptMessage(&session->context, 0, &desc, 0);
  if (status != SEC_E_OK) {
    record.clear();
    if (status == SEC_I_CONTEXT_EXPIRED || status == SEC_E_CONTEXT_EXPIRED) socket_failure::raiseClosed();
    raiseTls(tls_failure::handshakeFailed(settings_.hostName, errorText(static_cast<int>(status))));
  }
  // The trailer may come out shorter than its room.
  record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
  session->push();
  return taken;
}

bool TlsIO::waitReadable(int32_t milliseconds) {
  Session* session = session_.get();
  if (session == nullptr) return inner_->waitReadable(milliseconds);
  if (session->holdsReadable()) return true;
  // A record still on its way out must not wait for the answer to it.
  if (!session->outgoing.empty()) return inner_->waitReadableOrWritable(milliseconds);
  return inner_->waitReadable(milliseconds);
}

bool TlsIO::waitWritable(int32_t milliseconds) { return inner_->waitWritable(milliseconds); }

bool TlsIO::waitReadableOrWritable(int32_t milliseconds) {
  Session* session = session_.get();
  if (session != nullptr && session->holdsReadable()) return true;
  return inner_->waitReadableOrWritable(milliseconds);
}

}  // namespace rsync
