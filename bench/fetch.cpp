// Command-line download for measurements: fetch HOST PORT MODULE FOLDER.
// The password comes from the RSYNC_PASSWORD environment variable.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "rsync/base/console_cancel.h"
#include "rsync/base/log.h"
#include "rsync/engine/client.h"
#include "rsync/fs/file.h"
#include "rsync/wire/socket_io.h"

namespace {
class StdoutView : public rsync::LogView {
 public:
  void append(const rsync::LogLine& line) override { std::cout << line.text << "\n"; }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: fetch HOST PORT MODULE FOLDER [threshold]\n";
    return 2;
  }
  StdoutView view;
  rsync::setLogView(&view);
  rsync::logThreshold = argc > 5 ? std::atoi(argv[5]) : 2;
  rsync::cancelOnConsoleInterrupt();
  rsync::SocketIO transport;
  transport.host = argv[1];
  transport.port = std::atoi(argv[2]);
  transport.module = argv[3];
  transport.user = "user";
  const char* password = std::getenv("RSYNC_PASSWORD");
  transport.password = password != nullptr ? password : "lamp";
  try {
    rsync::ClientOptions options;
    options.reservedFolder = ".morvenly";
    rsync::Client client(&transport, options);
    int32_t rebuilt = client.download(argv[4]);
    transport.close();
    // Literal data and block references as the server sent them.
    std::cerr << "rebuilt " << rebuilt << ", wire " << client.report().wireBytes << " bytes\n";
  } catch (const rsync::Exception& e) {
    std::cerr << "failed: " << e.message << "\n";
    return 1;
  }
  return 0;
}
