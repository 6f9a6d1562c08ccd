#include "core/ProxyServer.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 3> kSchemes = {"http", "https", "socks5h"};

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool IsIpv6Character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

std::optional<uint16_t> ReadPort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = Lower(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Splits "scheme://rest" with a known scheme; the scheme comes back in lower case.
std::optional<std::pair<std::string, std::string_view>> SplitScheme(std::string_view url) {
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        scheme += Lower(c);
    }
    for (const std::string_view known : kSchemes) {
        if (scheme == known) {
            return std::make_pair(scheme, url.substr(colon + 3));
        }
    }
    return std::nullopt;
}

// host:port[/] after the scheme, with no user part.
std::optional<ProxyServer> ParseHostPort(std::string scheme, std::string_view rest) {
    for (const char c : rest) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    if (rest.find_first_of("/?#@") != std::string_view::npos) {
        return std::nullopt;
    }
    ProxyServer server;
    server.scheme = std::move(scheme);
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        const std::string_view host = rest.substr(1, close - 1);
        if (host.find(':') == std::string_view::npos) {
            return std::nullopt;
        }
        for (const char c : host) {
            if (!IsIpv6Character(c)) {
                return std::nullopt;
            }
        }
        server.host = host;
        portText = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view host = rest.substr(0, colon);
        for (const char c : host) {
            if (!IsHostCharacter(c)) {
                return std::nullopt;
            }
        }
        server.host = host;
        portText = rest.substr(colon + 1);
    }
    if (server.host.empty()) {
        return std::nullopt;
    }
    const std::optional<uint16_t> port = ReadPort(portText);
    if (!port) {
        return std::nullopt;
    }
    server.port = *port;
    return server;
}

// Where the part after the scheme starts: after "scheme://" when the address begins with a
// scheme's name (a letter, then letters, digits, '+', '-' or '.'), else at the start, as in an
// environment variable written without one. A "://" after a ':' or '@' is inside a login.
size_t AfterScheme(std::string_view address) {
    const size_t separator = address.find("://");
    if (separator == std::string_view::npos || separator == 0) {
        return 0;
    }
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(address.front())) {
        return 0;
    }
    for (const char c : address.substr(0, separator)) {
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return separator + 3;
}

}  // namespace

std::string_view ProxyLoginOf(std::string_view address) {
    const size_t start = AfterScheme(address);
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos || at < start) {
        return {};
    }
    return address.substr(start, at - start);
}

std::string ProxyAddressWithoutLogin(std::string_view address) {
    const size_t start = AfterScheme(address);
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos || at < start) {
        return std::string(address);
    }
    return std::string(address.substr(0, start)) + std::string(address.substr(at + 1));
}

bool ProxyLoginMisread(std::string_view address) {
    const std::string_view login = ProxyLoginOf(address);
    return login.find_first_of("/?#@") != std::string_view::npos;
}

ProxyMode ProxyModeFromNumber(std::optional<uint32_t> stored) {
    if (stored && *stored <= static_cast<uint32_t>(ProxyMode::Manual)) {
        return static_cast<ProxyMode>(*stored);
    }
    return ProxyMode::Environment;
}

std::optional<ProxyServer> ParseProxyServer(std::string_view url) {
    auto split = SplitScheme(url);
    if (!split) {
        return std::nullopt;
    }
    return ParseHostPort(std::move(split->first), split->second);
}

std::string ComposeProxyServer(const ProxyServer& server) {
    const bool ipv6 = server.host.find(':') != std::string::npos;
    return server.scheme + "://" + (ipv6 ? "[" + server.host + "]" : server.host) + ":" +
           std::to_string(server.port);
}

std::optional<ProxyAddressWithLogin> ParseProxyAddressWithLogin(std::string_view url) {
    auto split = SplitScheme(url);
    if (!split) {
        return std::nullopt;
    }
    std::string_view rest = split->second;
    ProxyAddressWithLogin result;
    // The last '@' ends the user part: a password may hold one unencoded, a host never does.
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view login = rest.substr(0, at);
        const size_t colon = login.find(':');
        const std::optional<std::string> user = PercentDecode(login.substr(0, colon));
        std::optional<std::string> password = std::string();
        if (colon != std::string_view::npos) {
            password = PercentDecode(login.substr(colon + 1));
        }
        if (!user || user->empty() || !password) {
            return std::nullopt;
        }
        result.user = *user;
        result.password = *password;
        rest = rest.substr(at + 1);
    }
    std::optional<ProxyServer> server = ParseHostPort(std::move(split->first), rest);
    if (!server) {
        return std::nullopt;
    }
    result.server = std::move(*server);
    return result;
}
