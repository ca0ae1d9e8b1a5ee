// The servers a run may take the module from: the setting "host" names one
// or several ("a.example, b.example:12002, [2001:db8::1]:873"), each with
// its own port or the setting "port". A run starts at a server picked at
// random, so that players spread evenly, and goes round the list from there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

struct ServerAddress {
  std::string host;
  int32_t port = 0;
  bool operator==(const ServerAddress&) const = default;
};

// The entries of text, in order. False, with the problem in error (in
// Portuguese, naming the entry by its number), for an empty entry, a bad
// port or an unclosed bracket.
bool parseServerList(const std::string& text, int32_t defaultPort, std::vector<ServerAddress>& servers,
                     std::string& error);

// servers, starting at start (taken modulo their number) and wrapping.
std::vector<ServerAddress> inTryOrder(const std::vector<ServerAddress>& servers, uint32_t start);

// A start for inTryOrder that differs from run to run.
uint32_t randomStart();

}  // namespace launcher
