#include "engine/CurlProxy.h"

#include <cstdlib>
#include <mutex>

namespace {

struct ProxyState {
    std::mutex mutex;
    CurlProxyChoice choice;
    std::optional<ProxyFailure> failure;
};

ProxyState& State() {
    static ProxyState state;
    return state;
}

const char* NullIfEmpty(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

std::string Getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// scheme://[user[:password]@]host... without its user part: environment variables may carry
// credentials, and these names go to the log.
std::string WithoutLogin(std::string url) {
    const size_t start = url.find("://");
    const size_t hostStart = start == std::string::npos ? 0 : start + 3;
    const size_t end = url.find_first_of("/?#", hostStart);
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at != std::string::npos && at >= hostStart) {
        url.erase(hostStart, at + 1 - hostStart);
    }
    return url;
}

// The variable libcurl reads for a URL's scheme: lower-case http_proxy only (a CGI program's
// HTTP_PROXY comes from a request header), either case for the others, all_proxy last. The
// no_proxy list is not looked at: a name here is for a failure already seen.
std::string EnvironmentProxyFor(const std::string& url) {
    const bool https = url.rfind("https:", 0) == 0;
    std::string value = https ? Getenv("https_proxy") : Getenv("http_proxy");
    if (value.empty() && https) {
        value = Getenv("HTTPS_PROXY");
    }
    if (value.empty()) {
        value = Getenv("all_proxy");
    }
    if (value.empty()) {
        value = Getenv("ALL_PROXY");
    }
    return WithoutLogin(value);
}

std::string SocksErrorText(long error) {
    switch (error) {
        case CURLPX_NO_AUTH:
            return "it asks for a user and password";
        case CURLPX_USER_REJECTED:
        case CURLPX_REQUEST_FAILED:
            return "it refused the user and password or the connection";
        case CURLPX_RESOLVE_HOST:
            return "it could not find the server's name";
        case CURLPX_REPLY_CONNECTION_REFUSED:
        case CURLPX_REPLY_HOST_UNREACHABLE:
        case CURLPX_REPLY_NETWORK_UNREACHABLE:
            return "it could not reach the server";
        case CURLPX_REPLY_NOT_ALLOWED:
            return "it does not allow the connection";
        default:
            return "error " + std::to_string(error);
    }
}

}  // namespace

void SetCurlProxy(CurlProxyChoice choice) {
    ProxyState& state = State();
    std::lock_guard lock(state.mutex);
    state.choice = std::move(choice);
    state.failure.reset();
}

CurlProxyChoice CurrentCurlProxy() {
    ProxyState& state = State();
    std::lock_guard lock(state.mutex);
    return state.choice;
}

void ApplyCurlProxy(CURL* handle) {
    const CurlProxyChoice choice = CurrentCurlProxy();
    switch (choice.mode) {
        case ProxyMode::None:
            // An empty name is libcurl's "no proxy, whatever the environment says".
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
            curl_easy_setopt(handle, CURLOPT_NOPROXY, nullptr);
            break;
        case ProxyMode::Environment:
            curl_easy_setopt(handle, CURLOPT_PROXY, nullptr);
            curl_easy_setopt(handle, CURLOPT_NOPROXY, nullptr);
            break;
        case ProxyMode::Manual:
            curl_easy_setopt(handle, CURLOPT_PROXY, choice.server.c_str());
            curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
            break;
    }
    const bool manual = choice.mode == ProxyMode::Manual;
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, manual ? NullIfEmpty(choice.user) : nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD,
                     manual ? NullIfEmpty(choice.password) : nullptr);
    // The proxy's answer to CONNECT ("200 Connection established" and its blank line) is not
    // the server's: a header reader that saw it would take the tunnel's end of headers for the
    // answer's and look for the content length before the server said a word.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // An https:// proxy's certificate is checked as a server's is (the extra CA: engine/Curl.cpp).
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
}

std::string ProxyNameFor(const std::string& url) {
    const CurlProxyChoice choice = CurrentCurlProxy();
    switch (choice.mode) {
        case ProxyMode::None:
            return {};
        case ProxyMode::Manual:
            return choice.server;
        case ProxyMode::Environment:
            break;
    }
    return EnvironmentProxyFor(url);
}

std::optional<std::string> ProxyFailureText(CURL* handle, CURLcode code, const std::string& url) {
    const std::string proxy = ProxyNameFor(url);
    if (proxy.empty()) {
        return std::nullopt;
    }
    long connectCode = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    std::string why;
    if (code == CURLE_COULDNT_RESOLVE_PROXY) {
        why = "its name does not resolve";
    } else if (code == CURLE_PROXY) {
        long error = 0;
        curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &error);
        why = SocksErrorText(error);
    } else if (connectCode == 407 || connectCode == 401) {
        // 407 is the standard answer; some proxies answer a tunnel's wrong login with 401.
        why = "it refused the user and password (HTTP " + std::to_string(connectCode) + ")";
    } else if (connectCode >= 300) {
        why = "it refused the connection (HTTP " + std::to_string(connectCode) + ")";
    } else if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
                code == CURLE_SSL_CERTPROBLEM) &&
               connectCode == 0 && proxy.rfind("https:", 0) == 0) {
        // No tunnel was answered yet: the TLS that failed is the one to the proxy itself.
        why = "its certificate can't be verified or its TLS handshake failed";
    } else if (code == CURLE_COULDNT_CONNECT && CurrentCurlProxy().mode == ProxyMode::Manual) {
        // With a proxy the program only ever connects to the proxy itself.
        why = "nothing answers there";
    } else {
        return std::nullopt;
    }
    return "The proxy " + proxy + " can't be used: " + why;
}

void NoteProxyFailure(const std::string& text) {
    ProxyState& state = State();
    std::lock_guard lock(state.mutex);
    state.failure = ProxyFailure{text, std::chrono::steady_clock::now()};
}

void ClearProxyFailure() {
    ProxyState& state = State();
    std::lock_guard lock(state.mutex);
    state.failure.reset();
}

std::optional<ProxyFailure> LastProxyFailure() {
    ProxyState& state = State();
    std::lock_guard lock(state.mutex);
    return state.failure;
}
