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

// A proxy address as it may be written in the environment (http_proxy=...) or anywhere else, with
// its login taken out for a log line or a message: `scheme://` (when there is one) and what
// follows the login. The login is everything up to the last '@': a host never holds one, while a
// password may hold any character, '/', '?', '#' and '@' included, so a reading that ends the
// login at the first '/' would leave part of it in the text.
std::string ProxyAddressWithoutLogin(std::string_view address);
// The login part of `address` (`user[:password]`, as written) by the same reading; empty for
// none.
std::string_view ProxyLoginOf(std::string_view address);
// Whether a reader that ends the host part at the first '/', '?' or '#' (as libcurl does) takes a
// different login and host from `address` than the last '@' gives: a login that holds one of
// those characters, or a second '@', without percent-encoding. Such a reader then takes a piece
// of the login for the host, and may print it as the host's name.
bool ProxyLoginMisread(std::string_view address);
