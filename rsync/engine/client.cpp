/*
 * Opens a transfer session with a server and gives access to its state. startSession() resets the
 * stream, connects with the line from buildCommandLine(), settles the protocol version by a plain
 * exchange or the daemon handshake, then negotiates, reads the checksum seed, starts multiplexing
 * and sends the filter rules. The server expects this order on the wire, so the steps cannot be
 * swapped. The accessors read the same Session, so the seed and the settled version are there only
 * after startSession().
 */
#include "rsync/engine/client.h"

#include "rsync/base/cancel.h"
#include "rsync/base/log.h"
#include "rsync/engine/negotiation.h"
#include "rsync/engine/session.h"
#include "rsync/wire/handshake.h"

namespace rsync {

Session::Session(IO* transport, ClientOptions clientOptions)
    : options(std::move(clientOptions)),
      io(transport),
      stream(std::make_unique<Stream>(transport, &cancelRequested)),
      protocolVersion(options.protocolVersion),
      blockBuffer(65536) {}

void Session::growBlockBuffer(int32_t size) {
  // The buffer only grows here; pointers into the old one are invalid afterwards.
  if (size <= blockBufferSize) return;
  // The contents need not survive, so there is nothing to copy.
  blockBuffer = std::vector<uint8_t>(static_cast<size_t>(size));
  blockBufferSize = size;
}

Client::Client(IO* transport, ClientOptions options)
    : session_(std::make_unique<Session>(transport, std::move(options))) {}

// Defined where Session is a complete type, as deleting it requires.
Client::~Client() = default;

const DownloadReport& Client::report() const { return session_->report; }

const ClientOptions& Client::options() const { return session_->options; }

Stream& Client::stream() { return *session_->stream; }

int32_t Client::protocolVersion() const { return session_->protocolVersion; }

int32_t Client::checksumSeed() const { return session_->checksumSeed; }

TransferChecksum Client::checksum() const { return session_->checksum; }

Compression Client::compression() const { return session_->compression; }

bool Client::varintListFlags() const { return session_->varintListFlags; }

std::string Client::buildCommandLine(const std::string& remotePath) const {
  const ClientOptions& options = session_->options;
  std::string line = options.remoteCommand + " --server --modify-window=2 " + "--sender ";
  if (options.bwLimit > 0) line += "--bwlimit=" + formatNumber(options.bwLimit) + " ";
  line += "--out-format=%n --links --recursive ";
  for (const std::string& directory : options.linkDestDirs) line += "--link-dest=" + directory + " ";
  // z asks for compressed data; after "e." the capabilities.
  bool compress = options.negotiate && options.compression != Compression::kNone && options.protocolVersion >= 30;
  // The configured version decides on z, since the line is built before the server's is known:
  // with 30, negotiate and a compression set, the option starts "-tudze.", otherwise "-tude.".
  line += std::string("-tud") + (compress ? "z" : "") + "e." + capabilityLetters(options.negotiate) + " . ";
  // An empty path still takes its place as the last argument, written as "".
  if (remotePath.empty()) {
    line += "\"\"";
  } else if (remotePath.find_first_of(" ()") != std::string::npos) {
    line += "\"" + remotePath + "\"";
  } else {
    line += remotePath;
  }
  return line;
}

void Client::startSession(const std::string& remotePath) {
  Session& session = *session_;
  Stream& stream = *session.stream;
  int32_t& protocolVersion = session.protocolVersion;
  stream.reset();
  // An earlier start may have lowered the version, so each one begins from the configured value
  // again.
  protocolVersion = session.options.protocolVersion;
  session.checksumSeed = 0;
  std::string commandLine = buildCommandLine(remotePath);
  session.io->connect(commandLine.c_str(), &protocolVersion);
  RSYNC_LOG(LOG_DEBUG, "RSYNC_COMMAND") << "rsync command: " << commandLine;

  if (session.options.remoteShell) {
    stream.writeInt32(protocolVersion);
    int32_t serverVersion = stream.readInt32();
    // The lower version wins: 30 here against 31 there stays 30, against 29 gives 29, and against
    // 28 gives 28, which is refused below.
    if (serverVersion < protocolVersion) protocolVersion = serverVersion;
    if (protocolVersion != 30 && protocolVersion != 29) {
      raiseFatal(LogRecord("RSYNC_VER", LOG_FATAL) << "Servidor somente suporta o protocolo " << protocolVersion);
    }
  } else {
    daemonHandshake(stream, protocolVersion, commandLine,
                    session.options.negotiate ? session.options.loginDigestOffer : std::string());
  }

  negotiateTransfer(session);
  session.checksumSeed = stream.readInt32();

  stream.startMultiplexing(protocolVersion >= 30);

  // The filter list: each rule with its length, then an empty one.
  for (const std::string& rule : session.options.filterRules) {
    stream.writeInt32(static_cast<int32_t>(rule.size()));
    stream.write(rule.data(), static_cast<int32_t>(rule.size()));
  }
  // A zero length ends the list, also when there are no rules, so a rule of size zero would end it
  // early.
  stream.writeInt32(0);
  stream.flush();
}

}  // namespace rsync
