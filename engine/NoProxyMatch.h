#pragma once
// Whether the environment's no_proxy list sends a host straight to its server, read as libcurl
// reads it, so that a failure through the environment's proxy can be laid at the proxy's door
// only when libcurl really went through it. Pure text functions; any thread.
#include <string>
#include <string_view>

// The host of `url` (scheme://host[:port][/...]), an IPv6 address without its brackets; empty
// when there is none.
std::string HostOfUrl(std::string_view url);

// Whether `noProxy` (no_proxy's value: names and addresses separated by commas or blanks) exempts
// `host`: "*" as the whole value exempts every host; a name exempts itself and its subdomains (a
// leading '.' is ignored), in any letter case; an address exempts itself, or with "/bits" its
// network.
bool NoProxyExempts(std::string_view host, std::string_view noProxy);
