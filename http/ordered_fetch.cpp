/*
 * Downloads a list of URLs on one thread per client and returns the bodies in list order. Each
 * thread runs work(), claims the lowest unclaimed index and stores a body or an exception in that
 * slot; next() waits for the slot at taken_. One mutex guards counters, flag and slots, and
 * changed_ wakes both sides.
 */
#include "http/ordered_fetch.h"

namespace http {

OrderedFetch::OrderedFetch(const std::vector<HttpClient*>& clients, const std::vector<WholeFetch>& fetches,
                           size_t window)
    : fetches_(fetches), window_(window == 0 ? 1 : window), bodies_(fetches.size()), failures_(fetches.size()) {
  for (HttpClient* client : clients) threads_.emplace_back([this, client] { work(client); });
}

OrderedFetch::~OrderedFetch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void OrderedFetch::work(HttpClient* client) {
  for (;;) {
    size_t mine;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With window 64 and nothing taken, indexes 0 to 63 may start; index 64 waits until next()
      // raises taken_ to 1.
      changed_.wait(lock, [this] { return stopping_ || started_ == fetches_.size() || started_ < taken_ + window_; });
      if (stopping_ || started_ == fetches_.size()) return;
      mine = started_++;
    }
    std::string body;
    std::exception_ptr failure;
    try {
      body = client->fetchWhole(fetches_[mine].url, fetches_[mine].maxBytes);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies_[mine] = std::move(body);
      failures_[mine] = failure;
      // After a failure the rest would be for nothing.
      if (failure) stopping_ = true;
    }
    changed_.notify_all();
  }
}

std::string OrderedFetch::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t index = taken_;
  changed_.wait(lock, [this, index] { return bodies_[index].has_value() || failures_[index]; });
  // taken_ stays put here, so another call raises the same failure again.
  if (failures_[index]) std::rethrow_exception(failures_[index]);
  std::string body = std::move(*bodies_[index]);
  bodies_[index].reset();
  ++taken_;
  lock.unlock();
  changed_.notify_all();
  return body;
}

}  // namespace http
