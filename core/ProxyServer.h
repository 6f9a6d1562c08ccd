#pragma once
// The proxy a user may put every connection of the program through, as the settings, the
// settings dialog and the command line name it: how the proxy is chosen, and the one reading
// of a proxy address that all of them share, so that what one accepts the others accept too.
// Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Stored as the "ProxyMode" DWORD; the numbers are the stored ones.
enum class ProxyMode : uint32_t {
    None = 0,         // straight to the servers, whatever the environment says
    Environment = 1,  // the http_proxy/https_proxy/no_proxy environment variables (the default)
    Manual = 2,       // the proxy of the settings (or of the command line)
};

// A stored number read as a mode; anything else is the default, Environment.
ProxyMode ProxyModeFromNumber(std::optional<uint32_t> stored);

// scheme://host:port of a proxy, without credentials or path.
struct ProxyServer {
    std::string scheme;  // "http", "https" or "socks5h", lower case
    std::string host;    // a name, an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;   // 1..65535
    bool operator==(const ProxyServer&) const = default;
};

// Reads `scheme://host:port` (a lone "/" after the port is allowed, as pasted addresses carry
// one). Nothing for another scheme, a missing host or port, a port outside 1..65535, a user or
// password inside the address, a path, query or fragment, or blanks and control characters.
std::optional<ProxyServer> ParseProxyServer(std::string_view url);
// The address back as ParseProxyServer reads it: `scheme://host:port`, IPv6 hosts in brackets.
std::string ComposeProxyServer(const ProxyServer& server);

// A proxy address that may carry `user[:password]@` before the host, as the command line takes
// it; user and password are percent-decoded (UTF-8). Nothing where ParseProxyServer would refuse
// the address without them, or for a broken percent sequence or an empty user.
struct ProxyAddressWithLogin {
    ProxyServer server;
    std::string user;      // empty: none
    std::string password;  // empty: none
};
std::optional<ProxyAddressWithLogin> ParseProxyAddressWithLogin(std::string_view url);
