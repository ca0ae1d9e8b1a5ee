/*
 * Computes SHA-256 with the system's CNG library. One provider shared by the process makes a hash
 * object for each Sha256, whose handle and status live in the object's buffer. The constructor and
 * finish raise a fatal record on failure, while update only stores the status, so a failed update
 * surfaces in finish.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

#include "rsync/base/log.h"
#include "signing/sha256.h"

namespace signing {

namespace {

struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

struct HashState {
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = 0;  // the first failure, which finish reports
};

// NTSTATUS is signed, and its warnings and errors have the top bit set, so they are negative.
bool succeeded(NTSTATUS status) { return status >= 0; }

// Opened once per process on first use and never closed: a worker that is
// not joined may still hash at exit.
const Provider& provider() {
  static const Provider opened = [] {
    Provider p;
    p.status = BCryptOpenAlgorithmProvider(&p.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // A null handle is how the constructor recognises the failure.
    if (!succeeded(p.status)) p.handle = nullptr;
    return p;
  }();
  return opened;
}

HashState& stateIn(unsigned char* state) { return *std::launder(reinterpret_cast<HashState*>(state)); }

[[noreturn]] void raiseHashFailure(NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  rsync::raiseFatal(rsync::LogRecord("SIGNING_SHA256", rsync::LOG_FATAL)
                    << "Falha ao calcular o resumo SHA-256: código " << code);
}

}  // namespace

Sha256::Sha256() {
  static_assert(sizeof(HashState) <= kStateSize && alignof(HashState) <= 16, "Sha256::state_ too small");
  HashState* state = new (state_) HashState;
  if (provider().handle == nullptr) raiseHashFailure(provider().status);
  // The system allocates the hash object.
  state->status = BCryptCreateHash(provider().handle, &state->hash, nullptr, 0, nullptr, 0, 0);
  if (!succeeded(state->status)) raiseHashFailure(state->status);
}

Sha256::~Sha256() {
  HashState& state = stateIn(state_);
  if (state.hash != nullptr) BCryptDestroyHash(state.hash);
}

void Sha256::update(const void* data, size_t length) {
  HashState& state = stateIn(state_);
  auto bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  // After a failed piece the rest is skipped, so status keeps the first failure.
  while (length > 0 && succeeded(state.status)) {
    // The system takes a 32-bit length, so larger data goes in pieces: 5 GiB takes two calls.
    ULONG piece = static_cast<ULONG>(std::min<size_t>(length, std::numeric_limits<ULONG>::max()));
    state.status = BCryptHashData(state.hash, bytes, piece, 0);
    bytes += piece;
    length -= piece;
  }
}

void Sha256::finish(uint8_t out[kSha256Length]) {
  HashState& state = stateIn(state_);
  if (succeeded(state.status)) state.status = BCryptFinishHash(state.hash, out, kSha256Length, 0);
  if (!succeeded(state.status)) raiseHashFailure(state.status);
}

}  // namespace signing
