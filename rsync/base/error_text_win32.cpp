/*
 * Builds the text for Win32 and Winsock error codes. errorText() looks in the table of Portuguese
 * texts first and asks Windows only for codes that have no row there, then appends the number in
 * both cases. lastErrorText() and resolverErrorText() just supply a code to it. One table is
 * enough because Winsock codes have their own range, from 10000 up, among the system's error
 * numbers.
 */
#include <windows.h>

#include <iterator>
#include <string>

#include "rsync/base/error_text.h"
#include "rsync/base/utf16.h"

namespace rsync {

namespace {

// The code is a DWORD so that it compares with GetLastError() values without a sign change.
struct KnownError {
  DWORD code;
  const char* text;
};

// Codes newer than mingw-w64's headers: antivirus, quota, and the files on
// demand of a cloud provider (OneDrive).
const DWORD kVirusInfected = 225;
const DWORD kVirusDeleted = 226;
const DWORD kDiskQuotaExceeded = 1295;
// This and the other cloud codes each need a row in kTexts; a constant without one would get the
// system's message instead.
const DWORD kCloudProviderNotRunning = 362;
const DWORD kCloudFileNotInSync = 377;
const DWORD kCloudFileValidationFailed = 383;
const DWORD kCloudFileAuthenticationFailed = 386;
const DWORD kCloudFileNetworkUnavailable = 388;
const DWORD kCloudFileUnsuccessful = 389;
const DWORD kCloudFileInUse = 391;
const DWORD kCloudFilePinned = 392;
const DWORD kCloudFileRequestAborted = 393;
const DWORD kCloudFileAccessDenied = 395;
const DWORD kCloudFileRequestCanceled = 398;
const DWORD kCloudProviderTerminated = 404;

// The errors a player meets, in our words.
const KnownError kTexts[] = {
    // Files and disks.
    {ERROR_FILE_NOT_FOUND, "arquivo não encontrado"},
    {ERROR_PATH_NOT_FOUND, "pasta não encontrada"},
    {ERROR_TOO_MANY_OPEN_FILES, "arquivos abertos demais"},
    {ERROR_ACCESS_DENIED, "acesso negado"},
    {ERROR_SHARING_VIOLATION, "arquivo em uso por outro programa"},
    {ERROR_LOCK_VIOLATION, "arquivo bloqueado por outro programa"},
    {ERROR_USER_MAPPED_FILE, "arquivo em uso por outro programa"},
    {ERROR_DISK_FULL, "disco cheio"},
    {ERROR_HANDLE_DISK_FULL, "disco cheio"},
    {kDiskQuotaExceeded, "cota de disco esgotada"},
    {ERROR_WRITE_PROTECT, "o disco está protegido contra gravação"},
    {ERROR_NOT_READY, "o disco não está pronto"},
    {ERROR_DEVICE_NOT_CONNECTED, "o disco não está conectado"},
    {ERROR_CRC, "erro de leitura do disco"},
    {ERROR_IO_DEVICE, "erro de leitura ou gravação no disco"},
    {ERROR_ALREADY_EXISTS, "já existe"},
    {ERROR_FILE_EXISTS, "o arquivo já existe"},
    {ERROR_DIR_NOT_EMPTY, "a pasta não está vazia"},
    {ERROR_INVALID_NAME, "nome de arquivo inválido"},
    {ERROR_FILENAME_EXCED_RANGE, "nome de arquivo longo demais"},
    {ERROR_CANT_ACCESS_FILE, "o sistema não consegue abrir o arquivo"},
    {ERROR_DELETE_PENDING, "o arquivo está sendo apagado"},
    {ERROR_NOT_SAME_DEVICE, "os caminhos estão em discos diferentes"},
    {kVirusInfected, "o antivírus bloqueou o arquivo"},
    {kVirusDeleted, "o antivírus apagou o arquivo"},
    {ERROR_BAD_NETPATH, "caminho de rede não encontrado"},
    {ERROR_NETNAME_DELETED, "o caminho de rede não está mais disponível"},
    {kCloudProviderNotRunning, "o programa de arquivos na nuvem (como o OneDrive) não está em execução"},
    {kCloudFileNotInSync, "o arquivo na nuvem não está sincronizado"},
    {kCloudFileValidationFailed, "o arquivo na nuvem não pôde ser baixado"},
    {kCloudFileAuthenticationFailed, "o programa de arquivos na nuvem pede uma nova entrada na conta"},
    {kCloudFileNetworkUnavailable, "o arquivo na nuvem não pôde ser baixado: sem rede"},
    {kCloudFileUnsuccessful, "o arquivo na nuvem não pôde ser baixado"},
    {kCloudFileInUse, "o arquivo na nuvem está em uso"},
    {kCloudFilePinned, "o arquivo na nuvem está fixado neste computador"},
    {kCloudFileRequestAborted, "o programa de arquivos na nuvem interrompeu a operação"},
    {kCloudFileAccessDenied, "o programa de arquivos na nuvem negou o acesso"},
    {kCloudFileRequestCanceled, "a operação no arquivo na nuvem foi cancelada"},
    {kCloudProviderTerminated, "o programa de arquivos na nuvem foi encerrado"},
    // Anywhere.
    {ERROR_NOT_ENOUGH_MEMORY, "memória insuficiente"},
    {ERROR_OUTOFMEMORY, "memória insuficiente"},
    {ERROR_INVALID_PARAMETER, "argumento inválido"},
    {ERROR_OPERATION_ABORTED, "operação interrompida"},
    // Connections (Winsock).
    {WSAECONNREFUSED, "o servidor recusou a conexão"},
    {WSAETIMEDOUT, "tempo de conexão esgotado"},
    {WSAEHOSTUNREACH, "sem rota até o servidor"},
    {WSAEHOSTDOWN, "o servidor está fora do ar"},
    {WSAENETUNREACH, "sem rota até a rede do servidor"},
    {WSAENETDOWN, "a rede está fora do ar"},
    {WSAENETRESET, "a conexão caiu"},
    {WSAECONNRESET, "a conexão foi interrompida pelo servidor"},
    {WSAECONNABORTED, "a conexão foi interrompida"},
    {WSAEADDRNOTAVAIL, "endereço de rede indisponível"},
    {WSAEACCES, "acesso à rede negado (firewall ou antivírus?)"},
    {WSAENOBUFS, "memória insuficiente para a rede"},
    {WSAEMFILE, "conexões abertas demais"},
    {WSAEINTR, "operação interrompida"},
    {WSANOTINITIALISED, "a rede do Windows não foi iniciada"},
    // Name resolution (Winsock).
    {WSAHOST_NOT_FOUND, "nome não encontrado"},
    {WSATRY_AGAIN, "o servidor de nomes não respondeu; tente de novo"},
    {WSANO_RECOVERY, "falha no servidor de nomes"},
    {WSANO_DATA, "o nome não tem endereço"},
    {WSAEAFNOSUPPORT, "o nome não tem endereço desse tipo"},
};

// The system's message in the given language, or empty when it has none.
std::wstring systemMessage(DWORD error, DWORD language) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // which is why the address of buffer is passed under a cast to LPWSTR. It stays null when the
  // call fails.
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_IGNORE_INSERTS leaves placeholders such as %1 as they are. Without it, a
  // message that has them would look for arguments, and none are passed.
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text;
  // The length returned leaves out the terminating null, so the string gets the message's
  // characters alone. On failure it stays empty, which systemText() takes as "no message".
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  // The buffer came from the system's local heap, so it must go back through LocalFree, not delete
  // or free. The text was copied just before.
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

// The system's words, in the user's language when it has them.
std::string systemText(DWORD code) {
  std::wstring text = systemMessage(code, 0x400);  // the user's default language
  // A message missing in that language may exist in another one.
  if (text.empty()) text = systemMessage(code, 0);
  // System messages usually end in a full stop and a line break, which would split the sentence
  // before the code. Code 109 in English, "The pipe has been ended." plus CR LF, becomes "The pipe
  // has been ended" and later gets " (código 109)".
  while (!text.empty() &&
         (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  // The check comes after the trimming, so a message made only of stops, blanks and line breaks
  // also gets the fallback. This keeps the result from ever being empty.
  return text.empty() ? "erro desconhecido" : utf16ToUtf8(text);
}

}  // namespace

std::string errorText(int error) {
  // The int only carries the bits of a DWORD. A negative value turns into its unsigned form, both
  // for the search and in the printed number: -1 shows as 4294967295.
  auto code = static_cast<DWORD>(error);
  std::string text;
  // The first row that matches wins, so a second row for the same code would have no effect.
  // Different codes may share a text, as the two disk-full errors do, and the number still tells
  // them apart.
  for (const KnownError& entry : kTexts) {
    if (entry.code == code) {
      text = entry.text;
      break;
    }
  }
  // No text in the table is empty, so an empty string here means that no row matched.
  if (text.empty()) text = systemText(code);
  return text + " (código " + std::to_string(code) + ")";
}

// GetLastError() is read before errorText() starts, because the string work and system calls
// inside it may replace the thread's last error. Callers must likewise call this before any other
// system call.
std::string lastErrorText() { return errorText(static_cast<int>(GetLastError())); }

// GetAddrInfoW fails with Winsock codes, which errorText knows.
std::string resolverErrorText(int status) { return errorText(status); }

}  // namespace rsync
