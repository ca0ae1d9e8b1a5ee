// launcher-publish: makes the publisher's signing key and signs a module's
// folder with a manifest of its entries, which the launcher checks against
// the public key compiled into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_scan.h"
#include "publisher_keys.h"
#include "signing/hex.h"
#include "signing/manifest.h"
#include "signing/signature.h"
#include "signing/utc_time.h"

namespace {

constexpr int64_t kDefaultExpiryDays = 30;
// Far enough for any publication, near enough to stay a valid date.
constexpr int64_t kMaxExpiryDays = 36500;

const char kUsage[] =
    "usage:\n"
    "  launcher-publish keygen <private-key-file> <public-key-file>\n"
    "      makes a signing key; the private key file must not exist yet\n"
    "  launcher-publish sign <module-folder> <private-key-file> --release N\n"
    "                       [--expires-days D | --expires-at YYYY-MM-DDTHH:MM:SSZ]\n"
    "      writes morvenly-manifest.txt and morvenly-manifest.sig into the folder;\n"
    "      N grows with each publication, the signature holds for D days (default 30)\n"
    "      or until the given time (UTC)\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void writeAll(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    done += static_cast<size_t>(wrote);
  }
}

void writeAndClose(int fd, const std::string& text, const std::string& path) {
  try {
    writeAll(fd, text, path);
    if (fsync(fd) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  } catch (...) {
    close(fd);
    throw;
  }
  if (close(fd) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
}

// Readers see the old file or the new one, never half of one.
void replaceFile(const std::string& folder, std::string_view name, const std::string& text) {
  std::string path = folder + "/" + std::string(name);
  std::string temp = folder + "/" + publisher::tempName(name);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(temp + ": " + std::strerror(errno));
  writeAndClose(fd, text, temp);
  if (rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
}

bool parseCount(const std::string& text, int64_t max, int64_t& value) {
  if (text.empty() || text.size() > 19 || text[0] == '0') return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > (max - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("keygen takes two files");
  const std::string& privatePath = args[0];
  const std::string& publicPath = args[1];
  publisher::SigningKey key = publisher::SigningKey::generate();
  signing::PublicKey point = key.publicKey();
  std::string publicHex = signing::toHex(point.data(), point.size());

  int fd = open(privatePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) throw std::runtime_error(privatePath + " exists already; a key is never overwritten");
    throw std::runtime_error(privatePath + ": " + std::strerror(errno));
  }
  writeAndClose(fd, key.privatePem(), privatePath);
  fd = open(publicPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(publicPath + ": " + std::strerror(errno));
  writeAndClose(fd, publicHex + "\n", publicPath);

  std::cout << "Public key: " << publicHex << "\n"
            << "Build the launcher with it: cmake -DLAUNCHER_PUBLIC_KEY=" << publicHex << " -S . -B build\n"
            << "Keep " << privatePath << " secret: it signs what every launcher accepts.\n";
  return 0;
}

int sign(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  int64_t release = 0;
  int64_t expiryDays = kDefaultExpiryDays;
  int64_t expiresAt = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--release" || args[i] == "--expires-days") {
      if (i + 1 == args.size()) throw UsageError(args[i] + " needs a value");
      bool isRelease = args[i] == "--release";
      int64_t& value = isRelease ? release : expiryDays;
      if (!parseCount(args[i + 1], isRelease ? std::numeric_limits<int64_t>::max() : kMaxExpiryDays, value)) {
        throw UsageError(isRelease ? "--release takes a number from 1 to 2^63-1"
                                   : "--expires-days takes a number from 1 to " + std::to_string(kMaxExpiryDays));
      }
      ++i;
    } else if (args[i] == "--expires-at") {
      if (i + 1 == args.size() || !signing::parseUtcTime(args[i + 1], expiresAt)) {
        throw UsageError("--expires-at takes a time as YYYY-MM-DDTHH:MM:SSZ");
      }
      ++i;
    } else if (args[i].starts_with("--")) {
      throw UsageError("unknown option " + args[i]);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) throw UsageError("sign takes a module folder and a private key file");
  if (release == 0) throw UsageError("sign needs --release");
  const std::string& folder = positional[0];

  publisher::SigningKey key = publisher::SigningKey::load(positional[1]);
  signing::Manifest manifest;
  manifest.release = release;
  manifest.expiresAt = expiresAt >= 0 ? expiresAt : static_cast<int64_t>(std::time(nullptr)) + expiryDays * 86400;
  manifest.entries = publisher::scanModule(folder);
  if (manifest.entries.size() > signing::kMaxManifestEntries) {
    throw std::runtime_error(folder + ": more than " + std::to_string(signing::kMaxManifestEntries) + " entries");
  }
  std::string text = signing::writeManifest(manifest);

  // What the launcher will read: refuse to publish anything it would refuse.
  signing::Manifest check;
  std::string problem;
  if (!signing::parseManifest(text, check, problem)) {
    throw std::runtime_error("the manifest would be refused by the launcher: " + problem);
  }
  std::string signature = key.sign(text);
  if (!signing::verifySignature(key.publicKey(), text, signature)) {
    throw std::runtime_error("the signature made does not verify");
  }
  replaceFile(folder, signing::kManifestFileName, text);
  replaceFile(folder, signing::kSignatureFileName, signing::writeSignatureFile(signature));

  signing::PublicKey point = key.publicKey();
  std::cout << "Signed " << manifest.entries.size() << " entries of " << folder << " as release " << release
            << ", valid until " << text.substr(text.find("expires ") + 8, 20) << "\n"
            << "Public key: " << signing::toHex(point.data(), point.size()) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) throw UsageError("no command");
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "keygen") return keygen(args);
    if (command == "sign") return sign(args);
    throw UsageError("unknown command " + command);
  } catch (const UsageError& error) {
    std::cerr << "launcher-publish: " << error.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "launcher-publish: " << error.what() << "\n";
    return 1;
  }
}
