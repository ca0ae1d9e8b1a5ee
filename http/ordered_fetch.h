// Many small files fetched whole with several clients at once, their
// bodies handed over in the order asked: a module of thousands of small
// files would otherwise wait one round trip per file. At most a window of
// bodies is held ahead of the one being taken.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"

namespace http {

struct WholeFetch {
  std::string url;
  size_t maxBytes = 0;
};

class OrderedFetch {
 public:
  // Starts fetching at once, one thread per client (each used by its
  // thread alone until this ends); clients and fetches stay the caller's.
  OrderedFetch(const std::vector<HttpClient*>& clients, const std::vector<WholeFetch>& fetches, size_t window = 64);
  // Stops taking new fetches and waits for those in flight.
  ~OrderedFetch();
  OrderedFetch(const OrderedFetch&) = delete;
  OrderedFetch& operator=(const OrderedFetch&) = delete;

  // The body of the next fetch in order, waiting for it; raises what its
  // fetch raised.
  std::string next();

 private:
  void work(HttpClient* client);

  const std::vector<WholeFetch>& fetches_;
  const size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t taken_ = 0;    // fetches handed over by next()
  size_t started_ = 0;  // fetches given to a thread
  bool stopping_ = false;
  std::vector<std::optional<std::string>> bodies_;
  std::vector<std::exception_ptr> failures_;
  std::vector<std::thread> threads_;
};

}  // namespace http
