// A scripted transport: replays the server's bytes in the pieces the test
// chooses (short reads, would-block pauses), records what the client writes
// and can accept writes partly or not at all.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "rsync/wire/io.h"

namespace testing_util {

class FakeIO : public rsync::IO {
 public:
  // Bytes the server sends, delivered at most readChunk bytes per read.
  void addInput(const std::string& bytes) { input_.push_back({bytes, false}); }
  // The next read finds nothing (would block) once.
  void addPause() { input_.push_back({std::string(), true}); }
  bool inputExhausted() const { return input_.empty(); }
  size_t pendingInputBytes() const;

  void connect(const char*, int32_t*) override { ++connectCalls; }
  void close() override { ++closeCalls; }
  void getCredentials(std::string& outUser, std::string& outPassword, std::string& outModule) override {
    outUser = user;
    outPassword = password;
    outModule = module;
  }
  int32_t read(uint8_t* buffer, int32_t size) override;
  int32_t write(const uint8_t* data, int32_t size) override;
  void onIdle() override { ++idleCalls; }
  bool keepWaiting() override { return keepWaitingAnswer; }
  bool waitReadable(int32_t) override;
  bool waitWritable(int32_t) override;
  bool waitReadableOrWritable(int32_t) override;

  std::string written;
  // How much had been written when the client first read.
  size_t writtenAtFirstRead = std::string::npos;
  // Each write accepts at most the front limit (0: would block), which is
  // then dropped; with none left every write is accepted whole.
  std::deque<int32_t> writeLimits;
  int32_t readChunk = 1 << 30;
  // With the script used up: true, the server has closed (a read fails as a
  // closed socket does); false, the server stays silent.
  bool closedAtEnd = true;
  bool keepWaitingAnswer = false;
  std::string user = "user", password = "lamp", module = "rs_kelmo";
  int connectCalls = 0, closeCalls = 0, idleCalls = 0, waitCalls = 0, writeCalls = 0;

 private:
  struct Segment {
    std::string data;
    bool pause;
  };
  std::deque<Segment> input_;
};

// Builds the bytes a server sends, little-endian.
class Wire {
 public:
  Wire& byte(uint8_t value);
  Wire& int16(int16_t value);
  Wire& int32(int32_t value);
  Wire& bytes(const std::string& data);
  Wire& varint(int32_t value);
  Wire& varlong(int64_t value, int minBytes);
  // ndx with the writer's state of a fresh session.
  Wire& ndx(int32_t value);
  const std::string& str() const { return data_; }

 private:
  std::string data_;
  int32_t prevPositive_ = -1, prevNegative_ = 1;
};

// One file-list entry as a server encodes it: flags are the low flag byte
// (the long-name, shared-name and extended bits are added as needed), the
// name is sent whole unless shared is given, extended is the second flag
// byte (0x10 adds an error code).
struct ListEntry {
  int flags;
  std::string name;
  int64_t size;
  int64_t mtime;
  uint32_t mode;
  std::string target = "";
  int shared = -1;
  int extended = 0;
};
// The entries and the list's end (with protocol 29's trailing word).
// varintFlags: the flags as varints and the end as a varint 0 followed by
// endError, as a daemon that agreed to "v" sends them.
std::string encodeFileList(const std::vector<ListEntry>& entries, int protocol, bool varintFlags = false,
                           int32_t endError = 0);

// The whole-file checksum a server sends after a file's tokens: MD5 under
// protocol 30, MD4 seeded first under 29.
std::string fileChecksum(const std::string& data, int protocol = 30, int32_t seed = 0);

// The daemon's command line for clientOptions() and the module's root, and
// its words as the client sends them: each followed by separator, then an
// empty word.
inline const std::string kDefaultArguments =
    "--server --modify-window=2 --sender --out-format=%n --links --recursive -tude.v . ./";
std::string argumentWords(char separator);

// One frame: header (7 + code in the top byte, 24-bit length) and payload.
std::string frame(int code, const std::string& payload);
// The payload cut into data frames of at most frameSize bytes.
std::string dataFrames(const std::string& payload, size_t frameSize = 1 << 20);

}  // namespace testing_util
