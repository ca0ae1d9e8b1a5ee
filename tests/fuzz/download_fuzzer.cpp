// A whole download into a scratch folder: opening, file list, requests and
// answers in turns (see replay_io.h), retry phase, deletions.
// Options byte: 0x01 the client proposes protocol 29; 0x02 extraneous files
// are deleted; 0x04 the folder already holds files, a partial file, a
// folder and links that lead out of it; 0x08 the folder does not exist yet;
// 0x10 the remote-shell opening.
//
// Besides the sanitizers: after every input nothing outside the game folder
// has changed (a sibling folder with files, a folder and a link, compared
// with contents and times to the nanosecond, and the parent's listing), the
// launcher's own files in the reserved folder are as they were, and no work
// file is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "rsync/base/exception.h"
#include "rsync/engine/client.h"
#include "rsync/engine/partial_file.h"
#include "rsync/list/local_index.h"
#include "tests/fuzz/replay_io.h"
#include "tests/fuzz/scratch_folder.h"

namespace {

struct Scratch {
  Scratch() : parent(fuzzing::makeScratchParent("download-fuzz")), game(parent + "/game") {
    std::string outside = parent + "/outside";
    if (::mkdir(game.c_str(), 0755) != 0 || ::mkdir(outside.c_str(), 0755) != 0 ||
        ::mkdir((outside + "/dir").c_str(), 0755) != 0 || ::symlink("victim", (outside + "/link").c_str()) != 0) {
      fuzzing::fail("cannot lay out the scratch folder");
    }
    fuzzing::writeFileAt(outside + "/victim", "safe", 1000000000);
    fuzzing::writeFileAt(outside + "/dir/inner", "inner", 1000000000);
    outsideBefore = fuzzing::describeTree(parent, "game");
  }
  std::string parent;
  std::string game;
  std::string outsideBefore;
};

// What a player's folder may hold before an update.
void populate(const Scratch& scratch) {
  const std::string& game = scratch.game;
  fuzzing::writeFileAt(game + "/a", fuzzing::patternBytes(3000, 1), 1000);
  fuzzing::writeFileAt(game + "/a.part", fuzzing::patternBytes(1000, 2), 1000);
  fuzzing::writeFileAt(game + "/Jogo.exe", "MZ", 1000);
  if (::mkdir((game + "/d").c_str(), 0755) != 0 ||
      ::symlink((scratch.parent + "/outside").c_str(), (game + "/escape").c_str()) != 0 ||
      ::symlink((scratch.parent + "/outside/victim").c_str(), (game + "/victim").c_str()) != 0 ||
      ::symlink("../outside", (game + "/up").c_str()) != 0) {
    fuzzing::fail("cannot populate the game folder");
  }
  fuzzing::writeFileAt(game + "/d/x", "x", 1000);
}

void download(const fuzzing::ReplayScript& script, uint8_t options, const Scratch& scratch) {
  fuzzing::ReplayIO io(script);
  fuzzing::resetGlobals(script.flags);
  // One client for each set of options, for all inputs (a download starts
  // its session and its report afresh): fresh stream buffers would cost
  // more than most downloads.
  static fuzzing::ForwardingIO forwarding;
  static std::unique_ptr<rsync::Client> clients[8];
  std::unique_ptr<rsync::Client>& client = clients[(options & 0x03) | ((options & 0x10) >> 2)];
  if (!client) {
    rsync::ClientOptions clientOptions;
    clientOptions.reservedFolder = fuzzing::kReservedFolder;
    clientOptions.protocolVersion = (options & 0x01) ? 29 : 30;
    clientOptions.deleteExtraneous = (options & 0x02) != 0;
    clientOptions.remoteShell = (options & 0x10) != 0;
    client = std::make_unique<rsync::Client>(&forwarding, clientOptions);
  }
  forwarding.target = &io;
  client->stream().setClock(fuzzing::jumpingClock());
  try {
    client->download(scratch.game);
  } catch (const rsync::Exception&) {
  }
  forwarding.target = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  fuzzing::InputCursor input(data, size);
  uint8_t options = input.take();
  fuzzing::ReplayScript script(input);
  script.turns = true;

  const std::string reserved = scratch.game + "/" + fuzzing::kReservedFolder;
  std::string reservedBefore;
  if (options & 0x08) {
    ::rmdir(scratch.game.c_str());
  } else {
    if (::mkdir(reserved.c_str(), 0755) != 0) fuzzing::fail("cannot make the reserved folder");
    fuzzing::writeFileAt(reserved + "/launcher.conf", "host = 127.0.0.1\n", 1000000000);
    fuzzing::writeFileAt(reserved + "/launcher.log", "Fim da atualização\n", 1000000000);
    reservedBefore = fuzzing::describeTree(reserved, "sync.part");
    if (options & 0x04) populate(scratch);
  }
  download(script, options, scratch);

  if (fuzzing::describeTree(scratch.parent, "game") != scratch.outsideBefore) {
    fuzzing::fail("the download changed something outside the game folder");
  }
  struct stat info;
  // Partial files are the download's own; what is beside them is not.
  std::string partials = scratch.game + "/" + rsync::partialFolderName(fuzzing::kReservedFolder);
  if (::lstat(partials.c_str(), &info) == 0) {
    fuzzing::emptyFolder(partials);
    ::rmdir(partials.c_str());
  }
  if (!(options & 0x08) && fuzzing::describeTree(reserved, "sync.part") != reservedBefore) {
    fuzzing::fail("the download changed the launcher's own files");
  }
  if (::lstat((scratch.game + "/" + rsync::workFileName(fuzzing::kReservedFolder)).c_str(), &info) == 0) {
    fuzzing::fail("the download left its work file behind");
  }
  if (::lstat(scratch.game.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) fuzzing::fail("the game folder is no longer a folder");
    fuzzing::emptyFolder(scratch.game);
  } else if (::mkdir(scratch.game.c_str(), 0755) != 0) {
    fuzzing::fail("cannot make the game folder again");
  }
  return 0;
}
