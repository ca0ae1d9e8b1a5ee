#include "app/update/server_attempts.h"

#include <cmath>
#include <exception>
#include <random>
#include <string_view>

#include "rsync/base/log.h"

namespace launcher {

namespace {

// Faults of this computer: the game folder, the disk, the system, the list
// of servers itself; and the player's cancel.
constexpr std::string_view kLocalCodes[] = {"RSYNC_FOLDER",  "RSYNC_OPEN",     "RSYNC_DIGEST",
                                            "RSYNC_SERVERS", "SOCKET_STARTUP", "RSYNC_CANCEL"};
constexpr std::string_view kLocalPrefixes[] = {"FILE_", "FILEUTIL_"};

bool isLocal(std::string_view code) {
  for (std::string_view local : kLocalCodes) {
    if (code == local) return true;
  }
  for (std::string_view prefix : kLocalPrefixes) {
    if (code.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

FailureReach reachOf(const rsync::Exception& failure) {
  std::string_view code = failure.code;
  if (isLocal(code)) return FailureReach::kEveryServer;
  if (code == "RSYNCD_ERROR" && failure.message.find("max connections") != std::string::npos) {
    return FailureReach::kBusyServer;
  }
  // A refused login or an unknown module may be one mirror's setup, or a
  // hostile one's answer: the others are asked too.
  return FailureReach::kThisServer;
}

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
    if (!busy || round == plan.moreRounds) std::rethrow_exception(last);
    wait(round + 1, plan.moreRounds, busyWaitSeconds(plan, round + 1, jitter(random)));
  }
}

}  // namespace launcher
