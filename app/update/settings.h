// Connection settings: the identity's values (identity.h), optionally overridden by the
// settings file ".morvenly/launcher.conf" in the game folder (one
// "key = value" a line, '#' starts a comment except within a value in
// double quotes, which keeps what is between them, '#' and blanks too; keys
// host, port, user, password, module, bwlimit, protocol, negotiate,
// compress, tls_ca, proxy). host may name several servers
// (server_list.h). The reserved folder ".morvenly/" is never touched by
// the update, so the module can neither ship, change nor remove the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/system/identity.h"
#include "app/update/server_attempts.h"
#include "rsync/engine/negotiation.h"
#include "signing/signature.h"

namespace launcher {

// Plain data unless the settings ask: on the lines players have, the
// daemon's CPU for compressing costs the publisher more than it saves them
// (bench/compare.sh measures both).
inline constexpr rsync::Compression kDefaultCompression = rsync::Compression::kNone;

struct Settings {
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;
  std::string module;
  // What the server sends is paced to this many KiB a second; 0: no limit.
  int32_t bwLimitKiB = 0;
  // The protocol version proposed (29 or 30), whether today's daemons'
  // choices are negotiated (login digest, transfer checksum, compression),
  // and the compression asked for when they are.
  int32_t protocolVersion = 30;
  bool negotiate = true;
  rsync::Compression compression = kDefaultCompression;
  // A private CA (PEM) that TLS servers' certificates may chain to, besides
  // the system's: the text of the file the setting "tls_ca" names within
  // ".morvenly/"; empty: none.
  std::string tlsCaPem;
  // The setting "proxy" as written ("[http://][user:password@]host:port",
  // the login percent-escaped, a '#' as "%23" unless the value is quoted;
  // or "none" for no proxy at all); empty: not set, the environment's or
  // the system's proxy applies.
  std::string proxy;
  // Not read from the file (tests shorten them): a server silent this long
  // before its file list has arrived, or that has not sent the whole list
  // this long after the connect began, is left for the next one; and the
  // waits when the servers are full.
  int64_t openingStallSeconds = 60;
  BusyWaitPlan busyWaits;
  // Not read from the file ("--repair"): every file is checked again, its
  // size and time not trusted, and what differs is fetched.
  bool repair = false;
  // The publisher's key, built into the program, never read from the file:
  // with it, content must match the module's signed manifest
  // (signed_content.h).
  std::optional<signing::PublicKey> publisherKey;
};

// Relative to the game folder.
const char* const kSettingsPath = ".morvenly/launcher.conf";

// The identity's servers, login and module, and its publisher's key (a key
// that does not read accepts nothing).
Settings settingsFor(const Identity& identity);

// Applies the settings file of folder, if there is one (a missing file, or
// a missing ".morvenly", leaves the defaults). On a file that cannot be read
// or a bad line, false and error names the file, the line and the problem
// (never a value, which may be the password; a proxy value only as
// rsync::shownProxyAddress shows it). A value that does not serve and ended
// right where a '#' began says that the '#' starts a comment, and how to
// write one.
bool loadSettings(const std::string& folder, Settings& settings, std::string& error);

}  // namespace launcher
