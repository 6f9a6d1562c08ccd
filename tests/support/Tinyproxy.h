#pragma once
// A tinyproxy of the test's own on a free loopback port: its configuration and log in a
// temporary folder, optionally asking for a user and password (Basic), started in the foreground
// and stopped (SIGTERM, then reaped) when the object goes. Used from one test thread. When the
// binary is missing or can't run, Usable() is false and Why() says why, so that the test can
// skip with the reason.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/TempHome.h"

class Tinyproxy {
public:
    struct Options {
        std::string user;  // with password: Basic authentication required
        std::string password;
    };

    Tinyproxy();
    explicit Tinyproxy(const Options& options);
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    bool Usable() const { return pid_ > 0; }
    const std::string& Why() const { return why_; }
    uint16_t Port() const { return port_; }
    std::string Url() const;  // http://127.0.0.1:<port>
    // The proxy's log so far: "Request (file descriptor N): CONNECT host:port ..." per request.
    std::string Log() const;
    // How many requests the log shows whose line holds `needle`.
    int RequestsMatching(const std::string& needle) const;

private:
    TempDir folder_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string why_;
};

// A loopback port nothing listens on now (bound, then released).
uint16_t FreeLoopbackPort();
