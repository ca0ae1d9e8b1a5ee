// The words of the TCP transport's failures, shared by socket_io.cpp and
// the platform files so that both systems say exactly the same. Numbers go
// through the given stream (or a log record), so they take the
// process-wide locale; error codes come as errorText writes them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"

namespace rsync::socket_failure {

// Reasons for connectTcp's caller, written to its stream.

// The resolver's text first: it may read errno.
inline void resolveFailed(std::ostream& out, const std::string& host, int status) {
  std::string reason = resolverErrorText(status);
  out << "Falha ao resolver o host '" << host << "': " << reason;
}

inline void noIpAddress(std::ostream& out, const std::string& host) {
  out << "Falha ao resolver o host '" << host << "' em um endereço IP";
}

inline void createFailed(std::ostream& out, int error) { out << "Falha ao criar o socket: " << errorText(error); }

inline void nonBlockingFailed(std::ostream& out, int error) {
  out << "Falha ao ativar o modo não-bloqueante: " << errorText(error);
}

// The wait for the attempt failed (not the attempt itself).
inline void waitFailed(std::ostream& out, const std::string& host, int32_t port, int error) {
  out << "Falha ao conectar com '" << host << ":" << port << "': " << errorText(error);
}

inline void timedOut(std::ostream& out, const std::string& host, int32_t port) {
  out << "Falha ao conectar com '" << host << ":" << port << "': tempo esgotado ";
}

// The attempt itself ended in an error (a refusal, an unreachable host).
inline void attemptFailed(std::ostream& out, const std::string& host, int32_t port, int error) {
  out << "Falha ao conectar com '" << host << ":" << port << "': " << errorText(error);
}

// LOG_ERROR "SOCKET_SNDBUF", for either buffer; the connection goes on.
inline void logBufferSizeFailure(bool sendBuffer, int error) {
  RSYNC_LOG(LOG_ERROR, "SOCKET_SNDBUF") << (sendBuffer ? "Falha ao alterar o tamanho do buffer de envio TCP: "
                                                       : "Falha ao alterar o tamanho do buffer de recebimento TCP: ")
                                        << errorText(error);
}

// Fatal "RSYNC_SOCKET" records of read and write.

[[noreturn]] inline void raiseClosed() { raiseFatal("RSYNC_SOCKET", "O socket foi fechado inesperadamente"); }

[[noreturn]] inline void raiseReadFailure(int error) {
  raiseFatal("RSYNC_SOCKET", "Erro ao ler do socket: " + errorText(error));
}

[[noreturn]] inline void raiseWriteFailure(int error) {
  raiseFatal("RSYNC_SOCKET", "Erro ao escrever no socket: " + errorText(error));
}

}  // namespace rsync::socket_failure
