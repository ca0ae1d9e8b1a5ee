// The line-based opening of the rsync daemon protocol: greeting, module,
// version agreement, challenge authentication and the server arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rsync {

class Stream;

// The login digests this client offers in its greeting, strongest first.
inline constexpr const char* kLoginDigestOffer = "sha512 sha256 sha1 md5";

// How the login answers the challenge.
enum class LoginDigest { kMd4Seeded, kMd5, kSha1, kSha256, kSha512 };

// From the daemon's greeting after "@RSYNCD: " ("32.0 sha512 md5"): the
// first digest of offer (ours, as the greeting listed them) that it lists;
// with no offer, or when it lists none of them, MD5 from protocol 30 on and
// seeded MD4 before.
LoginDigest chooseLoginDigest(const std::string& greeting, int32_t protocolVersion, const std::string& offer);
const char* loginDigestName(LoginDigest digest);

// Runs the whole opening on the stream's raw operations. protocolVersion
// is proposed (29 or 30) and becomes the lower of it and the daemon's; every failure is a fatal record. More than
// 1000 lines or 256 KiB after the greeting (the message of the day and the
// challenge) is "RSYNCD_GREETING". With a digest offer (protocol 30 only;
// kLoginDigestOffer or part of it), the greeting lists it, as today's
// daemons expect, and the login uses the first of it the daemon lists too.
void daemonHandshake(Stream& stream, int32_t& protocolVersion, const std::string& commandLine,
                     const std::string& digestOffer = kLoginDigestOffer);

// One line from the daemon: LF or a zero byte ends it, CR is dropped.
std::string readDaemonLine(Stream& stream);

enum class LineMode { kLine, kZero };
void writeDaemonLine(Stream& stream, const std::string& text, LineMode mode);

// The response to a challenge, Base64 without padding (22 characters for
// MD5). The digest is taken of the password, then the challenge; seeded MD4
// (protocol 29 daemons) has a zero checksum seed (4 bytes) first.
std::string authenticationDigest(const std::string& password, const std::string& challenge, LoginDigest digest);
// Without negotiation: MD5 from protocol 30 on, seeded MD4 before.
std::string authenticationDigest(const std::string& password, const std::string& challenge, int32_t protocolVersion);

// Splits the server command line into words; a word that starts with a
// double quote runs to the next one, and the quotes are dropped.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// The first name of ours (names with spaces between) that theirs lists;
// nullopt when none.
std::optional<std::string> firstShared(const std::string& ours, const std::string& theirs);

}  // namespace rsync
