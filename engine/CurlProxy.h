#pragma once
// The process-wide proxy choice that every libcurl handle of the program follows, and the
// reading of a failed transfer as the proxy's fault. The choice is set by the front end at
// start-up, by the settings dialog or by the command line, from any thread; each handle takes it
// when its shared settings are applied (engine/Curl.h), so a change reaches new transfers, not
// one under way. The last proxy failure is kept here too, so that a front end can tell "the
// proxy is wrong" from "the network is gone". Guarded by a mutex; any thread.
#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/ProxyServer.h"

struct CurlProxyChoice {
    ProxyMode mode = ProxyMode::Environment;
    std::string server;    // Manual: scheme://host:port (ComposeProxyServer), never credentials
    std::string user;      // Manual: UTF-8; empty for none
    std::string password;  // Manual: UTF-8; never logged
};

void SetCurlProxy(CurlProxyChoice choice);
CurlProxyChoice CurrentCurlProxy();

// Sets the proxy options of `handle` from the current choice, every one of them, so a handle
// reused without curl_easy_reset follows a changed choice too. Manual ignores the environment's
// no_proxy: a proxy chosen in the settings carries every connection, the local ones included.
void ApplyCurlProxy(CURL* handle);

// The proxy that the current choice sends `url` (scheme://...) through, as log lines and messages
// name it: "http://host:port" with no credentials; empty for none. In Environment mode it is the
// variable libcurl reads for the scheme, its login removed whatever characters it holds, or
// nothing when no_proxy exempts the URL's host.
std::string ProxyNameFor(const std::string& url);

// `text` (a libcurl message, say) with the login of every proxy the environment names, and of the
// manual one, replaced by "<redacted>": a whole address quoted in the text loses its login, and
// for an address whose login libcurl misreads (ProxyLoginMisread) every word that could be a
// piece of that login goes too.
std::string HideProxyLogins(std::string text);

// When a transfer of `handle` to `url` ended in `code` because of its proxy (a name that does not
// resolve, nothing listening, a refusal of the tunnel or of the credentials), a line saying so
// that names the proxy; nothing when the proxy is not to blame or none was used.
std::optional<std::string> ProxyFailureText(CURL* handle, CURLcode code, const std::string& url);

// The last proxy failure seen by any transfer, until a transfer through the proxy succeeds.
struct ProxyFailure {
    std::string text;
    std::chrono::steady_clock::time_point when;
};
void NoteProxyFailure(const std::string& text);
void ClearProxyFailure();
std::optional<ProxyFailure> LastProxyFailure();
