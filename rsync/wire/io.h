// The byte channel to the server. Implementations never block in read or
// write; all waiting happens in the wait operations, which the stream calls
// in short slices.
#pragma once

#include <cstdint>
#include <string>

namespace rsync {

class IO {
 public:
  virtual ~IO() = default;
  // Opens the connection or raises a fatal record. The command line and the
  // proposed protocol version are for transports that start the server.
  virtual void connect(const char* command, int32_t* protocolVersion) = 0;
  // Drops the connection, if any. Harmless when not connected.
  virtual void close() = 0;
  virtual void getCredentials(std::string& user, std::string& password, std::string& module) = 0;
  // Bytes moved (1 or more), or 0 when nothing can be moved now. A failure
  // or a closed connection is a fatal record.
  virtual int32_t read(uint8_t* buffer, int32_t size) = 0;
  virtual int32_t write(const uint8_t* data, int32_t size) = 0;
  // Called once a stall has lasted more than 300 seconds, and after the
  // final flush of a transfer.
  virtual void onIdle() = 0;
  // Asked once a stall has lasted more than 600 seconds; true extends it.
  virtual bool keepWaiting() = 0;
  // Block at most that long; true when ready (or when the wait failed).
  virtual bool waitReadable(int32_t milliseconds) = 0;
  virtual bool waitWritable(int32_t milliseconds) = 0;
  // Either readable or writable, for a loop that has output pending and
  // expects input too.
  virtual bool waitReadableOrWritable(int32_t milliseconds) = 0;
};

}  // namespace rsync
