// A transport that passes on what the server sends no faster than a set
// rate, so that a player can keep playing online while the launcher
// updates. A token bucket: the budget grows with time at the rate, up to a
// tenth of a second's worth (at least 4 KiB), and every byte read spends it.
// Writes (requests, small) are not paced.
#pragma once

#include <cstdint>
#include <functional>

#include "rsync/wire/io.h"

namespace rsync {

class PacedIO : public IO {
 public:
  // Monotonic microseconds, and a sleep of so many of them.
  using Clock = std::function<int64_t()>;
  using Sleep = std::function<void(int64_t)>;

  // inner stays the caller's.
  PacedIO(IO* inner, int64_t bytesPerSecond, Clock clock = nullptr, Sleep sleep = nullptr);

  void connect(const char* command, int32_t* protocolVersion) override { inner_->connect(command, protocolVersion); }
  void close() override { inner_->close(); }
  void getCredentials(std::string& user, std::string& password, std::string& module) override {
    inner_->getCredentials(user, password, module);
  }
  // At most the budget; 0 while less than a chunk of it is there.
  int32_t read(uint8_t* buffer, int32_t size) override;
  int32_t write(const uint8_t* data, int32_t size) override { return inner_->write(data, size); }
  void onIdle() override { inner_->onIdle(); }
  bool keepWaiting() override { return inner_->keepWaiting(); }
  // While the budget is spent, these wait for it (at most milliseconds) and
  // report nothing readable.
  bool waitReadable(int32_t milliseconds) override;
  bool waitWritable(int32_t milliseconds) override { return inner_->waitWritable(milliseconds); }
  bool waitReadableOrWritable(int32_t milliseconds) override;

 private:
  void refill();
  // Microseconds until a chunk may be read again.
  int64_t untilBudget() const;

  IO* inner_;
  double rate_;   // bytes per microsecond
  double burst_;  // bytes
  // Reads wait for this much budget, so that a slow rate does not mean many
  // tiny reads.
  double chunk_;
  Clock clock_;
  Sleep sleep_;
  double budget_;
  int64_t last_ = -1;
};

}  // namespace rsync
