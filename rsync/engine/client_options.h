// What the host decides about a client's sessions, given to its
// constructor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rsync/engine/content_check.h"
#include "rsync/engine/download_observer.h"
#include "rsync/engine/install_hook.h"
#include "rsync/engine/negotiation.h"
#include "rsync/fs/free_space.h"
#include "rsync/wire/handshake.h"

namespace rsync {

struct ClientOptions {
  // Called with status texts ("Indexando diretório remoto ./").
  using StatusHook = std::function<void(const std::string& text)>;

  // The folder, directly in the local root, that holds the host's own files
  // and the download's work and partial files. Downloads skip it at every
  // level and never touch what the module lists under its name. Required.
  std::string reservedFolder;
  // The version the client proposes; the server may agree on a lower one.
  int32_t protocolVersion = 30;
  // Asks for what today's daemons offer beyond the version (the login's
  // digest, the transfer's checksum, compression); false keeps to the
  // version's own choices.
  bool negotiate = true;
  // Asks the server to compress the file data (when negotiating and the
  // daemon offers it); kNone: plain data.
  Compression compression = Compression::kNone;
  // Asks the server to send at most this many KiB per second; 0: no limit.
  int32_t bwLimit = 0;
  // Rules the server applies to its list ("+ /name", "- *"); none: the
  // whole module.
  std::vector<std::string> filterRules;
  // When above 0, a stall before the file list has arrived ends the session
  // after this many seconds (if sooner than the stream's own limit), and so
  // does the whole opening lasting longer, from the connect to the end of
  // the list: a server that says nothing, or drips, is best left for another.
  int64_t openingStallSeconds = 0;
  // Told of the transfer's progress, when set; it stays the caller's.
  DownloadObserver* observer = nullptr;
  // When set, decides which entries may be put in place and checks every
  // received file's data; it stays the caller's.
  ContentCheck* contentCheck = nullptr;
  // When set, has its say around putting each file in place; it stays the
  // caller's.
  InstallHook* installHook = nullptr;
  StatusHook statusHook;
  // A repair: no file is trusted for its size and time; every regular file
  // listed is asked for with the local copy as the basis, so the server's
  // delta and the whole-file checksum check it. A copy found identical is
  // not rewritten. Each file's record says "Verificando" then.
  bool checkEveryFile = false;
  // False: the per-file "Atualizando" records and the progress counts are
  // notes (LogKind::kNote), kept by a log file, not shown to the player.
  bool announceFiles = true;
  // The bytes free on the file system holding a folder, nullopt when
  // unknown (the space check is then skipped); tests give their own answer.
  std::function<std::optional<int64_t>(const std::string& folder)> freeSpace = freeSpaceOf;

  // Library features the tests exercise against real servers; the launcher
  // leaves them alone.
  // The transport starts the server through a remote shell: the versions
  // are exchanged as numbers instead of the daemon's greeting.
  bool remoteShell = false;
  // The server program named in the command line.
  std::string remoteCommand = "rsync";
  // The login digests offered when negotiating, strongest first.
  std::string loginDigestOffer = kLoginDigestOffer;
  // Local names that the module does not list are removed.
  bool deleteExtraneous = false;
  // Folders on the server's side whose identical files it links instead of
  // sending (--link-dest).
  std::vector<std::string> linkDestDirs;
};

}  // namespace rsync
