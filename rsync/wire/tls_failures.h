// The words of the TLS transport's failures, shared by the OpenSSL and the
// Schannel files so that both systems say exactly the same. Each is the
// message of a fatal record "RSYNC_TLS": the server is left for the next one.
#pragma once

#include <string>

namespace rsync::tls_failure {

// The certificate does not chain to the system's store nor to the extra CA
// (also a self-signed certificate).
inline std::string untrusted(const std::string& host) {
  return "O certificado de '" + host +
         "' não foi emitido por uma autoridade confiável. A rede pode estar interceptando a conexão; "
         "se o problema continuar, avise o suporte do jogo.";
}

// The certificate chains but names another host.
inline std::string wrongName(const std::string& host) {
  return "O certificado apresentado por '" + host +
         "' é de outro nome. A rede pode estar interceptando a conexão; se o problema continuar, "
         "avise o suporte do jogo.";
}

// Expired or not yet valid.
inline std::string outOfDate(const std::string& host) {
  return "O certificado de '" + host +
         "' está vencido ou ainda não é válido. Confira a data e a hora do computador; se estiverem "
         "certas, avise o suporte do jogo.";
}

// Any other failure of the handshake (the detail is the library's words).
inline std::string handshakeFailed(const std::string& host, const std::string& detail) {
  return "A conexão segura com '" + host + "' falhou (" + detail + "). Tente novamente mais tarde.";
}

// The extra CA file could not be read as PEM certificates.
inline std::string badExtraCa(const std::string& detail) {
  return "O certificado de autoridade configurado (tls_ca) não pôde ser lido (" + detail + "). Reinstale o launcher.";
}

}  // namespace rsync::tls_failure
