// The servers a run may take the module from: the setting "host" names one
// or several ("a.example, b.example:12002, [2001:db8::1]:873"), each with
// its own port or the setting "port". "rsyncs://a.example" asks for TLS
// (port 874 unless given); "rsync://" may be written for the plain form.
// "http://host[:port]/path/" and "https://..." name a web server or a
// content network serving the tree "launcher-publish http-export" writes.
// A run starts at a server picked at random, so that players spread
// evenly, and goes round the list from there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace launcher {

inline constexpr char kTlsScheme[] = "rsyncs://";
inline constexpr char kPlainScheme[] = "rsync://";
inline constexpr int32_t kTlsDefaultPort = 874;
inline constexpr char kWebScheme[] = "http://";
inline constexpr char kSecureWebScheme[] = "https://";

struct ServerAddress {
  std::string host;
  int32_t port = 0;
  // The one address of host to connect to; empty: host as it is.
  std::string address;
  // Through TLS, whose certificate must name host.
  bool tls = false;
  // A web server: the address of its tree, ending in "/"; host and port
  // are its own (for the proxy and the log). Empty for a daemon.
  std::string url{};
  bool isWeb() const { return !url.empty(); }
  bool operator==(const ServerAddress&) const = default;
};

// "host:port", with the address after it when it is not the host itself:
// "mirror.example:12001 (192.0.2.7)"; "rsyncs://" in front for TLS. A web
// server's is its address.
std::string displayName(const ServerAddress& server);

// The entries of text, in order. False, with the problem in error (in
// Portuguese, naming the entry by its number), for an empty entry, a bad
// port or an unclosed bracket.
bool parseServerList(const std::string& text, int32_t defaultPort, std::vector<ServerAddress>& servers,
                     std::string& error);

// The numeric addresses a host stands for; empty when it has none (the
// connection attempt then says why).
using AddressResolver = std::function<std::vector<std::string>(const std::string& host)>;

// Each server once per address of its host, so that a name with several
// addresses counts as several servers; a host with none stays as it is,
// and so does a web server (its client resolves the name).
std::vector<ServerAddress> byAddress(const std::vector<ServerAddress>& servers, const AddressResolver& resolve);

// servers, starting at start (taken modulo their number) and wrapping.
std::vector<ServerAddress> inTryOrder(const std::vector<ServerAddress>& servers, uint32_t start);

// A start for inTryOrder that differs from run to run.
uint32_t randomStart();

}  // namespace launcher
