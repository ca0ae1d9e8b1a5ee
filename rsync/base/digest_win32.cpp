/*
 * Computes digests through Windows CNG. A provider per algorithm is opened on first use and shared
 * by the whole process, while each Digest owns one hash object whose handle sits in state_.
 * update() never raises: it records the first failure in HashState, and finish() turns that into
 * the fatal record. A caller therefore learns of a failed update only from finish().
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

#include "rsync/base/digest.h"
#include "rsync/base/log.h"

namespace rsync {

namespace {

// The status is kept beside the handle because the opening is tried only once; each later
// constructor reports that same failure.
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

struct HashState {
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = 0;  // the first failure, which finish reports
};

// NTSTATUS is signed and its error codes have the top bit set, so success and informational codes
// are zero or above.
bool succeeded(NTSTATUS status) { return status >= 0; }

const wchar_t* algorithmId(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kMd4:
      return BCRYPT_MD4_ALGORITHM;
    case DigestAlgorithm::kMd5:
      return BCRYPT_MD5_ALGORITHM;
    case DigestAlgorithm::kSha1:
      return BCRYPT_SHA1_ALGORITHM;
    case DigestAlgorithm::kSha512:
      return BCRYPT_SHA512_ALGORITHM;
    default:
      return BCRYPT_SHA256_ALGORITHM;
  }
}

const char* algorithmName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kMd4:
      return "MD4";
    case DigestAlgorithm::kMd5:
      return "MD5";
    case DigestAlgorithm::kSha1:
      return "SHA-1";
    case DigestAlgorithm::kSha512:
      return "SHA-512";
    default:
      return "SHA-256";
  }
}

Provider openProvider(DigestAlgorithm algorithm) {
  Provider provider;
  provider.status = BCryptOpenAlgorithmProvider(&provider.handle, algorithmId(algorithm), nullptr, 0);
  if (!succeeded(provider.status)) provider.handle = nullptr;
  return provider;
}

// Opened once per process on first use (thread-safe static initialisation)
// and never closed: a worker that is not joined may still hash at exit.
const Provider& providerFor(DigestAlgorithm algorithm) {
  // One static per case means only the algorithm asked for is opened: a system that lacks MD4 can
  // still hash with SHA-256.
  switch (algorithm) {
    case DigestAlgorithm::kMd4: {
      static const Provider md4 = openProvider(DigestAlgorithm::kMd4);
      return md4;
    }
    case DigestAlgorithm::kMd5: {
      static const Provider md5 = openProvider(DigestAlgorithm::kMd5);
      return md5;
    }
    case DigestAlgorithm::kSha1: {
      static const Provider sha1 = openProvider(DigestAlgorithm::kSha1);
      return sha1;
    }
    case DigestAlgorithm::kSha512: {
      static const Provider sha512 = openProvider(DigestAlgorithm::kSha512);
      return sha512;
    }
    default: {
      static const Provider sha256 = openProvider(DigestAlgorithm::kSha256);
      return sha256;
    }
  }
}

HashState& stateIn(unsigned char* state) { return *std::launder(reinterpret_cast<HashState*>(state)); }

[[noreturn]] void raiseDigestFailure(DigestAlgorithm algorithm, NTSTATUS status) {
  char code[16];
  // The cast shows a negative status as eight hex digits, so -1 reads 0xFFFFFFFF; with prefix and
  // terminator that takes 11 of the 16 bytes.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  raiseFatal(LogRecord("RSYNC_DIGEST", LOG_FATAL)
             << "Falha ao calcular o resumo " << algorithmName(algorithm) << ": código " << code);
}

}  // namespace

Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm) {
  static_assert(sizeof(HashState) <= kStateSize && alignof(HashState) <= 16, "Digest::state_ too small");
  const Provider& provider = providerFor(algorithm);
  if (provider.handle == nullptr) raiseDigestFailure(algorithm, provider.status);
  HashState* state = new (state_) HashState;
  // The system allocates the hash object.
  state->status = BCryptCreateHash(provider.handle, &state->hash, nullptr, 0, nullptr, 0, 0);
  // Raising here skips the destructor, which is fine for ownership because a failed creation
  // leaves no hash object to destroy.
  if (!succeeded(state->status)) raiseDigestFailure(algorithm, state->status);
}

Digest::~Digest() {
  HashState& state = stateIn(state_);
  if (state.hash != nullptr) BCryptDestroyHash(state.hash);
}

void Digest::update(const void* data, size_t length) {
  HashState& state = stateIn(state_);
  auto bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (length > 0 && succeeded(state.status)) {
    // CNG takes a 32-bit length, so larger input goes in pieces: 5368709120 bytes become
    // 4294967295 and then 1073741825.
    ULONG piece = static_cast<ULONG>(std::min<size_t>(length, std::numeric_limits<ULONG>::max()));
    state.status = BCryptHashData(state.hash, bytes, piece, 0);
    bytes += piece;
    length -= piece;
  }
}

void Digest::finish(uint8_t* out) {
  HashState& state = stateIn(state_);
  auto length = static_cast<ULONG>(digestLength(algorithm_));
  // After a failed update the hash is not finished, so the status reported is the first one and
  // out is left unwritten.
  if (succeeded(state.status)) state.status = BCryptFinishHash(state.hash, out, length, 0);
  if (!succeeded(state.status)) raiseDigestFailure(algorithm_, state.status);
}

}  // namespace rsync
