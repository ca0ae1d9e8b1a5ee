/*
 * Builds the text for errno values and getaddrinfo statuses on Linux. Each kind has its own table
 * of Portuguese texts, searched by knownText(); a code without an entry gets the C library's words
 * instead. withCode() then appends the number on every path. The tables are constant, so threads
 * share no changing state here.
 */
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "rsync/base/error_text.h"

namespace rsync {

namespace {

// One table row; the texts are string literals, so the pointers knownText() returns stay valid for
// the whole run.
struct KnownError {
  int code;
  const char* text;
};

// The errors a player meets, in our words. EAGAIN and EWOULDBLOCK are the
// same value here, as are ENOTSUP and EOPNOTSUPP: one entry each.
const KnownError kErrnoTexts[] = {
    // Connections.
    {ECONNREFUSED, "o servidor recusou a conexão"},
    {ETIMEDOUT, "tempo de conexão esgotado"},
    {EHOSTUNREACH, "sem rota até o servidor"},
    {EHOSTDOWN, "o servidor está fora do ar"},
    {ENETUNREACH, "sem rota até a rede do servidor"},
    {ENETDOWN, "a rede está fora do ar"},
    {ENETRESET, "a conexão caiu"},
    {ECONNRESET, "a conexão foi interrompida pelo servidor"},
    {ECONNABORTED, "a conexão foi interrompida"},
    {EPIPE, "a conexão foi fechada"},
    {EADDRNOTAVAIL, "endereço de rede indisponível"},
    {ENOBUFS, "memória insuficiente para a rede"},
    // Disk and files.
    {ENOSPC, "disco cheio"},
    {EDQUOT, "cota de disco esgotada"},
    {EFBIG, "arquivo grande demais"},
    {EACCES, "acesso negado"},
    {EPERM, "operação não permitida"},
    {EROFS, "o disco é somente leitura"},
    {ENOENT, "arquivo ou pasta não encontrado"},
    {ENOTDIR, "uma parte do caminho não é uma pasta"},
    {EISDIR, "é uma pasta"},
    {EEXIST, "já existe"},
    {ENOTEMPTY, "a pasta não está vazia"},
    {EBUSY, "em uso"},
    {ETXTBSY, "arquivo em uso por outro programa"},
    {EMFILE, "arquivos abertos demais"},
    {ENFILE, "arquivos abertos demais no sistema"},
    {EIO, "erro de leitura ou gravação no disco"},
    {ENAMETOOLONG, "nome de arquivo longo demais"},
    {EXDEV, "os caminhos estão em discos diferentes"},
    {ELOOP, "links simbólicos demais no caminho"},
    // Anywhere.
    {ENOMEM, "memória insuficiente"},
    {EINVAL, "argumento inválido"},
    {EAGAIN, "recurso temporariamente indisponível"},
    {EINTR, "operação interrompida"},
};

// getaddrinfo's failures; EAI_SYSTEM is errno's and the rest the system's.
const KnownError kResolverTexts[] = {
    {EAI_NONAME, "nome não encontrado"},
    {EAI_AGAIN, "o servidor de nomes não respondeu; tente de novo"},
    {EAI_FAIL, "falha no servidor de nomes"},
    {EAI_NODATA, "o nome não tem endereço"},
    {EAI_ADDRFAMILY, "o nome não tem endereço desse tipo"},
    {EAI_MEMORY, "memória insuficiente"},
};

// A linear search where the first match wins; null means the caller must fall back to the system's
// text.
const char* knownText(const KnownError* begin, const KnownError* end, int code) {
  for (const KnownError* entry = begin; entry != end; ++entry) {
    if (entry->code == code) return entry->text;
  }
  return nullptr;
}

// Resolver statuses are negative in glibc, and the sign is kept: EAI_NONAME reads "nome não
// encontrado (código -2)".
std::string withCode(const std::string& text, int code) { return text + " (código " + std::to_string(code) + ")"; }

}  // namespace

std::string errorText(int error) {
  if (const char* text = knownText(std::begin(kErrnoTexts), std::end(kErrnoTexts), error)) {
    return withCode(text, error);
  }
  // Scratch space for codes outside the table, such as EBADF, which reads "Bad file descriptor
  // (código 9)" in the C locale.
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  return withCode(strerror_r(error, buffer, sizeof buffer), error);
}

// errno is copied into the argument before any string is built, so allocations made while
// formatting can't change the code reported.
std::string lastErrorText() { return errorText(errno); }

std::string resolverErrorText(int status) {
  // EAI_SYSTEM only says that the cause is in errno, so the text and the number shown are errno's,
  // not the status.
  if (status == EAI_SYSTEM) return errorText(errno);
  if (const char* text = knownText(std::begin(kResolverTexts), std::end(kResolverTexts), status)) {
    return withCode(text, status);
  }
  return withCode(gai_strerror(status), status);
}

}  // namespace rsync
