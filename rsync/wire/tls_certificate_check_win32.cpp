#include "rsync/wire/tls_certificate_check_win32.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "rsync/base/error_text.h"
#include "rsync/base/log.h"
#include "rsync/base/utf16.h"
#include "rsync/wire/tls_failures.h"

namespace rsync::tls_win32 {

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
const std::string_view kEnd = "-----END CERTIFICATE-----";
// The SSL policy's "unknown CA allowed" check flag (winhttp.h's name).
const DWORD kIgnoreUnknownCa = 0x00000100;
// And its "any name" flag: an address is matched apart (namesAddress).
const DWORD kIgnoreName = 0x00001000;

[[noreturn]] void raiseTls(const std::string& message) { raiseFatal("RSYNC_TLS", message); }

// Owns a store or a chain for the length of a check.
struct StoreHolder {
  HCERTSTORE store;
  ~StoreHolder() {
    if (store != nullptr) CertCloseStore(store, 0);
  }
};
struct ChainHolder {
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ~ChainHolder() {
    if (chain != nullptr) CertFreeCertificateChain(chain);
  }
};

// The chain ends in a root the system does not trust but the settings do.
bool endsInExtraCa(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE extraCa) {
  if (extraCa == nullptr || (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0 ||
      chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return false;
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT same = CertFindCertificateInStore(extraCa, kEncoding, 0, CERT_FIND_EXISTING, root, nullptr);
  if (same == nullptr) return false;
  CertFreeCertificateContext(same);
  return true;
}

// The address hostName spells (4 or 16 bytes), or empty for a DNS name.
std::vector<BYTE> addressBytes(const std::string& hostName) {
  std::wstring wide;
  if (!utf8ToUtf16(hostName, wide)) return {};
  std::vector<BYTE> bytes(16);
  if (InetPtonW(AF_INET, wide.c_str(), bytes.data()) == 1) {
    bytes.resize(4);
    return bytes;
  }
  if (InetPtonW(AF_INET6, wide.c_str(), bytes.data()) == 1) return bytes;
  return {};
}

// The certificate lists that address among its alternative names. The SSL
// policy matches DNS names only on some systems (Wine), so addresses are
// matched here on all of them.
bool namesAddress(PCCERT_CONTEXT certificate, const std::vector<BYTE>& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(kEncoding, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
            std::equal(address.begin(), address.end(), entry.IPAddress.pbData);
  }
  LocalFree(names);
  return found;
}

// The message for a failed check of the SSL policy (or of Schannel's own).
std::string policyFailureText(DWORD error, const std::string& hostName) {
  switch (static_cast<HRESULT>(error)) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDCA:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
    case SEC_E_UNTRUSTED_ROOT:
      return tls_failure::untrusted(hostName);
    case CERT_E_CN_NO_MATCH:
    case SEC_E_WRONG_PRINCIPAL:
      return tls_failure::wrongName(hostName);
    case CERT_E_EXPIRED:
    case CERT_E_VALIDITYPERIODNESTING:
    case SEC_E_CERT_EXPIRED:
      return tls_failure::outOfDate(hostName);
    default:
      return tls_failure::handshakeFailed(hostName, errorText(static_cast<int>(error)));
  }
}

}  // namespace

HCERTSTORE loadExtraCa(const std::string& pem) {
  if (pem.empty()) return nullptr;
  StoreHolder holder{CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr)};
  if (holder.store == nullptr) raiseTls(tls_failure::badExtraCa(lastErrorText()));
  int count = 0;
  for (size_t begin = pem.find(kBegin); begin != std::string::npos; begin = pem.find(kBegin, begin + 1)) {
    size_t end = pem.find(kEnd, begin);
    if (end == std::string::npos) raiseTls(tls_failure::badExtraCa("certificado sem o fim"));
    end += kEnd.size();
    ++count;
    DWORD size = 0;
    auto length = static_cast<DWORD>(end - begin);
    std::vector<BYTE> der;
    bool decoded = CryptStringToBinaryA(pem.data() + begin, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                        nullptr) != FALSE;
    if (decoded) {
      der.resize(size);
      decoded = CryptStringToBinaryA(pem.data() + begin, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                     nullptr) != FALSE;
    }
    if (!decoded ||
        !CertAddEncodedCertificateToStore(holder.store, kEncoding, der.data(), size, CERT_STORE_ADD_ALWAYS, nullptr)) {
      raiseTls(tls_failure::badExtraCa("certificado " + std::to_string(count) + " ilegível"));
    }
  }
  if (count == 0) raiseTls(tls_failure::badExtraCa("nenhum certificado PEM encontrado"));
  HCERTSTORE store = holder.store;
  holder.store = nullptr;
  return store;
}

void checkServerCertificate(PCCERT_CONTEXT serverCertificate, HCERTSTORE extraCa, const std::string& hostName) {
  // The intermediates the server sent and the extra CA, as one store.
  StoreHolder extra{CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr)};
  if (extra.store == nullptr) raiseTls(tls_failure::handshakeFailed(hostName, lastErrorText()));
  CertAddStoreToCollection(extra.store, serverCertificate->hCertStore, 0, 0);
  if (extraCa != nullptr) CertAddStoreToCollection(extra.store, extraCa, 0, 0);

  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  ChainHolder chain;
  if (!CertGetCertificateChain(nullptr, serverCertificate, nullptr, extra.store, &chainPara, 0, nullptr,
                               &chain.chain)) {
    raiseTls(tls_failure::handshakeFailed(hostName, lastErrorText()));
  }

  // Our own root is unknown to the system: the policy is told to accept
  // that, and still checks the name, the dates and the signatures.
  bool privateRoot = endsInExtraCa(chain.chain, extraCa);
  // Some policies (Wine's) let a chain cut short pass: refuse it first.
  DWORD trust = chain.chain->TrustStatus.dwErrorStatus;
  if ((trust & CERT_TRUST_IS_PARTIAL_CHAIN) != 0 || ((trust & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0 && !privateRoot)) {
    raiseTls(tls_failure::untrusted(hostName));
  }
  std::vector<BYTE> address = addressBytes(hostName);
  std::wstring wideHost;
  if (address.empty()) utf8ToUtf16(hostName, wideHost);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = (privateRoot ? kIgnoreUnknownCa : 0) | (address.empty() ? 0 : kIgnoreName);
  ssl.pwszServerName = address.empty() ? wideHost.data() : nullptr;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = privateRoot ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.chain, &policy, &status)) {
    raiseTls(tls_failure::handshakeFailed(hostName, lastErrorText()));
  }
  if (status.dwError != 0) raiseTls(policyFailureText(status.dwError, hostName));
  if (!address.empty() && !namesAddress(serverCertificate, address)) raiseTls(tls_failure::wrongName(hostName));
}

std::string handshakeFailureText(long status, const std::string& hostName) {
  return policyFailureText(static_cast<DWORD>(status), hostName);
}

}  // namespace rsync::tls_win32
