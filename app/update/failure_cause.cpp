/*
 * Sorts a failed update into a Cause from its code and message, and turns a Cause into what the
 * player sees and what the process returns: a caption, a text and an exit code. causeOf comes
 * first; captionOf, playerText and exitCodeOf then work from its result, and playerText may also
 * quote the failure's record. The functions share no state, so the Cause is all that links them. A
 * Cause added to the enum but not here gets the unexpected-error caption and text, and
 * kExitGameNotStarted.
 */
#include "app/update/failure_cause.h"

#include <string_view>

namespace launcher {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The record's text without the line break a sink puts in front of it.
std::string trimmed(const std::string& text) {
  // Only leading breaks go: "\r\nabc" gives start 2 and "abc". Text that is empty or nothing but
  // breaks gives npos, which substr would answer with an exception; the empty string returned
  // instead lets playerText fall back on its own wording.
  size_t start = text.find_first_not_of("\r\n");
  return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

// Codes are compared exactly and case counts. The first match returns, so a new code has to be
// placed before the final return to have an effect.
Cause causeOf(const std::string& code, const std::string& message) {
  std::string_view c = code;
  if (c == "RSYNC_CANCEL") return Cause::kCancelled;
  if (c == "SOCKET_CONNECT") return Cause::kServerUnreachable;
  if (c == "RSYNC_TLS") return Cause::kInsecureConnection;
  if (c == "RSYNC_PROXY") return Cause::kProxyRefused;
  if (c == "RSYNC_SOCKET" || c == "STREAM_TIMEOUT" || c == "STREAM_DEADLINE") return Cause::kConnectionLost;
  // One code covers different refusals, so the message decides: "max connections (50) reached"
  // gives kServerBusy. A message with neither phrase is a plain server failure.
  if (c == "RSYNCD_ERROR") {
    if (contains(message, "max connections")) return Cause::kServerBusy;
    if (contains(message, "auth failed")) return Cause::kLoginRefused;
    return Cause::kServerFailed;
  }
  if (c == "RSYNC_NO_SPACE" || c == "RSYNC_DISK_FULL") return Cause::kDiskFull;
  if (c == "RSYNC_FILE_IN_USE") return Cause::kFileInUse;
  // Two prefixes are needed: "FILEUTIL_" does not start with "FILE_", as its fifth character is
  // not the underscore.
  if (c == "RSYNC_FOLDER" || c == "RSYNC_OPEN" || c == "RSYNC_DIGEST" || startsWith(c, "FILE_") ||
      startsWith(c, "FILEUTIL_")) {
    return Cause::kFolderNotWritable;
  }
  if (c == "RSYNC_SERVERS" || c == "RSYNC_SETTINGS") return Cause::kBadSettings;
  if (c == "RSYNC_MANIFEST" || c == "RSYNC_CONTENT") return Cause::kContentRefused;
  if (c == "RSYNC_UNEXPECTED" || c == "SOCKET_STARTUP") return Cause::kUnexpected;
  // A code not listed above is put down to the server: the player is told to try later and the
  // exit code is kExitServerUnreachable. A new code for a local problem must therefore be added
  // above.
  return Cause::kServerFailed;
}

Cause causeOf(const rsync::Exception& failure) { return causeOf(failure.code, failure.message); }

bool isLocal(Cause cause) {
  return cause == Cause::kDiskFull || cause == Cause::kFolderNotWritable || cause == Cause::kFileInUse ||
         cause == Cause::kBadSettings;
}

// Wider than the server itself: a refusing proxy and a failed secure connection count too, so
// exitCodeOf reports them like a lost connection. No cause here is also in isLocal.
bool isServerSide(Cause cause) {
  switch (cause) {
    case Cause::kServerUnreachable:
    case Cause::kConnectionLost:
    case Cause::kServerBusy:
    case Cause::kLoginRefused:
    case Cause::kServerFailed:
    case Cause::kInsecureConnection:
    case Cause::kProxyRefused:
      return true;
    default:
      return false;
  }
}

std::string captionOf(Cause cause) {
  switch (cause) {
    case Cause::kNone:
      return "Atualização concluída";
    case Cause::kCancelled:
      return "Atualização cancelada";
    case Cause::kServerUnreachable:
    case Cause::kConnectionLost:
      return "Sem conexão com o servidor";
    case Cause::kServerBusy:
      return "Servidores lotados";
    case Cause::kLoginRefused:
      return "Acesso recusado";
    case Cause::kServerFailed:
      return "Falha no servidor";
    case Cause::kInsecureConnection:
      return "Conexão não segura";
    case Cause::kProxyRefused:
      return "Proxy recusou a conexão";
    case Cause::kDiskFull:
      return "Espaço insuficiente";
    case Cause::kFolderNotWritable:
      return "Pasta do jogo";
    case Cause::kFileInUse:
      return "Arquivo em uso";
    case Cause::kBadSettings:
      return "Configuração inválida";
    case Cause::kContentRefused:
      return "Conteúdo não verificado";
    case Cause::kGameFileMissing:
      return "Arquivo ausente";
    case Cause::kUnexpected:
      // Leaves the switch for the text after it, which also serves a value without a case. With no
      // default, a compiler can warn of a missing enumerator.
      break;
  }
  return "Erro inesperado";
}

std::string playerText(Cause cause, const std::string& detail) {
  std::string said = trimmed(detail);
  switch (cause) {
    case Cause::kNone:
      return "Fim da atualização";
    case Cause::kCancelled:
      return "Atualização cancelada";
    case Cause::kServerUnreachable:
      return "Não foi possível contatar o servidor de atualização. Verifique sua conexão com a internet e tente "
             "novamente.";
    case Cause::kConnectionLost:
      return "A conexão com o servidor de atualização caiu. Verifique sua conexão com a internet e tente "
             "novamente; o que já foi baixado será aproveitado.";
    case Cause::kServerBusy:
      return "Os servidores de atualização estão lotados no momento. Tente novamente em alguns minutos.";
    case Cause::kLoginRefused:
      return "O servidor de atualização recusou o acesso deste Launcher. Baixe o Launcher mais recente no site "
             "do jogo.";
    case Cause::kServerFailed:
      return "O servidor de atualização não conseguiu enviar a atualização. Tente novamente mais tarde.";
    // The record says what was wrong and what to do.
    case Cause::kInsecureConnection:
      if (!said.empty()) return said;
      return "A conexão segura com o servidor de atualização falhou. Tente novamente mais tarde.";
    case Cause::kProxyRefused:
      return (said.empty() ? std::string("O proxy da rede recusou a conexão") : said) +
             " Verifique a configuração de proxy do computador ou fale com o administrador da rede.";
    case Cause::kDiskFull:
      // The full stop is added here, so the record is expected to come without one.
      return (said.empty() ? std::string("O disco está cheio") : said) + ". Libere espaço no disco e tente novamente.";
    case Cause::kFolderNotWritable:
      return "Não foi possível gravar na pasta do jogo. Verifique se a pasta não é somente leitura, feche "
             "programas que estejam usando os arquivos do jogo e tente novamente.";
    case Cause::kFileInUse:
      // The record names the file, and the program when the system knows it.
      if (contains(said, " está em uso por outro programa")) return said;
      return "Um arquivo do jogo está em uso por outro programa. Feche esse programa e tente novamente.";
    case Cause::kBadSettings:
      // With the record "abc" this reads "... são inválidas: abc. Corrija ..."; without one, the
      // colon goes too.
      return "As configurações do Launcher são inválidas" + (said.empty() ? std::string() : ": " + said) +
             ". Corrija o arquivo de configurações ou baixe o Launcher novamente.";
    case Cause::kContentRefused:
      // The record's own word for it goes without saying here.
      if (said.starts_with("Conteúdo recusado: ")) said.erase(0, std::string_view("Conteúdo recusado: ").size());
      // The record "Conteúdo recusado: abc" ends up as " (abc)" in the sentence; if nothing is
      // left of it, the brackets are dropped as well.
      return "Os arquivos do jogo não puderam ser verificados" + (said.empty() ? std::string() : " (" + said + ")") +
             ". Tente novamente mais tarde; se continuar, use \"Verificar e reparar\".";
    case Cause::kGameFileMissing:
      // The record is the whole text here, with no fallback: an empty detail gives the player an
      // empty text.
      return said;
    case Cause::kUnexpected:
      break;
  }
  // The failure's own line, just above, says what it was.
  return "Ocorreu um erro inesperado. Tente novamente; se continuar, envie o log ao suporte.";
}

int exitCodeOf(Cause cause) {
  if (cause == Cause::kNone) return kExitGameStarted;
  if (cause == Cause::kCancelled) return kExitCancelled;
  if (isServerSide(cause)) return kExitServerUnreachable;
  if (isLocal(cause)) return kExitLocalFailure;
  if (cause == Cause::kContentRefused) return kExitContentRefused;
  // Reached by kGameFileMissing and kUnexpected, which belong to none of the groups above.
  return kExitGameNotStarted;
}

}  // namespace launcher
