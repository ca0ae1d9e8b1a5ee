// A transport that passes everything to another and counts the bytes that
// crossed it, so a benchmark can compare what went over the socket.
#pragma once

#include <cstdint>
#include <string>

#include "rsync/wire/io.h"

namespace bench {

class CountingIO : public rsync::IO {
 public:
  explicit CountingIO(rsync::IO& inner) : inner_(inner) {}

  void connect(const char* command, int32_t* protocolVersion) override { inner_.connect(command, protocolVersion); }
  void close() override { inner_.close(); }
  void getCredentials(std::string& user, std::string& password, std::string& module) override {
    inner_.getCredentials(user, password, module);
  }
  int32_t read(uint8_t* buffer, int32_t size) override {
    int32_t moved = inner_.read(buffer, size);
    bytesRead += moved;
    return moved;
  }
  int32_t write(const uint8_t* data, int32_t size) override {
    int32_t moved = inner_.write(data, size);
    bytesWritten += moved;
    return moved;
  }
  void onIdle() override { inner_.onIdle(); }
  bool keepWaiting() override { return inner_.keepWaiting(); }
  bool waitReadable(int32_t milliseconds) override { return inner_.waitReadable(milliseconds); }
  bool waitWritable(int32_t milliseconds) override { return inner_.waitWritable(milliseconds); }
  bool waitReadableOrWritable(int32_t milliseconds) override { return inner_.waitReadableOrWritable(milliseconds); }

  // Through read and write: for a socket, everything after the connect
  // (the daemon's greeting included).
  int64_t bytesRead = 0;
  int64_t bytesWritten = 0;

 private:
  rsync::IO& inner_;
};

}  // namespace bench
