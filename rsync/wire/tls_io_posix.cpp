// OpenSSL TLS: not built yet.
#include <utility>

#include "rsync/base/log.h"
#include "rsync/wire/tls_io.h"

namespace rsync {

struct TlsIO::Session {};

TlsIO::TlsIO(IO* inner, TlsSettings settings) : inner_(inner), settings_(std::move(settings)) {}
TlsIO::~TlsIO() = default;
void TlsIO::connect(const char*, int32_t*) { raiseFatal("RSYNC_TLS", "TLS ainda não disponível neste sistema"); }
void TlsIO::close() { inner_->close(); }
int32_t TlsIO::read(uint8_t*, int32_t) { return 0; }
int32_t TlsIO::write(const uint8_t*, int32_t) { return 0; }
bool TlsIO::waitReadable(int32_t milliseconds) { return inner_->waitReadable(milliseconds); }
bool TlsIO::waitWritable(int32_t milliseconds) { return inner_->waitWritable(milliseconds); }
bool TlsIO::waitReadableOrWritable(int32_t milliseconds) { return inner_->waitReadableOrWritable(milliseconds); }

}  // namespace rsync
