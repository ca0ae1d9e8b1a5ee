// The list of servers a run may take the module from, and the order it
// tries them in.
#include <gtest/gtest.h>

#include "app/update/server_list.h"

namespace {

using launcher::ServerAddress;

TEST(ServerListTest, EntriesTakeTheirOwnPortOrTheDefault) {
  const std::pair<const char*, std::vector<ServerAddress>> good[] = {
      {"a.example", {{"a.example", 12001, ""}}},
      {"a.example, b.example:12002", {{"a.example", 12001, ""}, {"b.example", 12002, ""}}},
      {" 10.0.0.1:873 ,b ", {{"10.0.0.1", 873, ""}, {"b", 12001, ""}}},
      {"[2001:db8::1]:873, [::1]", {{"2001:db8::1", 873, ""}, {"::1", 12001, ""}}},
      {"::1", {{"::1", 12001, ""}}},
      {"rsyncs://mirror.example:8443, plain.example, rsync://p2.example:873",
       {{"mirror.example", 8443, "", true}, {"plain.example", 12001, ""}, {"p2.example", 873, ""}}},
      {"rsyncs://m.example, rsyncs://[::1]", {{"m.example", 874, "", true}, {"::1", 874, "", true}}},
      {"http://cdn.example/jogo, https://[::1]:8443/x/, a",
       {{"cdn.example", 80, "", false, "http://cdn.example/jogo/"},
        {"::1", 8443, "", true, "https://[::1]:8443/x/"},
        {"a", 12001, ""}}},
  };
  for (const auto& [text, expected] : good) {
    std::vector<ServerAddress> servers;
    std::string error;
    EXPECT_TRUE(launcher::parseServerList(text, 12001, servers, error)) << text << ": " << error;
    EXPECT_EQ(servers, expected) << text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"", "o servidor 1 da lista está vazio"},
      {"a,,b", "o servidor 2 da lista está vazio"},
      {"a,", "o servidor 2 da lista está vazio"},
      {"a:", "o servidor 1 da lista é inválido"},
      {"a:0", "o servidor 1 da lista é inválido"},
      {"a, b:70000", "o servidor 2 da lista é inválido"},
      {"a:x", "o servidor 1 da lista é inválido"},
      {"[::1", "o servidor 1 da lista é inválido"},
      {"[]:80", "o servidor 1 da lista é inválido"},
      {"a b", "o servidor 1 da lista é inválido"},
      {"[::1]x", "o servidor 1 da lista é inválido"},
      {":80", "o servidor 1 da lista é inválido"},
      {"rsyncs://", "o servidor 1 da lista é inválido"},
      {"a, rsyncs://b/mod", "o servidor 2 da lista é inválido"},
      {"https://", "o servidor 1 da lista é inválido"},
      {"rsyncs:/a", "o servidor 1 da lista é inválido"},
      {"http://u:p@a/", "o servidor 1 da lista é inválido"},
      {"http://a/?x", "o servidor 1 da lista é inválido"},
      {"http://a:0/", "o servidor 1 da lista é inválido"},
  };
  for (const auto& [text, message] : bad) {
    std::vector<ServerAddress> servers;
    std::string error;
    EXPECT_FALSE(launcher::parseServerList(text, 12001, servers, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

TEST(ServerListTest, ARunGoesRoundTheListFromItsStart) {
  std::vector<ServerAddress> servers = {{"a", 1, ""}, {"b", 2, ""}, {"c", 3, ""}};
  EXPECT_EQ(launcher::inTryOrder(servers, 0), servers);
  EXPECT_EQ(launcher::inTryOrder(servers, 4), (std::vector<ServerAddress>{{"b", 2, ""}, {"c", 3, ""}, {"a", 1, ""}}));
  EXPECT_TRUE(launcher::inTryOrder({}, 7).empty());
}

TEST(ServerListTest, ANameWithSeveralAddressesCountsAsSeveralServers) {
  auto resolve = [](const std::string& host) -> std::vector<std::string> {
    if (host == "pool.example") return {"192.0.2.1", "192.0.2.2", "2001:db8::3"};
    if (host == "10.0.0.9") return {"10.0.0.9"};
    return {};
  };
  std::vector<ServerAddress> servers = {{"pool.example", 874, "", true},
                                        {"10.0.0.9", 12001, ""},
                                        {"gone.example", 1, ""},
                                        {"pool.example", 443, "", true, "https://pool.example/"}};
  std::vector<ServerAddress> expected = {{"pool.example", 874, "192.0.2.1", true},
                                         {"pool.example", 874, "192.0.2.2", true},
                                         {"pool.example", 874, "2001:db8::3", true},
                                         {"10.0.0.9", 12001, "10.0.0.9"},
                                         {"gone.example", 1, ""},
                                         // the web client resolves the name itself
                                         {"pool.example", 443, "", true, "https://pool.example/"}};
  EXPECT_EQ(launcher::byAddress(servers, resolve), expected);
  EXPECT_EQ(launcher::displayName(expected[1]), "rsyncs://pool.example:874 (192.0.2.2)");
  EXPECT_EQ(launcher::displayName(expected[3]), "10.0.0.9:12001");
  EXPECT_EQ(launcher::displayName({"::1", 80, "::1"}), "[::1]:80");
  EXPECT_EQ(launcher::displayName(expected[4]), "gone.example:1");
  EXPECT_EQ(launcher::displayName(expected[5]), "https://pool.example/");
}

// Players spread evenly over three servers.
TEST(ServerListTest, RunsStartAtEachServerAboutAsOften) {
  int counts[3] = {0, 0, 0};
  for (int run = 0; run < 3000; ++run) ++counts[launcher::randomStart() % 3];
  for (int count : counts) {
    EXPECT_GT(count, 600);
    EXPECT_LT(count, 1410);
  }
}

}  // namespace
