// The client object: one session with an rsync server, from the command
// line to the last end marker. The host builds it over a transport (which
// it keeps owning) with its options and calls download().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rsync/engine/client_options.h"
#include "rsync/engine/download_report.h"
#include "rsync/wire/io.h"
#include "rsync/wire/stream.h"

namespace rsync {

class LocalFolder;
struct Session;

class Client {
 public:
  Client(IO* transport, ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Builds the command line, connects, agrees on the protocol (starting
  // from the options' proposal), reads the compatibility flags and the
  // seed, switches the stream to multiplexed buffered mode and sends the
  // filter list.
  void startSession(const std::string& remotePath);
  // The server command line for the current options.
  std::string buildCommandLine(const std::string& remotePath) const;

  // Makes folder a copy of the module; returns the files rebuilt. Every
  // change goes through folder (the caller's: a real one or a test's); the
  // work file is in the reserved folder. The report starts afresh.
  int32_t download(LocalFolder& folder);
  // The same on the folder at localFolder, opened here (created when
  // missing; "RSYNC_FOLDER" when it cannot be).
  int32_t download(const std::string& localFolder);

  // What the last download did, as far as it went (also after it threw).
  const DownloadReport& report() const;
  const ClientOptions& options() const;
  // The session's stream, for a host that sets its limits or clock, or
  // reads a list itself after startSession.
  Stream& stream();
  // Agreed on by the last opening.
  int32_t protocolVersion() const;
  int32_t checksumSeed() const;
  // What the opening negotiated (the version's own choices without it).
  TransferChecksum checksum() const;
  Compression compression() const;
  bool varintListFlags() const;

 private:
  std::unique_ptr<Session> session_;
};

}  // namespace rsync
