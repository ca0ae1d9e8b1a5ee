/*
 * Meters reads against a byte budget that is topped up lazily: there is no timer, and each read or
 * read wait first calls refill to credit the time elapsed. While the budget is below a chunk, read
 * returns 0 without touching the inner transport, and the waits use untilBudget to pause instead
 * of polling a socket that may already be readable.
 */
#include "rsync/wire/paced_io.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace rsync {

namespace {

int64_t steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PacedIO::PacedIO(IO* inner, int64_t bytesPerSecond, Clock clock, Sleep sleep)
    : inner_(inner),
      rate_(static_cast<double>(std::max<int64_t>(bytesPerSecond, 1)) / 1e6),
      burst_(std::max(static_cast<double>(bytesPerSecond) / 10, 4096.0)),
      chunk_(std::min(burst_, 8192.0)),
      clock_(clock ? std::move(clock) : Clock(steadyMicroseconds)),
      sleep_(sleep ? std::move(sleep)
                   : Sleep([](int64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); })),
      budget_(burst_) {}

void PacedIO::refill() {
  int64_t now = clock_();
  // The first call only records the time, and a clock that steps back adds nothing.
  if (last_ >= 0 && now > last_) budget_ = std::min(burst_, budget_ + rate_ * static_cast<double>(now - last_));
  last_ = now;
}

int64_t PacedIO::untilBudget() const {
  // Rounded up so that the wait is not cut short: at 1,000,000 bytes per second with 192 of 8192
  // bytes available, it is 8000 microseconds.
  return budget_ >= chunk_ ? 0 : static_cast<int64_t>(std::ceil((chunk_ - budget_) / rate_));
}

int32_t PacedIO::read(uint8_t* buffer, int32_t size) {
  refill();
  if (budget_ < chunk_) return 0;
  auto allowed = static_cast<int32_t>(std::min<double>(size, std::floor(budget_)));
  int32_t n = inner_->read(buffer, allowed);
  budget_ -= n;
  return n;
}

bool PacedIO::waitReadable(int32_t milliseconds) {
  refill();
  int64_t wait = untilBudget();
  if (wait == 0) return inner_->waitReadable(milliseconds);
  sleep_(std::min<int64_t>(wait, int64_t{milliseconds} * 1000));
  return false;
}

bool PacedIO::waitReadableOrWritable(int32_t milliseconds) {
  refill();
  // Microseconds are rounded up to milliseconds, so a 1 microsecond shortfall waits 1 ms rather
  // than spinning with zero.
  int64_t wait = untilBudget();
  if (wait == 0) return inner_->waitReadableOrWritable(milliseconds);
  // Nothing may be read yet; output may still go.
  return inner_->waitWritable(static_cast<int32_t>(std::min<int64_t>((wait + 999) / 1000, milliseconds)));
}

}  // namespace rsync
