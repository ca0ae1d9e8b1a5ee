// The server certificate check of the Schannel transport (Win32 only):
// Schannel is asked to leave validation to us, so that a private CA given
// in the settings can be trusted besides the system's roots.
#pragma once

#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace rsync::tls_win32 {

// The certificates of the extra CA (PEM, one or more), in a memory store of
// their own; null for empty text. Text that holds no readable certificate is
// the fatal record "RSYNC_TLS" with the badExtraCa message.
HCERTSTORE loadExtraCa(const std::string& pem);

// Checks the server's certificate (with the intermediates it sent in its own
// store) against the system's roots and extraCa (may be null), for hostName:
// returns when it is good, else raises the fatal record "RSYNC_TLS" with the
// matching message of tls_failures.h.
void checkServerCertificate(PCCERT_CONTEXT serverCertificate, HCERTSTORE extraCa, const std::string& hostName);

// The message for a status of the handshake itself: a certificate error
// Schannel reports on its own, or handshakeFailed with the system's words.
std::string handshakeFailureText(long status, const std::string& hostName);

}  // namespace rsync::tls_win32
