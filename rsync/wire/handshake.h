// The line-based opening of the rsync daemon protocol: greeting, module,
// version agreement, challenge authentication and the server arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rsync {

class Stream;

// Runs the whole opening on the stream's raw operations. Sets
// protocolVersion to 29 or 30; every failure is a fatal record. More than
// 1000 lines or 256 KiB after the greeting (the message of the day and the
// challenge) is "RSYNCD_GREETING".
void daemonHandshake(Stream& stream, int32_t& protocolVersion, const std::string& commandLine);

// One line from the daemon: LF or a zero byte ends it, CR is dropped.
std::string readDaemonLine(Stream& stream);

enum class LineMode { kLine, kZero };
void writeDaemonLine(Stream& stream, const std::string& text, LineMode mode);

// The response to a challenge, Base64 without padding (22 characters).
// Protocol 30 hashes MD5(password, challenge). Protocol 29 daemons expect
// MD4 over a zero checksum seed (4 bytes), the password and the challenge.
std::string authenticationDigest(const std::string& password, const std::string& challenge, int32_t protocolVersion);

// Splits the server command line into words; a word that starts with a
// double quote runs to the next one, and the quotes are dropped.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

}  // namespace rsync
