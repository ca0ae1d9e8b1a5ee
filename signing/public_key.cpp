/*
 * Turns a public key's hex text, in either case, into its bytes.
 */
#include <cctype>

#include "signing/hex.h"
#include "signing/signature.h"

namespace signing {

bool parsePublicKey(std::string_view hex, PublicKey& out) {
  // The length also bounds the writes into lower, which holds exactly that many characters.
  if (hex.size() != 2 * kPublicKeyLength) return false;
  char lower[2 * kPublicKeyLength];
  for (size_t i = 0; i < hex.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
  }
  PublicKey key;
  if (!parseLowerHex(std::string_view(lower, sizeof lower), key.data(), key.size()) || key[0] != 0x04) return false;
  out = key;
  return true;
}

}  // namespace signing
