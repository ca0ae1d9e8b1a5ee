#include "app/update/settings.h"

#include <memory>
#include <sstream>

#include "app/update/server_list.h"
#include "rsync/base/error_text.h"
#include "rsync/fs/folder_files.h"
#include "rsync/fs/local_folder.h"

#ifndef LAUNCHER_HOST
#define LAUNCHER_HOST "127.0.0.1"
#endif

namespace launcher {

namespace {

// Far more than a few settings; a larger file is not ours.
const size_t kMaxSettingsBytes = 64 * 1024;

std::string trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

}  // namespace

Settings defaultSettings() {
  Settings settings;
  settings.host = LAUNCHER_HOST;
  return settings;
}

bool loadSettings(const std::string& folder, Settings& settings, std::string& error) {
  std::string path = rsync::joinPath(folder, kSettingsPath);
  // Through the game folder, so that a link in its place is never followed.
  std::unique_ptr<rsync::LocalFolder> gameFolder = rsync::openLocalFolder(folder);
  rsync::EntryInfo info;
  // No file: the defaults stand (asked before opening, since only Linux
  // tells through errno why an open failed).
  if (gameFolder && gameFolder->inspect(kSettingsPath, info) == rsync::Lookup::kMissing) return true;
  std::string contents;
  if (!gameFolder || !rsync::readWholeFile(*gameFolder, kSettingsPath, kMaxSettingsBytes, contents)) {
    error = "Não foi possível ler '" + path + "': " + rsync::lastErrorText();
    return false;
  }
  if (contents.size() > kMaxSettingsBytes) {
    error = "Erro em '" + path + "': arquivo grande demais";
    return false;
  }
  std::istringstream in(contents);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string text = trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    std::string where = "Erro em '" + path + "', linha " + std::to_string(number) + ": ";
    size_t equals = text.find('=');
    if (equals == std::string::npos) {
      error = where + "falta '=' entre a chave e o valor";
      return false;
    }
    std::string key = trim(text.substr(0, equals));
    std::string value = trim(text.substr(equals + 1));
    if (key == "host") {
      std::vector<ServerAddress> servers;
      std::string why;
      if (!value.empty() && !parseServerList(value, settings.port, servers, why)) {
        error = where + why;
        return false;
      }
      settings.host = value;
    } else if (key == "port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 1 || port > 65535) {
        error = where + "porta inválida";
        return false;
      }
      settings.port = static_cast<int32_t>(port);
    } else if (key == "bwlimit") {
      char* end = nullptr;
      long limit = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || limit < 0 || limit > 4 * 1024 * 1024) {
        error = where + "limite de banda inválido";
        return false;
      }
      settings.bwLimitKiB = static_cast<int32_t>(limit);
    } else if (key == "user") {
      settings.user = value;
    } else if (key == "password") {
      settings.password = value;
    } else if (key == "module") {
      settings.module = value;
    } else {
      error = where + "chave desconhecida '" + key + "'";
      return false;
    }
    if (value.empty() && key != "password") {
      error = where + "valor vazio para '" + key + "'";
      return false;
    }
  }
  return true;
}

}  // namespace launcher
