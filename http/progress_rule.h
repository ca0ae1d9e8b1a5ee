// How long a client's requests may go without enough coming in, on both
// systems. A request fails when a whole stall window passes without
// progress: the end of a head, the end of an answer, or body bytes at the
// minimum rate for the window. A server that drips one byte (or one header
// or trailer line) per window so that no byte-level timer fires still
// fails; a slow but honest link keeps well above the minimum.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace http {

// The lowest rate a download is let to keep, when the player's limit is
// not lower: 32 kbit/s.
constexpr int64_t kMinimumBytesPerSecond = 4096;

class ProgressRule {
 public:
  using Clock = std::chrono::steady_clock;

  // stallSeconds: the window (at least 1). bytesPerSecond: the player's
  // limit, 0 for none; the minimum is then a quarter of it at most.
  ProgressRule(int32_t stallSeconds, int64_t bytesPerSecond);

  // A request starts (or waits for its connection): its window opens now.
  void restart();
  // What counts as progress.
  void headEnded() { mark(); }
  void answerEnded() { mark(); }
  void bodyArrived(size_t length);

  // True once the window has passed without progress.
  bool due() const;
  // "STREAM_TIMEOUT" for url: stopped (nothing came in the window) or too
  // slow (something did, less than the minimum).
  [[noreturn]] void raise(const std::string& url) const;
  // raise() when due().
  void check(const std::string& url) const {
    if (due()) raise(url);
  }

 private:
  void mark();

  int32_t stallSeconds_;
  int64_t minimumBytesPerSecond_;
  Clock::time_point mark_ = Clock::now();
  int64_t sinceMark_ = 0;  // body bytes since mark_
};

}  // namespace http
