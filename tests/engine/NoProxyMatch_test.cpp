#include "engine/NoProxyMatch.h"

#include <gtest/gtest.h>

namespace {

TEST(NoProxyMatch, TheHostOfAUrl) {
    EXPECT_EQ(HostOfUrl("https://store.example:8443/en/x?y#z"), "store.example");
    EXPECT_EQ(HostOfUrl("http://127.0.0.1/"), "127.0.0.1");
    EXPECT_EQ(HostOfUrl("https://[::1]:443/x"), "::1");
    EXPECT_EQ(HostOfUrl("http://user:pw@host:80/"), "host");
    EXPECT_EQ(HostOfUrl("https://"), "");
}

// The list read as libcurl reads it: which hosts go straight to their server.
TEST(NoProxyMatch, WhichHostsTheListExempts) {
    struct Case {
        const char* host;
        const char* noProxy;
        bool exempt;
    };
    const Case cases[] = {
        {"store.example", "", false},
        {"store.example", "*", true},
        {"127.0.0.1", "*", true},
        {"store.example", "store.example", true},
        {"STORE.Example", "store.example", true},
        {"cdn.store.example", "store.example", true},
        {"cdn.store.example", ".store.example", true},
        {"store.example", ".store.example", true},
        {"notstore.example", "store.example", false},
        {"store.example.org", "store.example", false},
        {"store.example", "other.example, store.example", true},
        {"store.example", "other.example store.example", true},
        {"store.example", "other.example,,*", false},  // "*" counts only as the whole list
        {"127.0.0.1", "localhost,127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "127.0.0.0/8", true},
        {"10.1.2.3", "10.0.0.0/16", false},
        {"10.0.2.3", "10.0.0.0/16", true},
        {"127.0.0.1", "127.0.0.1/33", false},
        {"::1", "::1", true},
        {"::1", "[::1]", false},  // libcurl reads no brackets there
        {"fd00::5", "fd00::/8", true},
        {"fe80::5", "fd00::/8", false},
        {"127.0.0.1", "localhost", false},
        {"", "*", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NoProxyExempts(c.host, c.noProxy), c.exempt)
            << c.host << " with no_proxy=" << c.noProxy;
    }
}

}  // namespace
