// The client object: one session with an rsync server, from the command
// line to the last end marker. The host builds it over a transport (which
// it keeps owning) and calls download().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rsync/engine/content_check.h"
#include "rsync/engine/download_observer.h"
#include "rsync/wire/io.h"
#include "rsync/wire/stream.h"

namespace rsync {

class Client {
 public:
  // Called for every remote entry at the end of a download, when set.
  using EntryHook = std::function<void(const std::string& name, bool isDirectory, int64_t size, int64_t mtime,
                                       const std::string* linkTarget)>;
  // Called with status texts ("Indexando diretório remoto ./"), when set.
  using StatusHook = std::function<void(const std::string& text)>;

  explicit Client(IO* transport);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Builds the command line, connects, agrees on the protocol, reads the
  // compatibility flags and the seed, switches the stream to multiplexed
  // buffered mode and sends the empty filter list.
  void startSession(const std::string& remotePath);
  // The server command line for the current options.
  std::string buildCommandLine(const std::string& remotePath) const;

  // Makes the folder at localFolder (created when missing) a copy of the
  // module; returns the files rebuilt. Every change to the folder goes
  // through one LocalFolder; the work file is kWorkFileName inside it.
  int32_t download(const std::string& localFolder);

  // Grows the shared block buffer to at least size bytes.
  void growBlockBuffer(int32_t size);

  EntryHook entryHook;
  StatusHook statusHook;
  // Told of the transfer's progress, when set; it stays the caller's.
  DownloadObserver* observer = nullptr;
  // When set, decides which entries may be put in place and checks every
  // received file's data; it stays the caller's.
  ContentCheck* contentCheck = nullptr;
  bool remoteShell;
  IO* io;
  std::unique_ptr<Stream> stream;
  std::string remoteCommand = "rsync";
  int32_t bwLimit = 0;
  bool deleteExtraneous = false;
  // Rules the server applies to its list ("+ /name", "- *"); none: the
  // whole module.
  std::vector<std::string> filterRules;
  std::vector<std::string> linkDestDirs;
  int32_t protocolVersion = 30;
  int32_t checksumSeed = 0;
  std::vector<uint8_t> blockBuffer;
  int32_t blockBufferSize = 65536;
  // Gathers a received file's pieces into large writes; kept for the next.
  std::vector<uint8_t> writeBuffer;
  // Total size, wire bytes, received bytes, skipped bytes. By default all
  // four point at one internal counter.
  int64_t* totalSizeCounter;
  int64_t* wireBytesCounter;
  int64_t* receivedBytesCounter;
  int64_t* skippedBytesCounter;
  // When above 0, a stall before the file list has arrived ends the session
  // after this many seconds (if sooner than the stream's own limit), and so
  // does the whole opening lasting longer, from the connect to the end of
  // the list: a server that says nothing, or drips, is best left for another.
  int64_t openingStallSeconds = 0;
  // The last download received the whole file list: the transfer began.
  bool fileListReceived = false;

  // Files the last download meant to fetch and did not put in place.
  int32_t filesNotUpdated = 0;
  // The program running this download, as a name of the folder ("" when it
  // runs from elsewhere). Windows lets no one overwrite a running program,
  // but it may be renamed: a new copy from the module first moves it to
  // runningProgramAside (in the reserved folder), and runningProgramReplaced
  // tells that the new copy is in place.
  std::string runningProgram;
  std::string runningProgramAside;
  bool runningProgramReplaced = false;
  std::vector<std::string> deletedNames;
  std::vector<std::string> updatedPaths;

 private:
  int64_t sharedCounter_ = 0;
};

}  // namespace rsync
