#include "core/ProxyServer.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyServer, ReadsOnlySchemeHostAndPort) {
    struct Case {
        const char* url;
        std::optional<ProxyServer> expected;
    };
    const Case cases[] = {
        {"http://proxy.example:3128", ProxyServer{"http", "proxy.example", 3128}},
        {"HTTPS://Proxy.Example:443/", ProxyServer{"https", "Proxy.Example", 443}},
        {"socks5h://10.0.0.1:1080", ProxyServer{"socks5h", "10.0.0.1", 1080}},
        {"http://[::1]:8080", ProxyServer{"http", "::1", 8080}},
        {"http://proxy:1", ProxyServer{"http", "proxy", 1}},
        {"http://proxy:65535", ProxyServer{"http", "proxy", 65535}},
        {"http://proxy:65536", std::nullopt},
        {"http://proxy:0", std::nullopt},
        {"http://proxy:", std::nullopt},
        {"http://proxy", std::nullopt},
        {"http://:3128", std::nullopt},
        {"http://[]:3128", std::nullopt},
        {"http://[::1]3128", std::nullopt},
        {"http://proxy:31a8", std::nullopt},
        {"http://proxy:003128", std::nullopt},
        {"socks5://proxy:1080", std::nullopt},
        {"socks4://proxy:1080", std::nullopt},
        {"ftp://proxy:21", std::nullopt},
        {"proxy:3128", std::nullopt},
        {"http://user:pw@proxy:3128", std::nullopt},
        {"http://user@proxy:3128", std::nullopt},
        {"http://proxy:3128/path", std::nullopt},
        {"http://proxy:3128?x", std::nullopt},
        {"http://proxy:3128#x", std::nullopt},
        {"http://pro xy:3128", std::nullopt},
        {"http://proxy:3128\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProxyServer(c.url), c.expected) << c.url;
        if (c.expected) {
            // What is composed reads back the same.
            EXPECT_EQ(ParseProxyServer(ComposeProxyServer(*c.expected)), c.expected) << c.url;
        }
    }
    EXPECT_EQ(ComposeProxyServer({"http", "::1", 8080}), "http://[::1]:8080");
    EXPECT_EQ(ComposeProxyServer({"socks5h", "p", 1080}), "socks5h://p:1080");
}

TEST(ProxyServer, CommandLineAddressesMayCarryAPercentEncodedLogin) {
    struct Case {
        const char* url;
        bool reads;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://proxy:3128", true, "", ""},
        {"http://ann@proxy:3128", true, "ann", ""},
        {"http://ann:s3cret@proxy:3128", true, "ann", "s3cret"},
        {"socks5h://a%40b:p%3Aw%25@proxy:1080", true, "a@b", "p:w%"},
        // An unencoded '@' in the password: the last one ends the login.
        {"http://ann:p@ss@proxy:3128", true, "ann", "p@ss"},
        {"http://ann:pw@proxy:3128/x", false, "", ""},
        {"http://:pw@proxy:3128", false, "", ""},
        {"http://ann:p%zzw@proxy:3128", false, "", ""},
        {"http://ann:pw%4@proxy:3128", false, "", ""},
        {"ftp://ann:pw@proxy:21", false, "", ""},
        {"http://ann:pw@proxy", false, "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<ProxyAddressWithLogin> read = ParseProxyAddressWithLogin(c.url);
        ASSERT_EQ(read.has_value(), c.reads) << c.url;
        if (read) {
            EXPECT_EQ(read->user, c.user) << c.url;
            EXPECT_EQ(read->password, c.password) << c.url;
        }
    }
}

// Addresses as the environment may hold them, logins with every awkward character: what a log
// line may show of each keeps the scheme and the host and nothing of the login; whether a reader
// that ends the host at the first '/', '?' or '#' takes a piece of the login for the host.
TEST(ProxyServer, ALoginIsTakenOutWhateverItsCharacters) {
    struct Case {
        const char* address;
        const char* shown;
        const char* login;
        bool misread;
    };
    const Case cases[] = {
        {"http://proxy:3128", "http://proxy:3128", "", false},
        {"http://proxy:3128/", "http://proxy:3128/", "", false},
        {"http://ann:pw@proxy:3128", "http://proxy:3128", "ann:pw", false},
        {"http://ann:p%2Fw@proxy:3128/", "http://proxy:3128/", "ann:p%2Fw", false},
        {"http://ann:pa/ss@proxy:3128", "http://proxy:3128", "ann:pa/ss", true},
        {"http://ann:pa?ss@proxy:3128", "http://proxy:3128", "ann:pa?ss", true},
        {"http://ann:pa#ss@proxy:3128", "http://proxy:3128", "ann:pa#ss", true},
        {"http://ann:pa@ss@proxy:3128", "http://proxy:3128", "ann:pa@ss", true},
        {"http://ann:a/b?c#d@e@proxy:3128/", "http://proxy:3128/", "ann:a/b?c#d@e", true},
        {"socks5h://ann:p://w@[::1]:1080", "socks5h://[::1]:1080", "ann:p://w", true},
        // Without a scheme, as environment variables often are: a "://" inside the login is not
        // taken for one.
        {"ann:pw@proxy:3128", "proxy:3128", "ann:pw", false},
        {"ann:p://w@proxy:3128", "proxy:3128", "ann:p://w", true},
        {"ann@proxy:3128", "proxy:3128", "ann", false},
        {"http://@proxy:3128", "http://proxy:3128", "", false},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProxyAddressWithoutLogin(c.address), c.shown) << c.address;
        EXPECT_EQ(ProxyLoginOf(c.address), c.login) << c.address;
        EXPECT_EQ(ProxyLoginMisread(c.address), c.misread) << c.address;
    }
}

TEST(ProxyServer, StoredModesOutsideTheKnownOnesAreTheEnvironment) {
    EXPECT_EQ(ProxyModeFromNumber(0u), ProxyMode::None);
    EXPECT_EQ(ProxyModeFromNumber(1u), ProxyMode::Environment);
    EXPECT_EQ(ProxyModeFromNumber(2u), ProxyMode::Manual);
    EXPECT_EQ(ProxyModeFromNumber(3u), ProxyMode::Environment);
    EXPECT_EQ(ProxyModeFromNumber(0xffffffffu), ProxyMode::Environment);
    EXPECT_EQ(ProxyModeFromNumber(std::nullopt), ProxyMode::Environment);
}

}  // namespace
