// Small files fetched whole by several clients at once: the bodies come in
// the order asked, and no fetch starts more than the window ahead of the
// body being taken.
#include "http/ordered_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace {

// What the clients see, all of them together: for each fetch, how many
// bodies the test had asked for when it started. The first fetch is held
// until the test lets it end, so that the others of the window are
// fetched meanwhile.
class Recorder {
 public:
  explicit Recorder(size_t fetches) : askedAtStart_(fetches) {}

  std::string fetch(const std::string& url) {
    size_t index = std::stoul(url.substr(url.rfind('/') + 1));
    std::unique_lock<std::mutex> lock(mutex_);
    if (askedAtStart_.at(index)) throw std::logic_error("fetched twice: " + url);
    askedAtStart_[index] = asked_;
    if (index == 0) {
      changed_.wait(lock, [this] { return firstMayEnd_; });
    } else {
      ++othersEnded_;
      changed_.notify_all();
    }
    if (index == failing_) throw std::runtime_error("no answer for " + url);
    return "body " + std::to_string(index);
  }

  void waitForOthersEnded(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, count] { return othersEnded_ >= count; });
  }
  void letTheFirstEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    firstMayEnd_ = true;
    changed_.notify_all();
  }
  // Before each call of next().
  void asking() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_;
  }
  void failAt(size_t index) { failing_ = index; }
  std::vector<std::optional<size_t>> askedAtStart() {
    std::lock_guard<std::mutex> lock(mutex_);
    return askedAtStart_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<size_t>> askedAtStart_;
  size_t asked_ = 0;
  size_t othersEnded_ = 0;
  bool firstMayEnd_ = false;
  size_t failing_ = static_cast<size_t>(-1);
};

class CountingClient : public http::HttpClient {
 public:
  explicit CountingClient(Recorder& recorder) : recorder_(recorder) {}
  std::string fetchWhole(const std::string& url, size_t) override {
    ++requestsMade_;
    return recorder_.fetch(url);
  }
  void fetchRanges(const std::string& url, int64_t, const std::vector<http::ByteRange>&,
                   const http::BodySink&) override {
    ADD_FAILURE() << "a fetch by ranges of " << url;
  }

 private:
  Recorder& recorder_;
};

struct Clients {
  Clients(size_t count, Recorder& recorder) {
    for (size_t i = 0; i < count; ++i) {
      owned.push_back(std::make_unique<CountingClient>(recorder));
      clients.push_back(owned.back().get());
    }
  }
  int32_t requestsMade() const {
    int32_t total = 0;
    for (const auto& client : owned) total += client->requestsMade();
    return total;
  }
  std::vector<std::unique_ptr<CountingClient>> owned;
  std::vector<http::HttpClient*> clients;
};

std::vector<http::WholeFetch> smallFiles(size_t count) {
  std::vector<http::WholeFetch> fetches;
  for (size_t i = 0; i < count; ++i) fetches.push_back({"http://mirror.example/files/" + std::to_string(i), 4096});
  return fetches;
}

}  // namespace

TEST(OrderedFetchTest, NoFetchStartsMoreThanTheWindowAheadOfTheBodyTaken) {
  struct Case {
    size_t clients, window;
  };
  // More clients than the window, too: the window bounds them, not their
  // number.
  const Case cases[] = {{2, 1}, {2, 4}, {6, 3}, {9, 8}, {4, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clients) + " clients, a window of " + std::to_string(c.window));
    const std::vector<http::WholeFetch> fetches = smallFiles(c.window + 12);
    Recorder recorder(fetches.size());
    Clients clients(c.clients, recorder);
    {
      http::OrderedFetch fetch(clients.clients, fetches, c.window);
      // The rest of the window is fetched while the first body waits.
      recorder.waitForOthersEnded(std::min(c.window, fetches.size()) - 1);
      recorder.letTheFirstEnd();
      for (size_t i = 0; i < fetches.size(); ++i) {
        recorder.asking();
        EXPECT_EQ(fetch.next(), "body " + std::to_string(i));
      }
    }
    std::vector<std::optional<size_t>> askedAtStart = recorder.askedAtStart();
    for (size_t i = 0; i < askedAtStart.size(); ++i) {
      ASSERT_TRUE(askedAtStart[i].has_value()) << "fetch " << i << " never started";
      // With n bodies asked for, at most n - 1 were taken: the fetches
      // started are those up to the window past them.
      EXPECT_LT(i, *askedAtStart[i] + c.window)
          << "fetch " << i << " started with " << *askedAtStart[i] << " bodies asked for";
    }
    EXPECT_EQ(clients.requestsMade(), static_cast<int32_t>(fetches.size()));
  }
}

TEST(OrderedFetchTest, AFailedFetchIsRaisedInItsPlaceAfterTheBodiesBeforeIt) {
  const std::vector<http::WholeFetch> fetches = smallFiles(30);
  Recorder recorder(fetches.size());
  recorder.failAt(5);
  Clients clients(3, recorder);
  http::OrderedFetch fetch(clients.clients, fetches, 8);
  recorder.letTheFirstEnd();
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(fetch.next(), "body " + std::to_string(i));
  try {
    fetch.next();
    ADD_FAILURE() << "the failed fetch gave a body";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "no answer for http://mirror.example/files/5");
  }
}
