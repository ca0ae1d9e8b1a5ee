// One file's answer (item flags, sum head, literal data and block
// references, whole-file checksum) through the receiver into a scratch
// folder, against a basis file, a link that leads out of the folder, a
// missing name, or none.
// Options: byte 1: 0x01 protocol 29 (else 30); 0x06 the basis (none,
// "basis", the link "escape", "missing"); 0x38 the size the list gave; 0xC0
// the checksum seed. Byte 2: the basis is 64 times that many bytes.
//
// Besides the sanitizers: nothing but the work file changes on disk, and the
// pace of the transport changes neither the result nor the work file (the
// answer is replayed once at the input's pace and once a byte at a time).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "rsync/base/exception.h"
#include "rsync/engine/checksum.h"
#include "rsync/engine/file_receiver.h"
#include "rsync/engine/partial_file.h"
#include "rsync/engine/session.h"
#include "rsync/fs/local_folder.h"
#include "tests/fuzz/replay_io.h"
#include "tests/fuzz/scratch_folder.h"

namespace {

const int64_t kSizes[] = {0, 1, 700, 4096, 8 << 20, INT64_MAX, 65536, 2103};
const int32_t kSeeds[] = {0, 1, 0x12345678, -1};

struct Scratch {
  Scratch() : parent(fuzzing::makeScratchParent("file-receiver-fuzz")), game(parent + "/game") {
    ::mkdir(game.c_str(), 0755);
    ::mkdir((parent + "/outside").c_str(), 0755);
    fuzzing::writeFileAt(parent + "/outside/victim", "safe", 1000000000);
  }
  std::string parent;
  std::string game;
};

std::string workName() { return "game/" + rsync::workFileName(fuzzing::kReservedFolder); }

struct Outcome {
  std::optional<bool> received;  // empty when the answer was fatal
  std::string work;
  bool timedOut = false;
};

Outcome receive(const fuzzing::ReplayScript& script, uint8_t options, const Scratch& scratch,
                const std::string& before) {
  fuzzing::ReplayIO io(script);
  fuzzing::resetGlobals(script.flags);
  // One session for all inputs: fresh stream buffers would cost more than
  // the answer.
  static fuzzing::ForwardingIO forwarding;
  static rsync::Session session(&forwarding, [] {
    rsync::ClientOptions options;
    options.reservedFolder = fuzzing::kReservedFolder;
    return options;
  }());
  forwarding.target = &io;
  session.protocolVersion = (options & 0x01) ? 29 : 30;
  session.checksum = rsync::versionChecksum(session.protocolVersion);
  session.checksumSeed = kSeeds[options >> 6];
  session.stream->reset();
  session.stream->setClock(fuzzing::jumpingClock());
  session.stream->startMultiplexing(session.protocolVersion >= 30);

  static const std::string kBases[] = {"", "basis", "escape", "missing"};
  const std::string& basis = kBases[(options >> 1) & 0x03];
  Outcome outcome;
  {
    std::unique_ptr<rsync::LocalFolder> folder = rsync::openLocalFolder(scratch.game);
    if (!folder) fuzzing::fail("cannot open the scratch folder");
    rsync::FileReceiver receiver(session, *folder);
    try {
      outcome.received = receiver.receive(basis.empty() ? nullptr : &basis, "f", kSizes[(options >> 3) & 0x07]) ==
                         rsync::FileReceiver::Outcome::kGood;
    } catch (const rsync::Exception& e) {
      outcome.timedOut = fuzzing::isTimeOut(e);
    }
  }
  forwarding.target = nullptr;

  std::string workPath = scratch.game + "/" + rsync::workFileName(fuzzing::kReservedFolder);
  int fd = ::open(workPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) outcome.work.append(buffer, static_cast<size_t>(n));
    ::close(fd);
  } else {
    outcome.work = "<none>";
  }
  if (fuzzing::describeTree(scratch.parent, workName()) != before) {
    fuzzing::fail("the receiver changed something besides the work file");
  }
  ::unlink(workPath.c_str());
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  fuzzing::InputCursor input(data, size);
  uint8_t options = input.take();
  size_t basisLength = static_cast<size_t>(input.take()) * 64;
  fuzzing::ReplayScript paced(input);

  fuzzing::emptyFolder(scratch.game);
  fuzzing::writeFileAt(scratch.game + "/basis", fuzzing::patternBytes(basisLength, 7), 1000);
  if (::symlink((scratch.parent + "/outside/victim").c_str(), (scratch.game + "/escape").c_str()) != 0 ||
      ::mkdir((scratch.game + "/" + fuzzing::kReservedFolder).c_str(), 0755) != 0) {
    fuzzing::fail("cannot lay out the scratch folder");
  }
  std::string before = fuzzing::describeTree(scratch.parent, workName());

  Outcome outcome = receive(paced, options, scratch, before);
  if (paced.flags & fuzzing::kCancel) return 0;
  fuzzing::ReplayScript plain = fuzzing::byteByByteCopy(paced);
  Outcome expected = receive(plain, options, scratch, before);
  // How long a stall lasts depends on the pace (the clock jumps per wait).
  if (outcome.timedOut || expected.timedOut) return 0;
  if (outcome.received != expected.received || outcome.work != expected.work) {
    fuzzing::fail("the transport's pace changed the received file");
  }
  return 0;
}
