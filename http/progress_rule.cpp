#include "http/progress_rule.h"

#include <algorithm>

#include "http/http_answer.h"

namespace http {

ProgressRule::ProgressRule(int32_t stallSeconds, int64_t bytesPerSecond)
    : stallSeconds_(std::max(stallSeconds, 1)),
      minimumBytesPerSecond_(bytesPerSecond > 0 ? std::clamp<int64_t>(bytesPerSecond / 4, 1, kMinimumBytesPerSecond)
                                                : kMinimumBytesPerSecond) {}

void ProgressRule::restart() { mark(); }

void ProgressRule::mark() {
  mark_ = Clock::now();
  sinceMark_ = 0;
}

void ProgressRule::bodyArrived(size_t length) {
  sinceMark_ += static_cast<int64_t>(length);
  if (sinceMark_ >= minimumBytesPerSecond_ * stallSeconds_) mark();
}

bool ProgressRule::due() const { return Clock::now() - mark_ > std::chrono::seconds(stallSeconds_); }

void ProgressRule::raise(const std::string& url) const {
  if (sinceMark_ == 0) http_failure::raiseStalled(url, stallSeconds_);
  http_failure::raiseTooSlow(url, stallSeconds_, minimumBytesPerSecond_);
}

}  // namespace http
