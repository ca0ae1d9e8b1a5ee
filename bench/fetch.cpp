// Command-line download for measurements:
//   fetch [--no-negotiate] [--compress=zstd|lz4|zlib|no] [--tls-ca=PEM] HOST PORT MODULE FOLDER [threshold]
// --tls-ca: through TLS to HOST (a TLS terminator in front of the daemon),
// trusting the CA in the PEM file besides the system's.
// The password comes from the RSYNC_PASSWORD environment variable. The last
// line on stderr gives the bytes read from and written to the socket.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/counting_io.h"
#include "rsync/base/console_cancel.h"
#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/fs/file.h"
#include "rsync/wire/socket_io.h"
#include "rsync/wire/tls_io.h"

namespace {
class StdoutView : public rsync::LogView {
 public:
  void append(const rsync::LogLine& line) override { std::cout << line.text << "\n"; }
};

int usage() {
  std::cerr << "usage: fetch [--no-negotiate] [--compress=zstd|lz4|zlib|no] [--tls-ca=PEM] HOST PORT MODULE FOLDER "
               "[threshold]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  rsync::ClientOptions options;
  options.reservedFolder = ".morvenly";
  std::vector<const char*> args;
  std::optional<std::string> tlsCaFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-negotiate") {
      options.negotiate = false;
    } else if (arg.rfind("--compress=", 0) == 0) {
      std::optional<rsync::Compression> compression =
          rsync::compressionFromSetting(arg.substr(std::strlen("--compress=")));
      if (!compression) return usage();
      options.compression = *compression;
    } else if (arg.rfind("--tls-ca=", 0) == 0) {
      tlsCaFile = arg.substr(std::strlen("--tls-ca="));
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() < 4) return usage();
  StdoutView view;
  rsync::setLogView(&view);
  rsync::logThreshold = args.size() > 4 ? std::atoi(args[4]) : 2;
  rsync::cancelOnConsoleInterrupt();
  rsync::SocketIO socket;
  socket.host = args[0];
  socket.port = std::atoi(args[1]);
  socket.module = args[2];
  socket.user = "user";
  const char* password = std::getenv("RSYNC_PASSWORD");
  socket.password = password != nullptr ? password : "lamp";
  // Counted below TLS: the bytes on the socket.
  bench::CountingIO transport(socket);
  std::optional<rsync::TlsIO> tls;
  if (tlsCaFile) {
    std::ifstream file(*tlsCaFile);
    std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    tls.emplace(&transport, rsync::TlsSettings{args[0], pem});
  }
  rsync::IO* top = tls ? static_cast<rsync::IO*>(&*tls) : &transport;
  int status = 0;
  try {
    rsync::Client client(top, options);
    int32_t rebuilt = client.download(args[3]);
    top->close();
    // Literal data and block references as the server sent them.
    std::cerr << "rebuilt " << rebuilt << ", wire " << client.report().wireBytes << " bytes\n";
  } catch (const rsync::Exception& e) {
    std::cerr << "failed: " << e.message << "\n";
    status = 1;
  }
  std::cerr << "socket read " << transport.bytesRead << " written " << transport.bytesWritten << "\n";
  return status;
}
