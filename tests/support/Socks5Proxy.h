#pragma once
// A small SOCKS5 proxy for tests, in the test's own process: CONNECT only (IPv4, IPv6 and names,
// as socks5h sends them), with an optional user and password (RFC 1929), on a free loopback
// port. Each connection is served by a thread of its own that relays bytes both ways until one
// side closes. It logs every CONNECT it is asked for and every login it refuses. Started by the
// constructor, stopped (every connection closed and every thread joined) by the destructor;
// the accessors may be called from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

class Socks5Proxy {
public:
    struct Options {
        std::string user;  // with password: login required, method 2
        std::string password;
    };

    Socks5Proxy();
    explicit Socks5Proxy(Options options);
    ~Socks5Proxy();
    Socks5Proxy(const Socks5Proxy&) = delete;
    Socks5Proxy& operator=(const Socks5Proxy&) = delete;

    uint16_t Port() const { return port_; }
    // One line per event: "CONNECT host:port" for a tunnel made, "REFUSED user" for a bad login.
    std::vector<std::string> Log() const;
    int Connects() const;

private:
    void AcceptLoop();
    void Serve(int client);
    void Note(std::string line);

    Options options_;
    UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> log_;          // guarded by mutex_
    std::vector<int> open_;                 // guarded by mutex_: sockets to shut down at the end
    std::vector<std::thread> connections_;  // guarded by mutex_
    std::thread acceptor_;
};
