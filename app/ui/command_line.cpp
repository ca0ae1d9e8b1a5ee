/*
 * Turns the arguments into one Command and builds the texts for the help and version options.
 * parseCommandLine only names the command; acting on it is left to the caller. kHasMenuEntry
 * governs both the parsing and the help text, so the help lists the menu options only where they
 * are accepted.
 */
#include "app/ui/command_line.h"

namespace launcher {

namespace {

#ifdef _WIN32
constexpr bool kHasMenuEntry = false;  // the installer makes the shortcuts
#else
constexpr bool kHasMenuEntry = true;
#endif

}  // namespace

Command parseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Command::kUpdateAndPlay;
  // Two known options together, such as "--repair --version", are refused too; neither wins.
  if (arguments.size() > 1) return Command::kUnknown;
  const std::string& option = arguments[0];
  if (option == "--help" || option == "-h" || option == "/?") return Command::kHelp;
  if (option == "--version") return Command::kVersion;
  if (option == "--repair") return Command::kRepairAndPlay;
  // Where kHasMenuEntry is false, this word falls through to kUnknown like a misspelt one.
  if (kHasMenuEntry && option == "--add-to-menu") return Command::kAddToMenu;
  if (kHasMenuEntry && option == "--remove-from-menu") return Command::kRemoveFromMenu;
  return Command::kUnknown;
}

// A new option needs its line here as well as its test in parseCommandLine; nothing ties the two
// together.
std::string usageText(const Identity& identity) {
  std::string text =
      "Uso: Launcher [opção]\n"
      "\n"
      "Sem opção, atualiza o jogo na pasta onde o Launcher está (qualquer que seja a pasta atual)\n"
      "e depois inicia " +
      identity.game +
      ".\n"
      "\n"
      "Opções:\n"
      "  --help              mostra esta ajuda\n"
      "  --version           mostra a versão\n"
      "  --repair            verifica todos os arquivos do jogo, baixa o que estiver\n"
      "                      diferente do servidor e depois inicia o jogo\n";
  if (kHasMenuEntry) {
    text +=
        "  --add-to-menu       adiciona o jogo ao menu de aplicativos\n"
        "  --remove-from-menu  remove o jogo do menu de aplicativos\n";
  }
  return text;
}

std::string versionText(const Identity& identity) { return identity.title + " (Launcher " + identity.version + ")\n"; }

}  // namespace launcher
