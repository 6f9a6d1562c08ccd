#include "engine/CurlProxy.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/NoProxyMatch.h"

namespace {

// What stands in a text where a proxy's login was.
constexpr std::string_view kHiddenLogin = "<redacted>";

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

// The variable libcurl reads for a URL's scheme, as written (its login included): lower-case
// http_proxy only (a CGI program's HTTP_PROXY comes from a request header), either case for the
// others, all_proxy last; empty when libcurl goes straight to the server, for want of a proxy or
// because no_proxy (then NO_PROXY) exempts the URL's host.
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
    const char* noProxy = std::getenv("no_proxy");
    if (noProxy == nullptr) {
        noProxy = std::getenv("NO_PROXY");
    }
    if (!value.empty() && noProxy != nullptr && NoProxyExempts(HostOfUrl(url), noProxy)) {
        return {};
    }
    return value;
}

// Every proxy address the environment holds, for hiding their logins in texts.
std::vector<std::string> EnvironmentProxies() {
    std::vector<std::string> found;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (std::string value = Getenv(name); !value.empty()) {
            found.push_back(std::move(value));
        }
    }
    return found;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) {
        return;
    }
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// Every word of `text` (blanks separate them; quotes and punctuation around one are not part of
// it) that is a piece of `login`, replaced. A reader that misreads a login takes a piece of it for
// the proxy's host and names that piece in its messages ("Could not resolve proxy: cret"); any
// word that could be such a piece goes.
void HideLoginPieces(std::string& text, std::string_view login) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto isLead = [](char c) { return c == '\'' || c == '"' || c == '('; };
    const auto isTrail = [](char c) {
        return c == '\'' || c == '"' || c == ')' || c == ':' || c == ',' || c == '.';
    };
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        if (isBlank(text[at])) {
            out += text[at++];
            continue;
        }
        size_t end = at;
        while (end < text.size() && !isBlank(text[end])) {
            ++end;
        }
        size_t first = at;
        size_t last = end;
        while (first < last && isLead(text[first])) {
            ++first;
        }
        while (last > first && isTrail(text[last - 1])) {
            --last;
        }
        const std::string_view word = std::string_view(text).substr(first, last - first);
        out.append(text, at, first - at);
        if (!word.empty() && login.find(word) != std::string_view::npos) {
            out += kHiddenLogin;
        } else {
            out += word;
        }
        out.append(text, last, end - last);
        at = end;
    }
    text = std::move(out);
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
    return ProxyAddressWithoutLogin(EnvironmentProxyFor(url));
}

std::string HideProxyLogins(std::string text) {
    const CurlProxyChoice choice = CurrentCurlProxy();
    for (const std::string& address : EnvironmentProxies()) {
        const std::string_view login = ProxyLoginOf(address);
        if (login.empty()) {
            continue;
        }
        // The whole address first, so that a message quoting it still names the proxy.
        ReplaceAll(text, address, ProxyAddressWithoutLogin(address));
        const bool misread = ProxyLoginMisread(address);
        // A user name alone is no secret, and replacing a short one everywhere would garble
        // the text.
        if (misread || login.find(':') != std::string_view::npos) {
            ReplaceAll(text, login, kHiddenLogin);
        }
        if (misread) {
            HideLoginPieces(text, login);
        }
    }
    if (choice.mode == ProxyMode::Manual && !choice.password.empty()) {
        ReplaceAll(text, choice.user + ":" + choice.password, kHiddenLogin);
    }
    return text;
}

std::optional<std::string> ProxyFailureText(CURL* handle, CURLcode code, const std::string& url) {
    if (code == CURLE_OK) {
        return std::nullopt;
    }
    const ProxyMode mode = CurrentCurlProxy().mode;
    const std::string address =
        mode == ProxyMode::Environment ? EnvironmentProxyFor(url) : ProxyNameFor(url);
    if (address.empty()) {
        return std::nullopt;
    }
    const std::string proxy = ProxyAddressWithoutLogin(address);
    long connectCode = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    std::string why;
    if (ProxyLoginMisread(address)) {
        // libcurl took a piece of the login for the host: whatever failed, that is why.
        why =
            "its user or password holds a '/', '?', '#' or '@' that is not percent-encoded "
            "(%2F, %3F, %23, %40), so its address is misread";
    } else if (code == CURLE_COULDNT_RESOLVE_PROXY) {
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
    } else if (code == CURLE_COULDNT_CONNECT) {
        // With a proxy the program only ever connects to the proxy itself; the environment's
        // proxy is here only when no_proxy does not exempt the server.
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
