// The launcher's update alone, for measurements: update HOST PORT FOLDER
// [PUBLIC-KEY-HEX]. With a key, content must match the module's signed
// manifest, as in a launcher built with that key. Exit 0 when the update
// went through (and, with a key, every file was verified).
#include <iostream>
#include <string>

#include "app/update/settings.h"
#include "app/update/update_job.h"
#include "rsync/base/log.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: update HOST PORT FOLDER [PUBLIC-KEY-HEX]\n";
    return 2;
  }
  rsync::logThreshold = rsync::LOG_ERROR;
  // The benchmark daemons' module and login.
  launcher::Settings settings;
  settings.module = "rs_kelmo";
  settings.user = "user";
  settings.password = "lamp";
  settings.host = argv[1];
  settings.port = std::stoi(argv[2]);
  settings.publisherKey.reset();
  if (argc > 4) {
    signing::PublicKey key;
    if (!signing::parsePublicKey(argv[4], key)) {
      std::cerr << "bad public key\n";
      return 2;
    }
    settings.publisherKey = key;
  }
  launcher::SelfUpdate self;
  launcher::TransferProgress progress;
  launcher::UpdateResult result;
  try {
    launcher::runUpdate(settings, argv[3], self, progress, result);
  } catch (const rsync::Exception& e) {
    std::cerr << "failed: " << e.message << "\n";
    return 1;
  }
  return settings.publisherKey && !result.contentVerified ? 1 : 0;
}
