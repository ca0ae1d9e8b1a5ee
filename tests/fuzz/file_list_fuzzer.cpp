// The file list as it arrives in data frames mixed with out-of-band
// messages, in the protocol version the input picks.
// Options byte: 0x01 protocol 29 (else 30).
//
// Besides the sanitizers: the list keeps what the header promises, and the
// pace of the transport does not change it (the bytes are replayed once at
// the input's pace and once a byte at a time).
#include <optional>

#include "rsync/base/cancel.h"
#include "rsync/base/exception.h"
#include "rsync/list/file_list_reader.h"
#include "rsync/wire/stream.h"
#include "tests/fuzz/replay_io.h"

namespace {

std::optional<rsync::FileList> receive(const fuzzing::ReplayScript& script, int32_t protocolVersion, bool varintFlags,
                                       bool& timedOut) {
  fuzzing::ReplayIO io(script);
  fuzzing::resetGlobals(script.flags);
  // One stream for all inputs, back to its first state each time as a
  // session start does: fresh buffers would cost more than the list.
  static fuzzing::ForwardingIO forwarding;
  static rsync::Stream stream(&forwarding, &rsync::cancelRequested);
  forwarding.target = &io;
  stream.reset();
  stream.setClock(fuzzing::jumpingClock());
  stream.startMultiplexing(protocolVersion >= 30);
  std::optional<rsync::FileList> list;
  try {
    list = rsync::receiveFileList(stream, protocolVersion, varintFlags);
  } catch (const rsync::Exception& e) {
    timedOut = fuzzing::isTimeOut(e);
  }
  forwarding.target = nullptr;
  return list;
}

// Root first, then the remote order; every directory named with its '/';
// link targets on links only.
void checkShape(const rsync::FileList& list) {
  if (list.empty()) return;
  if (list[0].name != "./" || !list[0].isDirectory()) fuzzing::fail("the list does not start with the root");
  for (size_t i = 1; i < list.size(); ++i) {
    const rsync::FileEntry& entry = list[i];
    if (entry.isDirectory() && !entry.name.ends_with('/')) fuzzing::fail("a directory without its '/'");
    if (entry.linkTarget.has_value() != entry.isSymlink()) fuzzing::fail("a link target on a non-link");
    if (i > 1 && rsync::remoteOrderLess(entry, list[i - 1])) fuzzing::fail("the list is out of order");
  }
}

bool sameEntries(const rsync::FileList& a, const rsync::FileList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].size != b[i].size || a[i].mtime != b[i].mtime || a[i].mode != b[i].mode ||
        a[i].linkTarget != b[i].linkTarget) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputCursor input(data, size);
  uint8_t options = input.take();
  int32_t protocolVersion = (options & 0x01) ? 29 : 30;
  bool varintFlags = protocolVersion == 30 && (options & 0x02) != 0;
  fuzzing::ReplayScript paced(input);
  bool pacedTimedOut = false, plainTimedOut = false;
  std::optional<rsync::FileList> list = receive(paced, protocolVersion, varintFlags, pacedTimedOut);
  if (list) checkShape(*list);
  if (paced.flags & fuzzing::kCancel) return 0;
  fuzzing::ReplayScript plain = fuzzing::byteByByteCopy(paced);
  std::optional<rsync::FileList> expected = receive(plain, protocolVersion, varintFlags, plainTimedOut);
  // How long a stall lasts depends on the pace (the clock jumps per wait).
  if (pacedTimedOut || plainTimedOut) return 0;
  if (list.has_value() != expected.has_value() || (list && !sameEntries(*list, *expected))) {
    fuzzing::fail("the transport's pace changed the list");
  }
  return 0;
}
