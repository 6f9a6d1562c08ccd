#pragma once
// The proxy settings as the settings store keeps them, under the program's settings key:
// "ProxyMode" (DWORD: 0 none, 1 the environment, 2 manual; anything else reads as 1),
// "ProxyServer" (scheme://host:port, no credentials), "ProxyUser" and "ProxyPassword" (text; the
// password is kept as the sign-in token is). What the settings dialog shows and changes through
// CVelkDownloaderApp, and what the command line puts in place for one run. Stateless; any thread.
#include <optional>
#include <string>

#include "core/ProxyServer.h"
#include "engine/CurlProxy.h"
#include "platform/Registry.h"

struct ProxySettings {
    ProxyMode mode = ProxyMode::Environment;
    std::string server;  // Manual: as ParseProxyServer reads it; kept as given otherwise
    std::u16string user;
    std::u16string password;
    bool operator==(const ProxySettings&) const = default;
};

// The stored settings. A manual mode whose server does not read (ParseProxyServer) is the
// environment's: a broken value must not cut the program off, nor send it somewhere unmeant.
// No key: the defaults.
ProxySettings ReadProxySettings(const RegistryKey* key);
// Stores all four values. False when a manual server does not read or a write failed.
bool WriteProxySettings(RegistryKey& key, const ProxySettings& settings);
// Whether the settings can be put in force: a manual mode needs a server that reads.
bool ProxySettingsUsable(const ProxySettings& settings);
// What the connections follow; the server composed back into its one written form.
CurlProxyChoice ToCurlProxy(const ProxySettings& settings);
