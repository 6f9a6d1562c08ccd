#pragma once
// An https:// proxy for tests: tests/support/tls_front.py put before a plain proxy on loopback,
// with the test store's server certificate (made for 127.0.0.1 by the store's CA), so that only
// a client trusting that CA for the proxy gets through. Runs as a child process from the
// constructor until the destructor closes its standard input and reaps it. Test thread only.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

class TlsFront {
public:
    // `caFile`: the store's CA file; its folder holds server.pem and server.key. Throws
    // std::runtime_error when the front does not start.
    TlsFront(const std::string& caFile, uint16_t targetPort);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    UniqueFd input_;  // the child's standard input: closing it ends the child
    uint16_t port_ = 0;
};
