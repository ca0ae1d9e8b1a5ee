#include "app/update/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "app/system/reserved_folder.h"
#include "app/update/server_list.h"
#include "rsync/base/error_text.h"
#include "rsync/base/text.h"
#include "rsync/fs/folder_files.h"
#include "rsync/fs/local_folder.h"
#include "rsync/wire/http_tunnel.h"

namespace launcher {

namespace {

// Far more than a few settings; a larger file is not ours.
const size_t kMaxSettingsBytes = 64 * 1024;
// A CA file holds a certificate or a few.
const size_t kMaxCaBytes = 256 * 1024;

const char* const kBlanks = " \t\r";

// Said after the problem of a value that ended right where a comment began.
const char* const kCutByComment =
    "; um '#' começa um comentário, e o resto da linha não foi lido: escreva o valor entre aspas (\"...\")";

// The file's contents; false with error when it cannot be read. No file
// leaves contents empty.
bool readSettingsFile(const std::string& folder, const std::string& path, std::string& contents, std::string& error) {
  // Through the game folder, so that a link in its place is never followed.
  std::unique_ptr<rsync::LocalFolder> gameFolder = rsync::openLocalFolder(folder);
  rsync::EntryInfo info;
  // No file: the defaults stand (asked before opening, since only Linux
  // tells through errno why an open failed).
  if (gameFolder && gameFolder->inspect(kSettingsPath, info) == rsync::Lookup::kMissing) return true;
  if (!gameFolder || !rsync::readWholeFile(*gameFolder, kSettingsPath, kMaxSettingsBytes, contents)) {
    error = "Não foi possível ler '" + path + "': " + rsync::lastErrorText();
    return false;
  }
  if (contents.size() > kMaxSettingsBytes) {
    error = "Erro em '" + path + "': arquivo grande demais";
    return false;
  }
  return true;
}

// A number from min to max, the whole of text.
bool parseNumber(const std::string& text, long min, long max, int32_t& number) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < min || value > max) return false;
  number = static_cast<int32_t>(value);
  return true;
}

// A file name within the reserved folder: no folder of its own, no way out.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// The CA file's text, read through the game folder so that a link is never
// followed; false with error naming the file.
bool readCaFile(const std::string& folder, const std::string& name, std::string& pem, std::string& error) {
  std::string relative = std::string(kReservedFolder) + "/" + name;
  std::unique_ptr<rsync::LocalFolder> gameFolder = rsync::openLocalFolder(folder);
  if (!gameFolder || !rsync::readWholeFile(*gameFolder, relative, kMaxCaBytes, pem) || pem.size() > kMaxCaBytes) {
    error = "Não foi possível ler o certificado '" + rsync::joinPath(folder, relative) +
            "' (tls_ca): " + (pem.size() > kMaxCaBytes ? std::string("arquivo grande demais") : rsync::lastErrorText());
    return false;
  }
  return true;
}

// Takes one "key = value"; false with the problem (never the value).
bool applySetting(const std::string& key, const std::string& value, Settings& settings, std::string& caFile,
                  std::string& problem) {
  if (key == "host") {
    std::vector<ServerAddress> servers;
    if (!value.empty() && !parseServerList(value, settings.port, servers, problem)) return false;
    settings.host = value;
  } else if (key == "port") {
    if (!parseNumber(value, 1, 65535, settings.port)) {
      problem = "porta inválida";
      return false;
    }
  } else if (key == "bwlimit") {
    if (!parseNumber(value, 0, 4 * 1024 * 1024, settings.bwLimitKiB)) {
      problem = "limite de banda inválido";
      return false;
    }
  } else if (key == "protocol") {
    if (value != "29" && value != "30") {
      problem = "versão de protocolo inválida (29 ou 30)";
      return false;
    }
    settings.protocolVersion = value == "29" ? 29 : 30;
  } else if (key == "negotiate") {
    if (value != "yes" && value != "no") {
      problem = "valor inválido para 'negotiate' (yes ou no)";
      return false;
    }
    settings.negotiate = value == "yes";
  } else if (key == "compress") {
    std::optional<rsync::Compression> compression = rsync::compressionFromSetting(value);
    if (!compression) {
      problem = "compressão inválida (zstd, lz4, zlib ou no)";
      return false;
    }
    settings.compression = *compression;
  } else if (key == "tls_ca") {
    if (!isPlainFileName(value)) {
      problem = "'tls_ca' deve ser o nome de um arquivo da pasta .morvenly";
      return false;
    }
    caFile = value;
  } else if (key == "proxy") {
    rsync::ProxySettings proxy;
    bool none = value.size() == 4 &&
                std::equal(value.begin(), value.end(), "none", [](char a, char b) { return std::tolower(a) == b; });
    if (!none && !value.empty() && !rsync::parseProxyAddress(value, proxy, problem)) return false;
    settings.proxy = value;
  } else if (key == "user") {
    settings.user = value;
  } else if (key == "password") {
    settings.password = value;
  } else if (key == "module") {
    settings.module = value;
  } else {
    // Not a key's name: maybe a value with its key left out, a password too.
    bool name = key.size() <= 32 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
                  return std::isalnum(c) || c == '_' || c == '-';
                });
    problem = name ? "chave desconhecida '" + key + "'" : std::string("chave desconhecida");
    return false;
  }
  if (value.empty() && key != "password") {
    problem = "valor vazio para '" + key + "'";
    return false;
  }
  return true;
}

// One line's key and value. '#' starts a comment, except within a value
// in double quotes (kept as written between them).
struct Line {
  // False for a line of blanks or a comment alone.
  bool setting = false;
  std::string key, value;
  // The comment began right after the value, with no blank between: likely
  // a '#' meant to be part of it.
  bool cutByComment = false;
};

// False with the problem when the line is neither a setting nor blank.
bool readLine(const std::string& line, Line& read, std::string& problem) {
  size_t hash = line.find('#');
  size_t equals = line.find('=');
  if (equals == std::string::npos || hash < equals) {
    if (rsync::trim(line.substr(0, hash), kBlanks).empty()) return true;
    problem = "falta '=' entre a chave e o valor";
    return false;
  }
  read.setting = true;
  read.key = rsync::trim(line.substr(0, equals), kBlanks);
  std::string rest = rsync::trim(line.substr(equals + 1), kBlanks);
  if (!rest.empty() && rest.front() == '"') {
    size_t close = rest.find('"', 1);
    if (close == std::string::npos) {
      problem = "falta fechar as aspas do valor";
      return false;
    }
    read.value = rest.substr(1, close - 1);
    std::string after = rsync::trim(rest.substr(close + 1), kBlanks);
    if (!after.empty() && after.front() != '#') {
      problem = "há texto depois das aspas que fecham o valor";
      return false;
    }
    return true;
  }
  hash = rest.find('#');
  read.value = rsync::trim(rest.substr(0, hash), kBlanks);
  read.cutByComment = hash != std::string::npos && hash > 0 && std::strchr(kBlanks, rest[hash - 1]) == nullptr;
  return true;
}

}  // namespace

Settings settingsFor(const Identity& identity) {
  Settings settings;
  settings.host = identity.host;
  settings.port = identity.port;
  settings.user = identity.user;
  settings.password = identity.password;
  settings.module = identity.module;
  if (!identity.publicKeyHex.empty()) {
    signing::PublicKey key;
    if (!signing::parsePublicKey(identity.publicKeyHex, key)) key.fill(0);
    settings.publisherKey = key;
  }
  return settings;
}

bool loadSettings(const std::string& folder, Settings& settings, std::string& error) {
  std::string path = rsync::joinPath(folder, kSettingsPath);
  std::string contents;
  if (!readSettingsFile(folder, path, contents, error)) return false;
  std::istringstream in(contents);
  std::string line;
  int number = 0;
  std::string caFile;
  while (std::getline(in, line)) {
    ++number;
    Line read;
    std::string problem;
    if (readLine(line, read, problem)) {
      if (!read.setting) continue;
      if (applySetting(read.key, read.value, settings, caFile, problem)) continue;
      if (read.cutByComment) {
        problem += kCutByComment;
        if (read.key == "proxy") problem += " ou o '#' como %23";
      }
    }
    error = "Erro em '" + path + "', linha " + std::to_string(number) + ": " + problem;
    return false;
  }
  return caFile.empty() || readCaFile(folder, caFile, settings.tlsCaPem, error);
}

}  // namespace launcher
