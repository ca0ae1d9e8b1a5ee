/*
 * Decodes a remote file list entry by entry into a sorted FileList. receiveList calls receiveEntry
 * until it reports the end; that reads the flags in one of two wire forms and leaves the fields to
 * receiveEntryBody, which can take part of the name, the time or the mode from the entry before.
 * Entries must therefore be decoded in wire order by one reader, and sorting waits until the last
 * has arrived. Bad lengths, names or sizes and lists over the limits leave through raiseFatal.
 */
#include "rsync/list/file_list_reader.h"

#include <algorithm>

#include "rsync/base/log.h"
#include "rsync/wire/stream.h"

namespace rsync {

namespace {

const int XMIT_EXTENDED_FLAGS = 0x04;
const int XMIT_SAME_NAME = 0x20;
const int XMIT_LONG_NAME = 0x40;
const int XMIT_SAME_TIME = 0x80;
const int XMIT_SAME_MODE = 0x02;
const int XMIT_IO_ERROR_ENDLIST = 0x1000;

// Reads length bytes in pieces so that a lying length costs no more than
// the bytes that really arrive.
void readPieces(Stream& stream, std::string& out, int32_t length, int32_t piece) {
  char buffer[1024];
  while (length > 0) {
    int32_t n = std::min({length, piece, static_cast<int32_t>(sizeof buffer)});
    stream.read(buffer, n);
    out.append(buffer, static_cast<size_t>(n));
    length -= n;
  }
}

void checkNoZeroByte(const std::string& text, const char* what) {
  size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    raiseFatal(LogRecord("RSYNC_FLIST", LOG_FATAL)
               << "A lista de arquivos contém um " << what << " com um byte nulo: '" << text.substr(0, zero) << "'");
  }
}

void checkLength(int32_t length, const char* what) {
  if (length < 0 || length > kMaxNameLength) {
    raiseFatal(LogRecord("RSYNC_FLIST", LOG_FATAL)
               << "Tamanho de " << what << " inválido na lista de arquivos: " << length);
  }
}

}  // namespace

bool FileListReader::receiveEntry(bool& isDirectory, int64_t& size, std::string& name, int64_t& mtime, uint32_t& mode,
                                  std::string& linkTarget) {
  Stream& stream = stream_;
  if (varintFlags_) {
    int32_t flags = stream.readVarint();
    if (flags == 0) {
      int32_t error = stream.readVarint();
      if (error != 0) {
        RSYNC_LOG(LOG_ERROR, "RSYNC_ENDLIST") << "rsync remoto encontrou um erro na listagem de arquivos: " << error;
      }
      return false;
    }
    return receiveEntryBody(flags, isDirectory, size, name, mtime, mode, linkTarget);
  }
  int flags = stream.readByte();
  if (flags == 0) return false;
  if (flags & XMIT_EXTENDED_FLAGS) {
    // The second byte fills bits 8 to 15, so 0x10 in it is what sets 0x1000; without the extended
    // bit those flags stay 0.
    flags |= stream.readByte() << 8;
    if (flags & XMIT_IO_ERROR_ENDLIST) {
      int32_t error = stream.readInt32();
      RSYNC_LOG(LOG_ERROR, "RSYNC_ENDLIST") << "rsync remoto encontrou um erro na listagem de arquivos: " << error;
    }
  }
  return receiveEntryBody(flags, isDirectory, size, name, mtime, mode, linkTarget);
}

bool FileListReader::receiveEntryBody(int32_t flags, bool& isDirectory, int64_t& size, std::string& name,
                                      int64_t& mtime, uint32_t& mode, std::string& linkTarget) {
  Stream& stream = stream_;
  bool protocol30 = protocolVersion_ >= 30;
  size_t shared = 0;
  if (flags & XMIT_SAME_NAME) shared = stream.readByte();
  int32_t length;
  if (flags & XMIT_LONG_NAME) {
    length = protocol30 ? stream.readVarint() : stream.readInt32();
  } else {
    length = stream.readByte();
  }
  checkLength(length, "nome");
  // After "maps/a.bsp", a shared count of 5 and the bytes "b.bsp" give "maps/b.bsp". A count
  // beyond the last name's length is cut to that length.
  std::string newName = lastName_.substr(0, std::min(shared, lastName_.size()));
  readPieces(stream, newName, length, 256);
  // Names are C strings to the system: a zero byte would hide the rest of
  // the name from the checks and break the list's order.
  checkNoZeroByte(newName, "nome");

  if (protocol30) {
    size = stream.readVarlong(3);
  } else {
    int32_t low = stream.readInt32();
    // -1 is an escape: two more words follow, low half first. Low 0 and high 1 make 4294967296.
    // Both pass through uint32_t so that a low word with its top bit set is not sign-extended over
    // the high half.
    if (low == -1) {
      uint32_t lowWord = static_cast<uint32_t>(stream.readInt32());
      uint32_t highWord = static_cast<uint32_t>(stream.readInt32());
      size = static_cast<int64_t>((static_cast<uint64_t>(highWord) << 32) | lowWord);
    } else {
      size = low;
    }
  }
  if (size < 0) {
    raiseFatal(LogRecord("RSYNC_FLIST", LOG_FATAL)
               << "Tamanho negativo na lista de arquivos: " << size << " ('" << newName << "')");
  }
  if (flags & XMIT_SAME_TIME) {
    mtime = lastModTime_;
  } else if (protocol30) {
    mtime = stream.readVarlong(4);
  } else {
    // Unsigned, as current daemons send it, so that times after 2038 survive.
    mtime = static_cast<uint32_t>(stream.readInt32());
  }
  mode = (flags & XMIT_SAME_MODE) ? lastMode_ : static_cast<uint32_t>(stream.readInt32());
  // Target bytes follow only for a link, so this test must use the mode just settled, or the next
  // entry would be read from the wrong place.
  if (FileEntry::isSymlinkMode(mode)) {
    int32_t targetLength = protocol30 ? stream.readVarint() : stream.readInt32();
    checkLength(targetLength, "destino de link");
    linkTarget.clear();
    readPieces(stream, linkTarget, targetLength, 1024);
    checkNoZeroByte(linkTarget, "destino de link");
  }
  name = newName;
  isDirectory = FileEntry::isDirectoryMode(mode);
  // Kept exactly as received, before receiveList adds a '/', since the next shared count refers to
  // the name on the wire.
  lastName_ = name;
  lastModTime_ = mtime;
  lastMode_ = mode;
  return true;
}

FileList FileListReader::receiveList() {
  FileList list;
  bool isDirectory = false;
  int64_t size = 0, mtime = 0;
  uint32_t mode = 0;
  std::string name, linkTarget;
  int64_t entries = 0;
  int64_t nameBytes = 0;
  while (receiveEntry(isDirectory, size, name, mtime, mode, linkTarget)) {
    stream_.checkCancel();
    if (++entries > limits_.entries) {
      raiseFatal(LogRecord("RSYNC_FLIST", LOG_FATAL)
                 << "A lista de arquivos passa do limite de " << limits_.entries << " entradas");
    }
    // Counts the rebuilt name, shared prefix included: 3 new bytes after 255 shared ones add 258.
    nameBytes += static_cast<int64_t>(name.size());
    if (FileEntry::isSymlinkMode(mode)) nameBytes += static_cast<int64_t>(linkTarget.size());
    if (nameBytes > limits_.nameBytes) {
      raiseFatal(LogRecord("RSYNC_FLIST", LOG_FATAL)
                 << "A lista de arquivos passa do limite de " << limits_.nameBytes << " bytes de nomes");
    }
    bool isRoot = list.empty() && name == ".";
    // A list that does not begin with "." still gets a root in front; an end marker right away
    // leaves the list empty.
    if (list.empty() && !isRoot) list.push_back(FileEntry{"./", 0, 0, 0x4000, std::nullopt});
    // The server's "." is the root, which is a folder whatever mode it claims.
    if (isRoot && !isDirectory) {
      isDirectory = true;
      mode = 0x4000;
    }
    FileEntry entry{name, size, mtime, mode, std::nullopt};
    if (isDirectory) {
      entry.size = 0;
      entry.mode |= 0x4000;
    }
    if (entry.isDirectory() && !entry.name.ends_with('/')) entry.name += '/';
    if (entry.isSymlink()) entry.linkTarget = linkTarget;
    appendEntry(list, std::move(entry));
  }
  // The value is dropped, but the word must be taken off the stream or the next read would start
  // with it.
  if (protocolVersion_ < 30) stream_.readInt32();
  // The root stays out of the sort: its slash would place "./" after every plain file beside it.
  if (list.size() > 1) std::sort(list.begin() + 1, list.end(), remoteOrderLess);
  return list;
}

}  // namespace rsync
