/*
 * Builds the opening lines of a log as plain strings and returns them in a fixed order, leaving it
 * to the caller to write them; optional settings add text only when they are set.
 */
#include "app/update/log_header.h"

#include "signing/hex.h"
#include "signing/sha256.h"

namespace launcher {

std::string keyFingerprint(const signing::PublicKey& key) {
  uint8_t digest[signing::kSha256Length];
  signing::Sha256 sha;
  sha.update(key.data(), key.size());
  sha.finish(digest);
  // Half of the 32-byte digest, so the fingerprint reads as 32 hex digits.
  return signing::toHex(digest, 16);
}

std::vector<std::string> logHeader(const Identity& identity, const Settings& settings, const std::string& folder,
                                   const std::string& system) {
  std::vector<std::string> lines;
  lines.push_back("Launcher " + identity.version + " (" + identity.id + ", \"" + identity.title + "\", jogo " +
                  identity.game + ")");
  lines.push_back("Pasta do jogo: " + folder);
  std::string servers = "Servidores: " + settings.host;
  // A port of 0 counts as not set and is left out, as is a bandwidth limit of 0 below.
  if (settings.port > 0) servers += " (porta " + std::to_string(settings.port) + ")";
  servers += ", módulo " + settings.module;
  if (!settings.user.empty()) servers += ", usuário " + settings.user;
  if (settings.bwLimitKiB > 0) servers += ", limite " + std::to_string(settings.bwLimitKiB) + " KiB/s";
  lines.push_back(servers);
  // The key is optional, so it is dereferenced only in the branch where there is one.
  lines.push_back(settings.publisherKey ? "Chave do publicador: " + keyFingerprint(*settings.publisherKey)
                                        : std::string("Chave do publicador: nenhuma (o conteúdo não é verificado)"));
  lines.push_back("Sistema: " + system);
  if (settings.repair) lines.push_back("Modo: verificar e reparar todos os arquivos");
  return lines;
}

}  // namespace launcher
