// What a failed update's cause is, what the player reads, the exit code,
// and whether the game starts after it.
#include <gtest/gtest.h>

#include <string>

#include "app/update/failure_cause.h"
#include "app/update/game_decision.h"
#include "rsync/base/log.h"

using launcher::Cause;

TEST(FailureCauseTest, EachFailureHasItsCauseAndExitCode) {
  struct Case {
    const char* code;
    std::string message;
    Cause cause;
    int exitCode;
  };
  const Case cases[] = {
      {"SOCKET_CONNECT", "Falha ao conectar com 'a:1': o servidor recusou a conexão (código 111)",
       Cause::kServerUnreachable, 4},
      {"SOCKET_CONNECT", "Falha ao resolver o host 'x': nome não encontrado (código -2)", Cause::kServerUnreachable, 4},
      {"STREAM_TIMEOUT", "Nenhum dado recebido", Cause::kConnectionLost, 4},
      {"RSYNC_SOCKET", "O socket foi fechado inesperadamente", Cause::kConnectionLost, 4},
      {"RSYNCD_ERROR", "Falha ao estabelecer a conexão: max connections (4) reached -- try again later",
       Cause::kServerBusy, 4},
      {"RSYNCD_ERROR", "Falha ao estabelecer a conexão: auth failed on module rs", Cause::kLoginRefused, 4},
      {"RSYNCD_ERROR", "Falha ao estabelecer a conexão: Unknown module 'x'", Cause::kServerFailed, 4},
      // The daemon's own fault, not a refused login: only "auth failed" is one.
      {"RSYNCD_ERROR", "Falha ao estabelecer a conexão: password file is not readable", Cause::kServerFailed, 4},
      {"SOCKET_CONNECT", "Falha ao conectar para baixar 'https://cdn.example/m': tempo esgotado",
       Cause::kServerUnreachable, 4},
      {"STREAM_DEADLINE", "O servidor demorou mais de 60 segundos para entregar o início da atualização",
       Cause::kConnectionLost, 4},
      {"RSYNC_FLIST", "Lista de arquivos inválida", Cause::kServerFailed, 4},
      {"RSYNC_NO_SPACE", "Espaço insuficiente em /jogo: faltam 8,2 MB", Cause::kDiskFull, 5},
      {"RSYNC_DISK_FULL", "Disco cheio em /jogo ao gravar 'a'", Cause::kDiskFull, 5},
      {"RSYNC_OPEN", "Operação abortada devido a um erro de abertura", Cause::kFolderNotWritable, 5},
      {"FILE_OPEN", "Falha ao abrir", Cause::kFolderNotWritable, 5},
      {"RSYNC_FILE_IN_USE", "O arquivo 'Jogo.exe' está em uso por outro programa", Cause::kFileInUse, 5},
      {"RSYNC_SERVERS", "Lista de servidores inválida", Cause::kBadSettings, 5},
      {"RSYNC_CONTENT", "Conteúdo recusado: x", Cause::kContentRefused, 6},
      {"RSYNC_CANCEL", "A operação foi cancelada pelo usuário", Cause::kCancelled, 3},
      {"RSYNC_TLS", "O certificado apresentado por 'a' é de outro nome.", Cause::kInsecureConnection, 4},
      {"RSYNC_PROXY", "O proxy 'p:3128' recusou a conexão (403 Forbidden).", Cause::kProxyRefused, 4},
  };
  for (const Case& c : cases) {
    Cause cause = launcher::causeOf(rsync::Exception{c.code, rsync::LOG_FATAL, "\r\n" + c.message});
    EXPECT_EQ(cause, c.cause) << c.code << " " << c.message;
    EXPECT_EQ(launcher::exitCodeOf(cause), c.exitCode) << c.code;
  }
}

// playerText treats the detail in one of three ways: it drops it for a fixed text, shows it as it
// is, or keeps it and adds the next step. Leading line breaks never reach the player.
TEST(FailureCauseTest, ThePlayerReadsWhatHappenedAndWhatToDo) {
  EXPECT_EQ(launcher::playerText(Cause::kServerUnreachable, "Falha ao conectar com 'a:1': recusada"),
            "Não foi possível contatar o servidor de atualização. Verifique sua conexão com a internet e tente "
            "novamente.");
  // The disk's own line names the place and the amount; the next step follows.
  EXPECT_EQ(launcher::playerText(Cause::kDiskFull, "\r\nEspaço insuficiente em /jogo: faltam 8,2 MB"),
            "Espaço insuficiente em /jogo: faltam 8,2 MB. Libere espaço no disco e tente novamente.");
  // A cancel was the player's own choice, so there is no next step and no closing period.
  EXPECT_EQ(launcher::playerText(Cause::kCancelled, ""), "Atualização cancelada");
  // A refused certificate's own line says what to do.
  EXPECT_EQ(launcher::playerText(Cause::kInsecureConnection, "\r\nO certificado de 'a' está vencido."),
            "O certificado de 'a' está vencido.");
  // This detail already ends in a period, so the advice follows after a space; the disk's line
  // above has none and gains one. Both must come out with a single period.
  EXPECT_EQ(launcher::playerText(Cause::kProxyRefused, "O proxy 'p:3128' recusou a conexão (403 Forbidden)."),
            "O proxy 'p:3128' recusou a conexão (403 Forbidden). Verifique a configuração de proxy do computador ou "
            "fale com o administrador da rede.");
  // The record names the file and its program; without it, a file of the game.
  const std::string inUse =
      "O arquivo 'Jogo.exe' está em uso por outro programa (Steam). Feche esse programa e tente novamente.";
  EXPECT_EQ(launcher::playerText(Cause::kFileInUse, "\r\n" + inUse), inUse);
  EXPECT_EQ(launcher::playerText(Cause::kFileInUse, ""),
            "Um arquivo do jogo está em uso por outro programa. Feche esse programa e tente novamente.");
  EXPECT_EQ(launcher::captionOf(Cause::kFileInUse), "Arquivo em uso");
  // The "Conteúdo recusado: " prefix is cut off and only the rest goes between the parentheses.
  EXPECT_EQ(launcher::playerText(Cause::kContentRefused, "\r\nConteúdo recusado: 1 arquivo(s) ausentes"),
            "Os arquivos do jogo não puderam ser verificados (1 arquivo(s) ausentes). Tente novamente mais tarde; se "
            "continuar, use \"Verificar e reparar\".");
  // The detail "x" has no period or space of its own, so the sentence break found below must come
  // from playerText.
  for (Cause cause : {Cause::kConnectionLost, Cause::kServerBusy, Cause::kLoginRefused, Cause::kServerFailed,
                      Cause::kFolderNotWritable, Cause::kFileInUse, Cause::kBadSettings, Cause::kContentRefused,
                      Cause::kUnexpected}) {
    // What happened, then what to do: two sentences at least.
    std::string text = launcher::playerText(cause, "x");
    EXPECT_NE(text.find(". "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(".")) << text;
    EXPECT_FALSE(launcher::captionOf(cause).empty());
  }
}

TEST(GameDecisionTest, TheGameStartsOnlyOnASoundFolder) {
  struct Case {
    Cause failure;
    // Empty when nothing is wrong with the content; otherwise the reason the game may not start.
    std::string contentProblem;
    bool cancelledInWindow;
    bool starts;
    // Can differ from failure: with kNone, a cancel in the window is shown as kCancelled and a
    // content problem as kContentRefused.
    Cause shown;
  };
  const std::string unverified = "nenhum manifesto assinado foi aceito ainda";
  // A content problem or a cancel in the window stops the game even after an update without
  // failure. A failure that already has a cause keeps it: kDiskFull with an unverified folder is
  // still shown as kDiskFull, not as kContentRefused.
  const Case cases[] = {
      {Cause::kNone, "", false, true, Cause::kNone},
      // Offline, the folder is as it was.
      {Cause::kServerUnreachable, "", false, true, Cause::kServerUnreachable},
      {Cause::kServerFailed, "", false, true, Cause::kServerFailed},
      // The console's Ctrl+C still starts a sound folder.
      {Cause::kCancelled, "", false, true, Cause::kCancelled},
      {Cause::kNone, "", true, false, Cause::kCancelled},
      // A local failure may have left the folder half-updated.
      {Cause::kDiskFull, "", false, false, Cause::kDiskFull},
      {Cause::kFolderNotWritable, "", false, false, Cause::kFolderNotWritable},
      {Cause::kFileInUse, "", false, false, Cause::kFileInUse},
      // Settings that cannot be read stop the update before it begins.
      {Cause::kBadSettings, "", false, true, Cause::kBadSettings},
      // With the key: the network is the reason when nothing was reached.
      {Cause::kServerUnreachable, unverified, false, false, Cause::kServerUnreachable},
      {Cause::kCancelled, unverified, false, false, Cause::kCancelled},
      {Cause::kNone, unverified, false, false, Cause::kContentRefused},
      {Cause::kContentRefused, unverified, false, false, Cause::kContentRefused},
      {Cause::kDiskFull, unverified, false, false, Cause::kDiskFull},
  };
  for (const Case& c : cases) {
    launcher::GameDecision decision = launcher::decideAfterUpdate(c.failure, "", c.contentProblem, c.cancelledInWindow);
    EXPECT_EQ(decision.startGame, c.starts) << static_cast<int>(c.failure) << " " << c.contentProblem;
    EXPECT_EQ(decision.cause, c.shown) << static_cast<int>(c.failure) << " " << c.contentProblem;
    // The text is compared only where the game stays closed. For kContentRefused the detail is the
    // content problem; for the others it is the empty failure message passed above.
    if (!c.starts) {
      EXPECT_EQ(decision.text,
                launcher::playerText(c.shown, c.shown == Cause::kContentRefused ? c.contentProblem : ""));
    }
  }
  // No failure at all, yet the content problem alone must both offer the repair and appear in the
  // text.
  launcher::GameDecision refused = launcher::decideAfterUpdate(Cause::kNone, "", unverified, false);
  EXPECT_TRUE(refused.offerRepair);
  EXPECT_NE(refused.text.find(unverified), std::string::npos) << refused.text;
  // Closing the program that holds the file helps; a repair would not.
  const std::string inUse =
      "O arquivo 'Jogo.exe' está em uso por outro programa. Feche esse programa e tente novamente.";
  launcher::GameDecision held = launcher::decideAfterUpdate(Cause::kFileInUse, inUse, "", false);
  EXPECT_FALSE(held.offerRepair);
  // The failure's message passes through decideAfterUpdate unchanged, so the player sees which
  // file is held.
  EXPECT_EQ(held.text, inUse);
}

// With an unreachable server, its cause replaces the missing file and the exit code is 4. With no
// failure, the given caption and text are kept and the code is 1.
TEST(GameDecisionTest, AMissingGameFileIsBlamedOnTheServerWhenItCouldNotBeReached) {
  launcher::GameDecision offline = launcher::missingFileDecision(Cause::kServerUnreachable, "Arquivo ausente", "x");
  EXPECT_EQ(offline.cause, Cause::kServerUnreachable);
  EXPECT_EQ(launcher::exitCodeOf(offline.cause), 4);
  launcher::GameDecision missing = launcher::missingFileDecision(Cause::kNone, "Arquivo ausente", "x");
  EXPECT_EQ(missing.caption, "Arquivo ausente");
  EXPECT_EQ(missing.text, "x");
  EXPECT_EQ(launcher::exitCodeOf(missing.cause), 1);
}
