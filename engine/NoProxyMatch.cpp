#include "engine/NoProxyMatch.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// An address in network order: 4 bytes for IPv4, 16 for IPv6; `size` 0 when `text` is neither.
struct Address {
    std::array<unsigned char, 16> bytes{};
    size_t size = 0;
};

Address ReadAddress(std::string_view text) {
    Address address;
    const std::string zeroEnded(text);
    if (inet_pton(AF_INET, zeroEnded.c_str(), address.bytes.data()) == 1) {
        address.size = 4;
    } else if (inet_pton(AF_INET6, zeroEnded.c_str(), address.bytes.data()) == 1) {
        address.size = 16;
    }
    return address;
}

// Whether `entry` ("address" or "address/bits") takes in `host`, an address.
bool AddressMatches(const Address& host, std::string_view entry) {
    size_t bits = host.size * 8;
    if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) {
            return false;
        }
        bits = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                return false;
            }
            bits = bits * 10 + static_cast<size_t>(c - '0');
        }
        entry = entry.substr(0, slash);
    }
    const Address network = ReadAddress(entry);
    if (network.size != host.size || bits > host.size * 8) {
        return false;
    }
    for (size_t bit = 0; bit < bits; ++bit) {
        const unsigned mask = 0x80u >> (bit % 8);
        if ((network.bytes[bit / 8] & mask) != (host.bytes[bit / 8] & mask)) {
            return false;
        }
    }
    return true;
}

bool NameMatches(std::string_view host, std::string_view entry) {
    if (!entry.empty() && entry.front() == '.') {
        entry.remove_prefix(1);
    }
    if (entry.empty()) {
        return false;
    }
    if (SameIgnoringCase(host, entry)) {
        return true;
    }
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           SameIgnoringCase(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

std::string HostOfUrl(std::string_view url) {
    const size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string()
                                               : std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

bool NoProxyExempts(std::string_view host, std::string_view noProxy) {
    if (host.empty()) {
        return false;
    }
    if (noProxy == "*") {
        return true;
    }
    const Address hostAddress = ReadAddress(host);
    size_t at = 0;
    while (at < noProxy.size()) {
        const size_t end = noProxy.find_first_of(", \t", at);
        const std::string_view entry =
            noProxy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? noProxy.size() : end + 1;
        if (entry.empty()) {
            continue;
        }
        if (hostAddress.size != 0 ? AddressMatches(hostAddress, entry) : NameMatches(host, entry)) {
            return true;
        }
    }
    return false;
}
