// A download under the publisher's key into a scratch game folder: the
// manifest session (option 0x02) or the module itself, checked against the
// fixed signed module's manifest (tests/support/signed_fixture.h), with the server's
// bytes in turns (see replay_io.h).
// Options byte: 0x01 the client proposes protocol 29; 0x02 the manifest
// session; 0x04 the folder already holds the module's files and what an
// earlier manifest session left in the incoming folder.
//
// Besides the sanitizers: after every input nothing outside the game folder
// has changed; outside the reserved folder the game folder holds nothing but
// what the manifest lists, each file with its signed bytes; the incoming
// folder holds nothing but the manifest and its signature as plain files
// within their bounds; and the game folder's files take no more room than
// the module plus its largest file (for the manifest session, the two files'
// bounds, twice).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "app/content/manifest_session.h"
#include "app/content/signed_content.h"
#include "app/system/reserved_folder.h"
#include "rsync/base/exception.h"
#include "rsync/engine/client.h"
#include "rsync/list/local_index.h"
#include "signing/manifest.h"
#include "signing/sha256.h"
#include "tests/fuzz/replay_io.h"
#include "tests/fuzz/scratch_folder.h"
#include "tests/support/signed_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() : parent(fuzzing::makeScratchParent("signed-fuzz")), game(parent + "/game") {
    std::string outside = parent + "/outside";
    if (::mkdir(game.c_str(), 0755) != 0 || ::mkdir(outside.c_str(), 0755) != 0) {
      fuzzing::fail("cannot lay out the scratch folder");
    }
    fuzzing::writeFileAt(outside + "/victim", "safe", 1000000000);
    outsideBefore = fuzzing::describeTree(parent, "game");
    std::string error;
    if (!signing::parseManifest(testing_util::fixtureManifestText(), manifest, error)) {
      fuzzing::fail("the fixture's manifest does not parse: " + error);
    }
  }
  std::string parent;
  std::string game;
  std::string outsideBefore;
  signing::Manifest manifest;
};

// A player's folder after a good update, and what a hostile manifest
// session may have left behind.
void populate(const Scratch& scratch) {
  const std::string& game = scratch.game;
  fuzzing::writeFileAt(game + "/Jogo.exe", testing_util::fixtureGameBytes(), 1000);
  if (::mkdir((game + "/maps").c_str(), 0755) != 0) fuzzing::fail("cannot populate the game folder");
  fuzzing::writeFileAt(game + "/maps/m.map", "map\n", 1000);
  std::string incoming = game + "/" + launcher::kIncomingFolder;
  if (::mkdir((incoming + "/morvenly-manifest.sig").c_str(), 0755) != 0 ||
      ::symlink("/etc", (incoming + "/morvenly-manifest.txt").c_str()) != 0) {
    fuzzing::fail("cannot populate the incoming folder");
  }
  fuzzing::writeFileAt(incoming + "/morvenly-manifest.sig/x", "left over", 1000);
}

std::string sha256Of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  signing::Sha256 hash;
  hash.update(data.data(), data.size());
  std::array<uint8_t, signing::kSha256Length> digest;
  hash.finish(digest.data());
  return std::string(digest.begin(), digest.end());
}

// Every entry outside the reserved folder is listed and holds what the
// manifest says.
void checkOnlySignedContent(const Scratch& scratch) {
  for (auto it = fs::recursive_directory_iterator(scratch.game); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().lexically_relative(scratch.game).generic_string();
    if (rsync::isReservedName(name, launcher::kReservedFolder)) {
      it.disable_recursion_pending();
      continue;
    }
    const signing::ManifestEntry* listed = scratch.manifest.find(name);
    if (listed == nullptr) fuzzing::fail("an entry the manifest does not list: " + name);
    if (it->is_symlink()) fuzzing::fail("a link where the manifest lists none: " + name);
    if (it->is_directory()) {
      if (listed->kind != signing::EntryKind::kDirectory) fuzzing::fail("a folder the manifest does not list: " + name);
      continue;
    }
    std::string digest = sha256Of(it->path());
    if (listed->kind != signing::EntryKind::kFile || static_cast<int64_t>(it->file_size()) != listed->size ||
        digest != std::string(listed->sha256.begin(), listed->sha256.end())) {
      fuzzing::fail("unsigned bytes in " + name);
    }
  }
}

// What the manifest session may leave in the incoming folder.
void checkIncoming(const Scratch& scratch) {
  std::string incoming = scratch.game + "/" + launcher::kIncomingFolder;
  if (!fs::exists(fs::symlink_status(incoming))) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(incoming)) {
    std::string name = entry.path().filename().string();
    if (name == launcher::kReservedFolder) continue;
    size_t bound = name == signing::kManifestFileName    ? signing::kMaxManifestBytes
                   : name == signing::kSignatureFileName ? signing::kMaxSignatureFileBytes
                                                         : 0;
    if (bound == 0 || !entry.is_regular_file() || entry.is_symlink() || entry.file_size() > bound) {
      fuzzing::fail("the incoming folder holds more than the manifest and its signature: " + name);
    }
  }
}

uint64_t bytesBelow(const std::string& root) {
  uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && !it->is_symlink()) total += it->file_size();
  }
  return total;
}

void run(const fuzzing::ReplayScript& script, uint8_t options, Scratch& scratch) {
  fuzzing::ReplayIO io(script);
  fuzzing::resetGlobals(script.flags);
  rsync::ClientOptions clientOptions;
  clientOptions.reservedFolder = launcher::kReservedFolder;
  clientOptions.protocolVersion = (options & 0x01) ? 29 : 30;
  std::unique_ptr<rsync::LocalFolder> game = rsync::openLocalFolder(scratch.game);
  if (!game) fuzzing::fail("cannot open the game folder");
  // Nothing local is known to be wrong: what the server sends decides.
  std::promise<launcher::ContentVerdict> nothingWrong;
  nothingWrong.set_value({});
  launcher::ManifestCheck check(scratch.manifest, nothingWrong.get_future().share());
  try {
    if (options & 0x02) {
      launcher::ManifestSession session(&io, clientOptions);
      session.client().stream().setClock(fuzzing::jumpingClock());
      session.fetch(*game);
    } else {
      clientOptions.contentCheck = &check;
      rsync::Client client(&io, clientOptions);
      client.stream().setClock(fuzzing::jumpingClock());
      client.download(scratch.game);
    }
  } catch (const rsync::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  fuzzing::InputCursor input(data, size);
  uint8_t options = input.take();
  fuzzing::ReplayScript script(input);
  script.turns = true;

  std::string reserved = scratch.game + "/" + launcher::kReservedFolder;
  if (::mkdir(reserved.c_str(), 0755) != 0 ||
      ::mkdir((scratch.game + "/" + launcher::kIncomingFolder).c_str(), 0755) != 0) {
    fuzzing::fail("cannot make the reserved folder");
  }
  if (options & 0x04) populate(scratch);
  run(script, options, scratch);

  if (fuzzing::describeTree(scratch.parent, "game") != scratch.outsideBefore) {
    fuzzing::fail("the download changed something outside the game folder");
  }
  checkOnlySignedContent(scratch);
  uint64_t bound = 0;
  if (options & 0x02) {
    checkIncoming(scratch);
    bound = 2 * (signing::kMaxManifestBytes + signing::kMaxSignatureFileBytes);
  } else {
    int64_t module = 0, largest = 0;
    for (const signing::ManifestEntry& entry : scratch.manifest.entries) {
      module += entry.size;
      largest = std::max(largest, entry.size);
    }
    bound = static_cast<uint64_t>(module + largest);
  }
  // The launcher's own files in the reserved folder are not the update's.
  if (bytesBelow(scratch.game) > bound) fuzzing::fail("the game folder grew past its bound");
  fuzzing::emptyFolder(scratch.game);
  return 0;
}
