// How a run goes through its servers, with attempts that fail as scripted.
#include "app/update/server_attempts.h"

#include <gtest/gtest.h>

#include <map>
#include <new>

#include "tests/support/test_util.h"

namespace {

using launcher::FailureReach;
using launcher::ServerAddress;

// Only the code and the text vary between scripted failures; the number in the middle is the same
// for all of them, so no test here can depend on it.
rsync::Exception failure(const char* code, const char* text = "") { return {code, 5, text}; }

TEST(ServerAttemptsTest, FailuresSayWhetherAnotherServerMayDoBetter) {
  // The code alone does not settle the reach: four rows share RSYNCD_ERROR, and only the one whose
  // text speaks of max connections counts as busy. The made-up code pins the default, which is to
  // try another server. A new code for a local fault therefore has to be made known to reachOf, or
  // the run would carry on to the next server.
  const std::tuple<const char*, const char*, FailureReach> cases[] = {
      {"SOCKET_CONNECT", "Falha ao conectar", FailureReach::kThisServer},
      {"RSYNC_SOCKET", "O socket foi fechado inesperadamente", FailureReach::kThisServer},
      {"STREAM_TIMEOUT", "bloqueado", FailureReach::kThisServer},
      {"RSYNCD_GREETING", "Boas-vindas", FailureReach::kThisServer},
      {"RSYNC_TLS", "O certificado de 'a' não foi emitido por uma autoridade confiável.", FailureReach::kThisServer},
      {"RSYNC_PROXY", "O proxy 'p:3128' recusou a conexão (403 Forbidden).", FailureReach::kThisServer},
      {"RSYNC_MANIFEST", "a assinatura do manifesto não confere", FailureReach::kThisServer},
      {"RSYNC_CONTENT", "1 arquivo(s) do jogo não conferem", FailureReach::kThisServer},
      {"RSYNCD_ERROR", "@ERROR: max connections (1) reached -- try again later", FailureReach::kBusyServer},
      {"RSYNCD_ERROR", "@ERROR: auth failed on module rs_kelmo", FailureReach::kThisServer},
      {"RSYNCD_ERROR", "@ERROR: Unknown module 'x'", FailureReach::kThisServer},
      {"RSYNCD_ERROR", "@ERROR: chdir failed", FailureReach::kThisServer},
      {"RSYNCD_PROTOCOL", "Protocolo incompatível 27", FailureReach::kThisServer},
      {"STREAM_DEADLINE", "demorou mais de 60 segundos", FailureReach::kThisServer},
      {"RSYNC_FLIST", "lista inválida", FailureReach::kThisServer},
      {"RSYNC_MSG", "Mensagem noop inválida", FailureReach::kThisServer},
      {"RSYNC_ERROR", "erro do servidor", FailureReach::kThisServer},
      {"A_CODE_NOT_YET_WRITTEN", "", FailureReach::kThisServer},
      {"RSYNC_CANCEL", "", FailureReach::kEveryServer},
      {"RSYNC_FOLDER", "", FailureReach::kEveryServer},
      {"RSYNC_OPEN", "", FailureReach::kEveryServer},
      {"FILE_WRITE", "", FailureReach::kEveryServer},
      {"FILEUTIL_SETMTIME", "", FailureReach::kEveryServer},
  };
  for (const auto& [code, text, reach] : cases) {
    EXPECT_EQ(launcher::reachOf(failure(code, text)), reach) << code << " " << text;
  }
}

// Attempts that fail as scripted per server (and per try of it), and
// remember which servers were tried.
struct ScriptedServers {
  struct Outcome {
    const char* code;  // nullptr: serves
    // Becomes the exception's message, and is not used when code is nullptr. For RSYNCD_ERROR it
    // also decides between a full server and one that refuses.
    const char* text;
    // Whether the transfer had begun when the attempt ended. Two failures of the same reach are
    // treated differently by it.
    bool started;
  };
  // Outcomes by host, used up from the front, one per try. The last one stays and repeats for all
  // later tries, so a host that gets tried needs at least one.
  std::map<std::string, std::vector<Outcome>> script;
  // Hosts in the order of the attempts, with a host repeated for each round that reaches it.
  std::vector<std::string> tried;
  // The round and the seconds of each wait asked for.
  std::vector<std::pair<int32_t, double>> waits;

  launcher::ServerAttempt attempt() {
    return [this](const ServerAddress& server, bool& started) {
      tried.push_back(server.host);
      std::vector<Outcome>& outcomes = script[server.host];
      // Copied before the erase below, which would shift the next outcome into its place. With
      // {kFull, kServes} the first try takes kFull and removes it; the second and all later ones
      // get kServes.
      Outcome outcome = outcomes.size() > 1 ? outcomes.front() : outcomes.back();
      if (outcomes.size() > 1) outcomes.erase(outcomes.begin());
      // Set before the throw, since the caller's flag is the only way to learn that a failed
      // attempt had got as far as transferring.
      started = outcome.started;
      if (outcome.code != nullptr) throw failure(outcome.code, outcome.text);
    };
  }
  // Records the wait and returns at once, so plans of many seconds cost the tests no time.
  launcher::BusyWait wait() {
    return [this](int32_t round, int32_t, double seconds) { waits.emplace_back(round, seconds); };
  }
};

// The hosts are the keys of the scripts, and tryServers answers with an index into this list: 0
// for a, 1 for b, 2 for c. The ports are never connected to and show up only in log lines.
const std::vector<ServerAddress> kServers = {{"a", 1, ""}, {"b", 2, ""}, {"c", 3, ""}};
const ScriptedServers::Outcome kServes{nullptr, "", true};
const ScriptedServers::Outcome kDown{"SOCKET_CONNECT", "recusada", false};
const ScriptedServers::Outcome kFull{"RSYNCD_ERROR", "@ERROR: max connections (1) reached", false};
// The one failure here with started set: it counts as a transfer that broke off, while kDown, of
// the same reach, does not.
const ScriptedServers::Outcome kBroken{"RSYNC_SOCKET", "fechado", true};
const ScriptedServers::Outcome kRefused{"RSYNCD_ERROR", "@ERROR: auth failed on module m", false};

TEST(ServerAttemptsTest, UnreachableAndFullServersArePassedOverWithOneLineEach) {
  testing_util::CapturedLog log;
  ScriptedServers servers;
  servers.script = {{"a", {kDown}}, {"b", {kFull}}, {"c", {kServes}}};
  EXPECT_EQ(launcher::tryServers(kServers, servers.attempt(), {}, servers.wait()), 2u);
  EXPECT_EQ(servers.tried, (std::vector<std::string>{"a", "b", "c"}));
  // The whole log is compared: each line names the server about to be tried, so the first one gets
  // none.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Tentando o próximo servidor: b:2", "Tentando o próximo servidor: c:3"}));
  EXPECT_TRUE(servers.waits.empty());
}

TEST(ServerAttemptsTest, AnythingOneServerDoesWrongPassesToTheNext) {
  const ScriptedServers::Outcome wrongs[] = {
      kRefused,
      {"RSYNCD_ERROR", "@ERROR: Unknown module 'm'", false},
      {"RSYNC_FLIST", "lista inválida", false},
      {"RSYNC_MSG", "Mensagem noop inválida", false},
      {"STREAM_DEADLINE", "demorou mais de 60 segundos", false},
  };
  for (const ScriptedServers::Outcome& wrong : wrongs) {
    ScriptedServers servers;
    servers.script = {{"a", {wrong}}, {"b", {kServes}}, {"c", {kServes}}};
    // Index 1 means that b served; c would have served too but must not be tried.
    EXPECT_EQ(launcher::tryServers(kServers, servers.attempt(), {}, servers.wait()), 1u) << wrong.code;
    EXPECT_EQ(servers.tried, (std::vector<std::string>{"a", "b"})) << wrong.code;
  }
}

TEST(ServerAttemptsTest, LocalFaultsAndACancelEndTheRunAtOnce) {
  for (const char* code : {"RSYNC_FOLDER", "RSYNC_OPEN", "FILE_WRITE", "FILEUTIL_REMOVE", "RSYNC_CANCEL"}) {
    ScriptedServers servers;
    servers.script = {{"a", {{code, "", false}}}, {"b", {kServes}}, {"c", {kServes}}};
    try {
      launcher::tryServers(kServers, servers.attempt(), {}, servers.wait());
      // Not FAIL(), which would leave the test and skip the remaining codes.
      ADD_FAILURE() << code << " served";
    } catch (const rsync::Exception& e) {
      EXPECT_STREQ(e.code, code);
    }
    EXPECT_EQ(servers.tried, (std::vector<std::string>{"a"})) << code;
  }

  int tries = 0;
  // An exception that is not an rsync::Exception has no code to judge: it must come out unchanged
  // after a single try.
  auto outOfMemory = [&](const ServerAddress&, bool&) {
    ++tries;
    throw std::bad_alloc();
  };
  EXPECT_THROW(launcher::tryServers(kServers, outOfMemory, {}, ScriptedServers().wait()), std::bad_alloc);
  EXPECT_EQ(tries, 1);
}

TEST(ServerAttemptsTest, WithOneServerARefusedLoginEndsTheRunWithItsOwnMessage) {
  ScriptedServers servers;
  servers.script = {{"a", {kRefused}}};
  try {
    launcher::tryServers({kServers[0]}, servers.attempt(), {}, servers.wait());
    FAIL() << "served";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNCD_ERROR");
    EXPECT_EQ(e.message, "@ERROR: auth failed on module m");
  }
  EXPECT_EQ(servers.tried, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(servers.waits.empty());
}

TEST(ServerAttemptsTest, ATransferThatBreaksOffGetsOneMoreServer) {
  ScriptedServers once;
  once.script = {{"a", {kBroken}}, {"b", {kServes}}, {"c", {kServes}}};
  EXPECT_EQ(launcher::tryServers(kServers, once.attempt(), {}, once.wait()), 1u);

  // The second break ends the run, although c would have served.
  ScriptedServers twice;
  twice.script = {{"a", {kBroken}}, {"b", {kBroken}}, {"c", {kServes}}};
  EXPECT_THROW(launcher::tryServers(kServers, twice.attempt(), {}, twice.wait()), rsync::Exception);
  EXPECT_EQ(twice.tried, (std::vector<std::string>{"a", "b"}));

  // An unreachable server in between does not use up the one more.
  ScriptedServers between;
  between.script = {{"a", {kBroken}}, {"b", {kDown}}, {"c", {kServes}}};
  EXPECT_EQ(launcher::tryServers(kServers, between.attempt(), {}, between.wait()), 2u);
}

TEST(ServerAttemptsTest, FullServersAreTriedAgainAfterGrowingJitteredWaits) {
  // Three waits at most, around 4, 8 and 16 seconds. Each may be half to one and a half times its
  // middle: 2 to 6, 4 to 12 and 8 to 24.
  launcher::BusyWaitPlan plan{3, 4.0};
  ScriptedServers allFull;
  allFull.script = {{"a", {kFull}}, {"b", {kDown}}, {"c", {kFull}}};
  try {
    launcher::tryServers(kServers, allFull.attempt(), plan, allFull.wait());
    FAIL() << "served";
  } catch (const rsync::Exception& e) {
    EXPECT_STREQ(e.code, "RSYNCD_ERROR");
  }
  // The first round plus one after each wait; b, which is down, is tried again in each of them
  // too.
  EXPECT_EQ(allFull.tried.size(), 12u);  // four rounds of three
  ASSERT_EQ(allFull.waits.size(), 3u);
  for (int32_t k = 0; k < 3; ++k) {
    double middle = 4.0 * (1 << k);
    EXPECT_EQ(allFull.waits[k].first, k + 1);
    EXPECT_GE(allFull.waits[k].second, middle * 0.5);
    EXPECT_LE(allFull.waits[k].second, middle * 1.5);
  }
  // The last argument places the wait within its range: for round 3 the middle is 4.0 * 4 = 16, so
  // 0.0 gives 16 * 0.5 = 8 and 1.0 gives 16 * 1.5 = 24.
  EXPECT_DOUBLE_EQ(launcher::busyWaitSeconds(plan, 3, 0.0), 8.0);
  EXPECT_DOUBLE_EQ(launcher::busyWaitSeconds(plan, 3, 1.0), 24.0);

  // A server that makes room during the wait serves the next round.
  ScriptedServers freed;
  freed.script = {{"a", {kFull, kServes}}, {"b", {kFull}}, {"c", {kFull}}};
  EXPECT_EQ(launcher::tryServers(kServers, freed.attempt(), plan, freed.wait()), 0u);
  EXPECT_EQ(freed.waits.size(), 1u);

  // Servers that are only down are not waited for.
  ScriptedServers down;
  down.script = {{"a", {kDown}}, {"b", {kDown}}, {"c", {kDown}}};
  EXPECT_THROW(launcher::tryServers(kServers, down.attempt(), plan, down.wait()), rsync::Exception);
  EXPECT_EQ(down.tried.size(), 3u);
  EXPECT_TRUE(down.waits.empty());
}

// Full first, then down servers: the round still waits and comes back.
TEST(ServerAttemptsTest, AFullServerEarlyInTheRoundMakesTheRunWaitAndGoRoundAgain) {
  ScriptedServers servers;
  servers.script = {{"a", {kFull, kServes}}, {"b", {kDown}}, {"c", {kDown}}};
  EXPECT_EQ(launcher::tryServers(kServers, servers.attempt(), {3, 4.0}, servers.wait()), 0u);
  // The round ends on a server that is down, yet the full one before it is enough to cause the
  // wait. The second round starts again at a, which now serves, so b and c are not tried twice.
  EXPECT_EQ(servers.tried, (std::vector<std::string>{"a", "b", "c", "a"}));
  EXPECT_EQ(servers.waits.size(), 1u);
}

}  // namespace
