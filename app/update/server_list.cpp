/*
 * Turns the servers setting into the list of addresses a run tries. Parsing cuts the text at
 * commas, then reads each entry either as a web address or as a daemon's host and port, with an
 * optional scheme in front. The resulting list can be expanded to one element per resolved address
 * and rotated to begin at a given start. These steps return new lists and leave their input alone,
 * while parsing fills the caller's vector.
 */
#include "app/update/server_list.h"

#include <cstdlib>
#include <random>

#include "rsync/base/text.h"

namespace launcher {

namespace {

bool parsePort(const std::string& text, int32_t& port) {
  // strtol would accept a sign or leading spaces, so only digits pass; five at most keep the value
  // within long. "99999" gets through here and fails the range check.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  port = static_cast<int32_t>(value);
  return true;
}

// One entry: "name", "name:port", "[address]" or "[address]:port". A bare
// address with several ':' is an IPv6 address without a port.
bool parseEntry(const std::string& entry, int32_t defaultPort, ServerAddress& server) {
  server.port = defaultPort;
  std::string rest;
  if (entry.starts_with('[')) {
    size_t close = entry.find(']');
    // A closing bracket at index 1 means "[]", an empty host.
    if (close == std::string::npos || close == 1) return false;
    server.host = entry.substr(1, close - 1);
    rest = entry.substr(close + 1);
    if (rest.empty()) return true;
    return rest.starts_with(':') && parsePort(rest.substr(1), server.port);
  }
  size_t colon = entry.find(':');
  if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) {
    server.host = entry;
    // Brackets count only at the front, where the branch above handles them; a stray one such as
    // "a]" makes the entry invalid.
    return entry.find_first_of("[]") == std::string::npos;
  }
  server.host = entry.substr(0, colon);
  return !server.host.empty() && parsePort(entry.substr(colon + 1), server.port);
}

// The scheme in front of an entry, taken off: "rsyncs://" asks for TLS
// (874 by default, as rsync-ssl), "rsync://" is the plain form written out.
void takeScheme(std::string& entry, int32_t& defaultPort, bool& tls) {
  // Only the TLS scheme replaces the default port; the plain one keeps the caller's. A port
  // written in the entry still overrides either.
  if (entry.starts_with(kTlsScheme)) {
    entry.erase(0, std::char_traits<char>::length(kTlsScheme));
    defaultPort = kTlsDefaultPort;
    tls = true;
  } else if (entry.starts_with(kPlainScheme)) {
    entry.erase(0, std::char_traits<char>::length(kPlainScheme));
  }
}

// A web server's entry: "http[s]://host[:port][/path]", no user, query or
// fragment; the address gets its final "/".
bool parseWebEntry(const std::string& entry, ServerAddress& server) {
  bool secure = entry.starts_with(kSecureWebScheme);
  size_t schemeLength = std::char_traits<char>::length(secure ? kSecureWebScheme : kWebScheme);
  if (entry.find_first_of(" \t@?#\\") != std::string::npos) return false;
  size_t slash = entry.find('/', schemeLength);
  std::string authority =
      entry.substr(schemeLength, slash == std::string::npos ? std::string::npos : slash - schemeLength);
  // The default port comes from the scheme here, not from the caller's setting.
  if (authority.empty() || !parseEntry(authority, secure ? 443 : 80, server)) return false;
  server.tls = secure;
  server.url = entry;
  if (!server.url.ends_with('/')) server.url += '/';
  return true;
}

}  // namespace

bool parseServerList(const std::string& text, int32_t defaultPort, std::vector<ServerAddress>& servers,
                     std::string& error) {
  // On failure the vector keeps the entries read before the bad one, so it is complete only when
  // the result is true.
  servers.clear();
  size_t start = 0;
  for (int number = 1;; ++number) {
    // A trailing comma leaves one more, empty entry: "a," fails as server 2.
    size_t comma = text.find(',', start);
    std::string entry =
        rsync::trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), " \t");
    ServerAddress server;
    if (entry.empty()) {
      error = "o servidor " + std::to_string(number) + " da lista está vazio";
      return false;
    }
    int32_t entryPort = defaultPort;
    bool web = entry.starts_with(kWebScheme) || entry.starts_with(kSecureWebScheme);
    if (!web) takeScheme(entry, entryPort, server.tls);
    if (web ? !parseWebEntry(entry, server)
            : entry.empty() || entry.find_first_of(" \t/") != std::string::npos ||
                  !parseEntry(entry, entryPort, server)) {
      error = "o servidor " + std::to_string(number) + " da lista é inválido";
      return false;
    }
    servers.push_back(server);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string displayName(const ServerAddress& server) {
  if (server.isWeb()) return server.url;
  auto bracketed = [](const std::string& host) {
    // An IPv6 host needs brackets to keep its colons apart from the one before the port.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
  };
  std::string name = (server.tls ? kTlsScheme : "") + bracketed(server.host) + ":" + std::to_string(server.port);
  if (!server.address.empty() && server.address != server.host) name += " (" + server.address + ")";
  return name;
}

std::vector<ServerAddress> byAddress(const std::vector<ServerAddress>& servers, const AddressResolver& resolve) {
  std::vector<ServerAddress> expanded;
  for (const ServerAddress& server : servers) {
    std::vector<std::string> addresses = server.isWeb() ? std::vector<std::string>() : resolve(server.host);
    // Without this a host that does not resolve would vanish from the list; web servers skip the
    // resolver and take the same way.
    if (addresses.empty()) expanded.push_back(server);
    for (const std::string& address : addresses) {
      // The copy keeps host beside the numeric address, since a TLS certificate is checked against
      // the name.
      ServerAddress one = server;
      one.address = address;
      expanded.push_back(one);
    }
  }
  return expanded;
}

std::vector<ServerAddress> inTryOrder(const std::vector<ServerAddress>& servers, uint32_t start) {
  std::vector<ServerAddress> order;
  // Returning early also avoids a modulo by zero below.
  if (servers.empty()) return order;
  // With 3 servers and start 7, first is 1 and the order is 1, 2, 0.
  size_t first = start % servers.size();
  for (size_t i = 0; i < servers.size(); ++i) order.push_back(servers[(first + i) % servers.size()]);
  return order;
}

uint32_t randomStart() {
  std::random_device device;
  return device();
}

}  // namespace launcher
