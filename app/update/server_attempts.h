// How a run goes through its servers. Whatever one server says or does
// wrong leaves it for the next one: unreachable, full, a refused login, an
// unknown module, a bad list, a protocol error, a stall, an opening past its
// deadline, content that is not signed. A hostile or broken mirror must not
// hold or stop the run. A break after the transfer has begun keeps what
// arrived (partial files) and gives the rest one more server. When servers
// said they were full, the run waits a little and goes round again, a few
// times. Only a local fault (the game folder, the disk, the system) or a
// cancel ends it at once: the next server would meet the same. With no
// server left, the last one's failure ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/update/server_list.h"
#include "rsync/base/exception.h"

namespace launcher {

// What a failed attempt says of the other servers.
enum class FailureReach {
  kEveryServer,  // a local fault or a cancel: the same whatever the server
  kThisServer,   // anything the server said or did: another may do better
  kBusyServer,   // "max connections" reached: try again later
};

// A code it does not know is this server's failure.
FailureReach reachOf(const rsync::Exception& failure);

// The pauses between rounds when servers said they were full: round k
// (from 1) waits firstSeconds * 2^(k-1), times a random factor between 0.5
// and 1.5 so that players who were turned away together come back apart.
struct BusyWaitPlan {
  int32_t moreRounds = 3;
  double firstSeconds = 4;
};

// The wait before round k of plan, for a jitter between 0 and 1.
double busyWaitSeconds(const BusyWaitPlan& plan, int32_t round, double jitter);

// One attempt on server; sets transferStarted once its file list is in.
// Throws what the client throws.
using ServerAttempt = std::function<void(const ServerAddress& server, bool& transferStarted)>;

// Says the wait (round, of how many, and its length) and waits it out;
// raises the cancel record when the player cancels.
using BusyWait = std::function<void(int32_t round, int32_t rounds, double seconds)>;

// Tries the servers of order as above; the index of the one that served.
// Throws the failure that ended the run. Each move to another server is one
// log line.
size_t tryServers(const std::vector<ServerAddress>& order, const ServerAttempt& attempt, const BusyWaitPlan& plan,
                  const BusyWait& wait);

}  // namespace launcher
