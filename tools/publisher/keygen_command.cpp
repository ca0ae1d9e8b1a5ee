// keygen: a fresh signing key, the private half for its owner only.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "file_io.h"
#include "publisher_keys.h"
#include "signing/hex.h"

namespace publisher {

// Makes the key pair in memory, then writes the private file before the public one. When the
// private file cannot be created, the public file is still untouched.
int keygenCommand(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("keygen takes two files");
  const std::string& privatePath = args[0];
  const std::string& publicPath = args[1];
  SigningKey key = SigningKey::generate();
  signing::PublicKey point = key.publicKey();
  std::string publicHex = signing::toHex(point.data(), point.size());

  // O_EXCL lets the system test for an existing file and create the new one in a single step. Mode
  // 0600 applies from creation, so the key is never readable by others, not even while it is
  // written.
  int fd = open(privatePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) throw std::runtime_error(privatePath + " exists already; a key is never overwritten");
    throw std::runtime_error(privatePath + ": " + std::strerror(errno));
  }
  writeAndClose(fd, key.privatePem(), privatePath);
  // Unlike the private key, an existing public file is replaced.
  fd = open(publicPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(publicPath + ": " + std::strerror(errno));
  writeAndClose(fd, publicHex + "\n", publicPath);

  std::cout << "Public key: " << publicHex << "\n"
            << "Build the launcher with it: cmake -DLAUNCHER_PUBLIC_KEY=" << publicHex << " -S . -B build\n"
            << "Keep " << privatePath << " secret: it signs what every launcher accepts.\n";
  return 0;
}

}  // namespace publisher
