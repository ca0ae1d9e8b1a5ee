/*
 * Opens a session with an rsync daemon in text lines. daemonHandshake sends its greeting and the
 * module name, lowers protocolVersion to what both sides speak, and from that and the daemon's
 * list picks the login digest. It then answers challenges until the daemon accepts, and sends the
 * command's words one by one. The version must be settled first, since it decides both the
 * fallback digest and how the words are terminated. A refusal or an unusable greeting leaves
 * through raiseFatal.
 */
#include "rsync/wire/handshake.h"

#include <algorithm>
#include <cstdlib>

#include "rsync/base/digest.h"
#include "rsync/base/log.h"
#include "rsync/wire/stream.h"

namespace rsync {

namespace {

const std::string kGreeting = "@RSYNCD: ";
const std::string kAuthRequired = "@RSYNCD: AUTHREQD ";
const std::string kAccepted = "@RSYNCD: OK";
const std::string kError = "@ERROR: ";
const std::string kExit = "@RSYNCD: EXIT";

// The lines after the greeting (message of the day, challenge, answer): a
// message of the day is a few lines, a hundred times a long one is still
// below this, and a peer that floods past it ends in a moment instead of at
// the opening's deadline.
const int32_t kMaxOpeningLines = 1000;
// Checked together with the line count: four lines of 65536 bytes, each counted with its
// terminator, make 262148 and pass this 262144, long before 1000 lines.
const size_t kMaxOpeningBytes = 256 * 1024;

// Base64 with the standard alphabet and without padding, as daemons expect.
std::string base64(const uint8_t* data, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  uint32_t bits = 0;
  int pending = 0;  // bits not yet written
  for (size_t i = 0; i < length; ++i) {
    bits = (bits << 8) | data[i];
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      text += kAlphabet[(bits >> pending) & 63];
    }
  }
  // The 2 or 4 bits left over are filled with zeros on the right: the single byte 0xFF gives "/w".
  if (pending > 0) text += kAlphabet[(bits << (6 - pending)) & 63];
  return text;
}

}  // namespace

// Reads byte by byte so that nothing after the line's end is taken from the stream. Either '\n' or
// a zero byte ends a line, and '\r' is dropped wherever it stands.
std::string readDaemonLine(Stream& stream) {
  std::string line;
  for (;;) {
    uint8_t byte = 0;
    stream.readAll(&byte, 1);
    if (byte == '\n' || byte == 0) return line;
    if (byte == '\r') continue;
    // A daemon line is short; a peer that never ends one is not a daemon.
    if (line.size() >= 65536) raiseFatal("RSYNCD_GREETING", "Boas-vindas não recebido do daemon");
    line += static_cast<char>(byte);
  }
}

void writeDaemonLine(Stream& stream, const std::string& text, LineMode mode) {
  std::string bytes = text;
  if (mode == LineMode::kLine) {
    if (bytes.empty() || bytes.back() != '\n') bytes += '\n';
  } else {
    bytes += '\0';
  }
  stream.writeAll(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// greeting is the part after the prefix, such as "31.0 sha512 md5"; without a space it holds no
// list, nothing is shared, and the protocol version decides.
LoginDigest chooseLoginDigest(const std::string& greeting, int32_t protocolVersion, const std::string& offer) {
  size_t space = greeting.find(' ');  // the version comes first
  std::optional<std::string> shared =
      firstShared(offer, space == std::string::npos ? std::string() : greeting.substr(space + 1));
  if (!shared) return protocolVersion >= 30 ? LoginDigest::kMd5 : LoginDigest::kMd4Seeded;
  if (*shared == "sha512") return LoginDigest::kSha512;
  if (*shared == "sha256") return LoginDigest::kSha256;
  if (*shared == "sha1") return LoginDigest::kSha1;
  return LoginDigest::kMd5;
}

const char* loginDigestName(LoginDigest digest) {
  switch (digest) {
    case LoginDigest::kMd4Seeded:
      return "md4";
    case LoginDigest::kMd5:
      return "md5";
    case LoginDigest::kSha1:
      return "sha1";
    case LoginDigest::kSha256:
      return "sha256";
    case LoginDigest::kSha512:
      return "sha512";
  }
  return "md5";
}

std::string authenticationDigest(const std::string& password, const std::string& challenge, LoginDigest digest) {
  DigestAlgorithm algorithm = DigestAlgorithm::kMd5;
  switch (digest) {
    case LoginDigest::kMd4Seeded:
      algorithm = DigestAlgorithm::kMd4;
      break;
    case LoginDigest::kMd5:
      break;
    case LoginDigest::kSha1:
      algorithm = DigestAlgorithm::kSha1;
      break;
    case LoginDigest::kSha256:
      algorithm = DigestAlgorithm::kSha256;
      break;
    case LoginDigest::kSha512:
      algorithm = DigestAlgorithm::kSha512;
      break;
  }
  Digest hash(algorithm);
  if (digest == LoginDigest::kMd4Seeded) {
    static const uint8_t kZeroSeed[4] = {0, 0, 0, 0};
    hash.update(kZeroSeed, sizeof kZeroSeed);
  }
  // Password first, then challenge: the daemon hashes in the same order, and swapping them would
  // give an answer it rejects.
  hash.update(password.data(), password.size());
  hash.update(challenge.data(), challenge.size());
  uint8_t out[kMaxDigestLength];
  hash.finish(out);
  return base64(out, digestLength(algorithm));
}

std::string authenticationDigest(const std::string& password, const std::string& challenge, int32_t protocolVersion) {
  return authenticationDigest(password, challenge, chooseLoginDigest("", protocolVersion, ""));
}

// A quote counts only at the start of a word: "a b" in quotes is one word, but --x="a b" splits at
// its space. An unclosed quote runs to the end, and an empty pair yields an empty word.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < commandLine.size() && commandLine[i] == ' ') ++i;
  while (i < commandLine.size()) {
    std::string word;
    if (commandLine[i] == '"') {
      size_t close = commandLine.find('"', i + 1);
      if (close == std::string::npos) close = commandLine.size();
      word = commandLine.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t end = commandLine.find(' ', i);
      if (end == std::string::npos) end = commandLine.size();
      word = commandLine.substr(i, end - i);
      i = end;
    }
    words.push_back(word);
    while (i < commandLine.size() && commandLine[i] == ' ') ++i;
  }
  return words;
}

std::optional<std::string> firstShared(const std::string& ours, const std::string& theirs) {
  std::vector<std::string> listed = splitCommandLine(theirs);
  // Our order decides: "sha512 md5" against "md5 sha512" gives sha512.
  for (const std::string& name : splitCommandLine(ours)) {
    for (const std::string& their : listed) {
      if (their == name) return name;
    }
  }
  return std::nullopt;
}

void daemonHandshake(Stream& stream, int32_t& protocolVersion, const std::string& commandLine,
                     const std::string& digestOffer) {
  std::string user, password, module;
  stream.transport()->getCredentials(user, password, module);

  // Protocol 29 daemons know no list.
  std::string offer = protocolVersion >= 30 ? digestOffer : "";
  bool offered = !offer.empty();
  std::string greeting = kGreeting + formatNumber(protocolVersion) + ".0";
  if (offered) greeting += " " + offer;
  writeDaemonLine(stream, greeting, LineMode::kLine);
  writeDaemonLine(stream, module, LineMode::kLine);

  std::string line = readDaemonLine(stream);
  if (!line.starts_with(kGreeting)) raiseFatal("RSYNCD_GREETING", "Boas-vindas não recebido do daemon");
  // atoi stops at the dot, so "31.0" gives 31, and text without a number gives 0, which ends in
  // the greeting error below.
  int version = std::atoi(line.c_str() + kGreeting.size());
  // The lower of the two versions is spoken; ours is 29 or 30.
  if (version >= 29) {
    protocolVersion = std::min(protocolVersion, std::min(version, 30));
  } else if (version > 0) {
    raiseFatal(LogRecord("RSYNCD_PROTOCOL", LOG_FATAL) << "Protocolo incompatível " << version);
  } else {
    raiseFatal("RSYNCD_GREETING", "Boas-vindas não recebido do daemon");
  }

  // Uses the version already lowered: a daemon that answers 29 without a list gets the seeded MD4
  // even though we began with 30.
  LoginDigest loginDigest = chooseLoginDigest(line.substr(kGreeting.size()), protocolVersion, offer);

  int32_t openingLines = 0;
  size_t openingBytes = 0;
  for (;;) {
    stream.checkCancel();  // a daemon may talk without end
    line = readDaemonLine(stream);
    // Challenges count too: a peer may repeat them without end.
    openingBytes += line.size() + 1;
    if (++openingLines > kMaxOpeningLines || openingBytes > kMaxOpeningBytes) {
      raiseFatal("RSYNCD_GREETING", "O servidor enviou uma mensagem de boas-vindas longa demais");
    }
    if (line.starts_with(kAuthRequired)) {
      std::string challenge = line.substr(kAuthRequired.size());
      if (offered) {
        RSYNC_LOG_KIND(LOG_INFO, "RSYNC_NEGOTIATED", LogKind::kNote)
            << "Resumo do login: " << loginDigestName(loginDigest);
      }
      writeDaemonLine(stream, user + " " + authenticationDigest(password, challenge, loginDigest), LineMode::kLine);
    } else if (line.starts_with(kAccepted)) {
      break;
    } else if (line.starts_with(kError)) {
      raiseFatal("RSYNCD_ERROR", "Falha ao estabelecer a conexão: " + line.substr(kError.size()));
    } else if (line.starts_with(kExit)) {
      return;
    }
    // Anything else is the module's message of the day.
  }

  LineMode mode = protocolVersion == 29 ? LineMode::kLine : LineMode::kZero;
  std::vector<std::string> words = splitCommandLine(commandLine);
  // Word 0 is not sent: "rsync --server ." goes out as "--server" and ".", then a bare terminator
  // that closes the list.
  for (size_t i = 1; i < words.size(); ++i) writeDaemonLine(stream, words[i], mode);
  writeDaemonLine(stream, "", mode);
}

}  // namespace rsync
