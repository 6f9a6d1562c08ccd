#include "support/Socks5Proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kIoLimitMs = 5000;

bool ReadExact(int fd, void* buffer, size_t size) {
    auto* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, kIoLimitMs) <= 0) {
            return false;
        }
        const ssize_t got = recv(fd, at, size, 0);
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* buffer, size_t size) {
    const auto* at = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t sent = send(fd, at, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

std::string ReadCounted(int fd) {
    uint8_t length = 0;
    std::string text;
    if (!ReadExact(fd, &length, 1)) {
        return text;
    }
    text.resize(length);
    if (length > 0 && !ReadExact(fd, text.data(), length)) {
        text.clear();
    }
    return text;
}

int ConnectTo(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd >= 0 && connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Copies bytes both ways until either side closes or fails.
void Relay(int a, int b) {
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0 || !WriteAll(i == 0 ? b : a, buffer, static_cast<size_t>(got))) {
                return;
            }
        }
    }
}

}  // namespace

Socks5Proxy::Socks5Proxy() : Socks5Proxy(Options{}) {}

Socks5Proxy::Socks5Proxy(Options options) : options_(std::move(options)) {
    listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ ||
        bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.Get(), 64) != 0 ||
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("Socks5Proxy: can't listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

Socks5Proxy::~Socks5Proxy() {
    stopping_.store(true);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        for (const int fd : open_) {
            shutdown(fd, SHUT_RDWR);
        }
        connections.swap(connections_);
    }
    for (std::thread& thread : connections) {
        thread.join();
    }
}

std::vector<std::string> Socks5Proxy::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int Socks5Proxy::Connects() const {
    const std::vector<std::string> log = Log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("CONNECT ", 0) == 0;
    }));
}

void Socks5Proxy::Note(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
}

void Socks5Proxy::AcceptLoop() {
    while (!stopping_.load()) {
        pollfd wait{listener_.Get(), POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) {
            continue;
        }
        const int client = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        open_.push_back(client);
        connections_.emplace_back([this, client] { Serve(client); });
    }
}

void Socks5Proxy::Serve(int clientFd) {
    UniqueFd client(clientFd);
    UniqueFd upstream;
    const auto forget = [&] {
        std::lock_guard lock(mutex_);
        std::erase(open_, client.Get());
        if (upstream) {
            std::erase(open_, upstream.Get());
        }
    };
    const bool wantLogin = !options_.user.empty();
    uint8_t head[2];
    std::vector<uint8_t> methods;
    if (ReadExact(client.Get(), head, 2) && head[0] == 5) {
        methods.resize(head[1]);
        if (!methods.empty() && !ReadExact(client.Get(), methods.data(), methods.size())) {
            methods.clear();
        }
    }
    const uint8_t method = wantLogin ? 2 : 0;
    if (std::find(methods.begin(), methods.end(), method) == methods.end()) {
        const uint8_t none[2] = {5, 0xff};
        WriteAll(client.Get(), none, 2);
        Note("REFUSED no acceptable method");
        return forget();
    }
    const uint8_t chosen[2] = {5, method};
    if (!WriteAll(client.Get(), chosen, 2)) {
        return forget();
    }
    if (wantLogin) {
        uint8_t version = 0;
        if (!ReadExact(client.Get(), &version, 1) || version != 1) {
            return forget();
        }
        const std::string user = ReadCounted(client.Get());
        const std::string password = ReadCounted(client.Get());
        const bool good = user == options_.user && password == options_.password;
        const uint8_t answer[2] = {1, static_cast<uint8_t>(good ? 0 : 1)};
        WriteAll(client.Get(), answer, 2);
        if (!good) {
            Note("REFUSED " + user);
            return forget();
        }
    }
    uint8_t request[4];
    if (!ReadExact(client.Get(), request, 4) || request[0] != 5 || request[1] != 1) {
        return forget();
    }
    std::string host;
    if (request[3] == 1) {
        in_addr address{};
        char text[INET_ADDRSTRLEN] = {};
        if (!ReadExact(client.Get(), &address, 4)) {
            return forget();
        }
        host = inet_ntop(AF_INET, &address, text, sizeof text);
    } else if (request[3] == 4) {
        in6_addr address{};
        char text[INET6_ADDRSTRLEN] = {};
        if (!ReadExact(client.Get(), &address, 16)) {
            return forget();
        }
        host = inet_ntop(AF_INET6, &address, text, sizeof text);
    } else if (request[3] == 3) {
        host = ReadCounted(client.Get());
    }
    uint8_t portBytes[2];
    if (host.empty() || !ReadExact(client.Get(), portBytes, 2)) {
        return forget();
    }
    const auto port = static_cast<uint16_t>(portBytes[0] << 8 | portBytes[1]);
    {
        std::lock_guard lock(mutex_);
        upstream.Reset(stopping_.load() ? -1 : ConnectTo(host, port));
        if (upstream) {
            open_.push_back(upstream.Get());
        }
    }
    // Bound address 0.0.0.0:0: libcurl does not look at it.
    const uint8_t reply[10] = {5, static_cast<uint8_t>(upstream ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    if (!WriteAll(client.Get(), reply, sizeof reply) || !upstream) {
        return forget();
    }
    Note("CONNECT " + host + ":" + std::to_string(port));
    Relay(client.Get(), upstream.Get());
    forget();
}
