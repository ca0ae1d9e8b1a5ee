/*
 * Tries a list of servers in turn until one attempt succeeds. Each failure is sorted by its reach:
 * one that would repeat everywhere ends the run, one tied to this server moves on to the next, and
 * a busy server also permits another round over the whole list. Before each such round comes a
 * wait whose base doubles and which is spread at random.
 */
#include "app/server_attempts.h"

#include <cmath>
#include <exception>
#include <random>
#include <string_view>

#include "rsync/base/log.h"

namespace launcher {

FailureReach reachOf(const rsync::Exception& failure) {
  std::string_view code = failure.code;
  const std::string& text = failure.message;
  if (code == "RSYNCD_ERROR") {
    if (text.find("max connections") != std::string::npos) return FailureReach::kBusyServer;
    // A refused login or an unknown module is the same everywhere; other
    // refusals are one server's setup.
    bool everywhere = text.find("auth failed") != std::string::npos ||
                      text.find("Unknown module") != std::string::npos;
    return everywhere ? FailureReach::kEveryServer : FailureReach::kThisServer;
  }
  // A server that sends what the publisher did not sign may be the only one
  // that does.
  if (code == "SOCKET_CONNECT" || code == "RSYNC_SOCKET" || code == "STREAM_TIMEOUT" || code == "RSYNCD_GREETING" ||
      code == "RSYNC_MANIFEST" || code == "RSYNC_CONTENT") {
    return FailureReach::kThisServer;
  }
  return FailureReach::kEveryServer;
}

// round counts from 1. With jitter between 0 and 1 the doubled base is scaled by 0.5 to 1.5:
// firstSeconds 4 in round 3 gives 16, so 8 to 24 seconds.
double busyWaitSeconds(const BusyWaitPlan& plan, int32_t round, double jitter) {
  return plan.firstSeconds * std::ldexp(1.0, round - 1) * (0.5 + jitter);
}

size_t tryServers(const std::vector<ServerAddress>& order, const ServerAttempt& attempt, const BusyWaitPlan& plan,
                  const BusyWait& wait) {
  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  bool brokenOnce = false;  // a transfer has already broken off
  for (int32_t round = 0;; ++round) {
    bool busy = false;
    std::exception_ptr last;
    for (size_t i = 0; i < order.size(); ++i) {
      bool started = false;
      try {
        attempt(order[i], started);
        return i;
      } catch (const rsync::Exception& failure) {
        FailureReach reach = reachOf(failure);
        if (reach == FailureReach::kEveryServer) throw;
        if (started) {
          // One broken transfer is forgiven over all rounds together; the second ends the run,
          // whichever server it came from.
          if (brokenOnce) throw;
          brokenOnce = true;
        }
        busy = busy || reach == FailureReach::kBusyServer;
        last = std::current_exception();
      }
      if (i + 1 < order.size()) {
        RSYNC_LOG(rsync::LOG_INFO, "RSYNC_SERVER") << "Tentando o próximo servidor: " << displayName(order[i + 1]);
      }
    }
    // order must hold at least one server, or last is null here.
    if (!busy || round == plan.moreRounds) std::rethrow_exception(last);
    wait(round + 1, plan.moreRounds, busyWaitSeconds(plan, round + 1, jitter(random)));
  }
}

}  // namespace launcher
