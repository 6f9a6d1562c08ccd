// The proxy setting and --proxy / --no-proxy, end to end: velkdownloader-cli runs as its own
// process against the local test store, through a tinyproxy (HTTP: CONNECT for the API, the site
// and the HTTPS content server, plain forwarding for plain HTTP content) or through a SOCKS5
// proxy of the test's own, each on a loopback port of its own. The proxies' logs and the store's
// request log show which way each connection went; a wrong proxy ends the run with its name and
// never its password.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/CVelkDownloaderApp.h"
#include "core/TextUtil.h"
#include "platform/Registry.h"
#include "support/CliProcess.h"
#include "support/DemoRun.h"
#include "support/FileFixtures.h"
#include "support/Socks5Proxy.h"
#include "support/TempHome.h"
#include "support/TestStore.h"
#include "support/Tinyproxy.h"
#include "support/TlsFront.h"
#include "support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailed = 1;
// A wrong proxy ends the run within this (a correctness bound with room for a loaded machine;
// the time taken is printed as the measure).
constexpr std::chrono::seconds kWrongProxyBound{40};

// host:port of a store URL (scheme://host:port).
std::string HostPort(const std::string& url) {
    return url.substr(url.find("://") + 3);
}

std::string SmallGame(const std::string& name) {
    return R"({"name":")" + name + R"(","title":"Title of )" + name +
           R"(","owned":true,"files":[{"id":0,"path":")" + name +
           R"(/part0.bin","size":150000,"seed":")" + name +
           R"(/0","chunk_size":65536,"timestamp":"1714557700"}]})";
}

class ProxyTest : public ::testing::Test {
protected:
    ProxyTest() { store_.UseInEnvironment(); }

    fs::path Downloads() const { return home_.Root() / "downloads"; }
    fs::path LogFile() const { return home_.DataHome() / "VelkDownloader/output.log"; }
    // The program's log file (UTF-16LE after a byte-order mark) as UTF-8.
    std::string ProgramLog() const {
        std::error_code error;
        const std::string bytes = fs::exists(LogFile(), error) ? ReadFile(LogFile()) : "";
        std::u16string text;
        for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
            if (unit != u'\ufeff' && unit != u'\0') {
                text.push_back(unit);
            }
        }
        return WideToUtf8(text);
    }

    // A run downloading `game`, log echoed; `extra` goes before the URL.
    std::unique_ptr<CliProcess> Start(const std::string& game, std::vector<std::string> extra,
                                      std::vector<std::string> environment = {}) {
        CliProcess::Options options;
        options.program = VELK_CLI_PROGRAM;
        options.args = DemoDownloadArgs(Downloads(), {});
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        options.args.push_back("velkdownloader://" + game);
        options.logFolder = runs_.Path();
        options.environment = std::move(environment);
        return std::make_unique<CliProcess>(options);
    }

    void ExpectDownloaded(const std::string& game) const {
        EXPECT_EQ(ReadFile(Downloads() / game / "part0.bin"),
                  store_.ExpectedFileContent(game, 0, 0, 150000))
            << game;
    }

    // Distinct TCP connections the store saw on `server`.
    size_t StoreConnections(const std::string& server) const {
        std::set<int> connections;
        for (const StoreRequest& request : store_.Requests()) {
            if (request.server == server) {
                connections.insert(request.connection);
            }
        }
        return connections.size();
    }

    void StoreSettings(uint32_t mode, const std::string& server) const {
        auto key = RegistryKey::Create(Registry::Open(Registry::DefaultPath()),
                                       CVelkDownloaderApp::kSettingsKeyPath);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetDword(u"ProxyMode", mode));
        ASSERT_TRUE(key->SetString(u"ProxyServer", Utf8ToWide(server)));
    }

    TempHome home_;
    TempDir runs_;
    TestStore store_;
};

// Every connection of a run goes through the manual proxy, the environment's no_proxy naming the
// store notwithstanding: the API, the site check and the chunk indexes as CONNECT tunnels, the
// content from a plain HTTP server as forwarded GETs. The store saw no connection the proxy did
// not make: on each listener no more connections than the proxy's requests to it.
TEST_F(ProxyTest, AManualHttpProxyCarriesEveryConnection) {
    const Tinyproxy proxy;
    if (!proxy.Usable()) {
        GTEST_SKIP() << proxy.Why();
    }
    const std::string game = "proxy-http";
    store_.AddGame(SmallGame(game));
    store_.SetFault(R"({"server":"api","path":"/en/downloader/fileLink/)" + game +
                    R"(/installer/0","fail_next":-1,"body":"<file><cdn_link>)" +
                    store_.CdnHttpUrl() + "/secure/" + game + "/" + game +
                    R"(/part0.bin</cdn_link></file>"})");
    const std::string dead = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    auto run = Start(game, {"--verbose", "--proxy", proxy.Url()},
                     {"https_proxy=" + dead, "http_proxy=" + dead, "no_proxy=127.0.0.1,localhost",
                      "NO_PROXY=127.0.0.1,localhost"});
    ASSERT_EQ(run->Wait(), 0) << run->Out() << run->Err() << proxy.Log();
    ExpectDownloaded(game);

    const struct {
        const char* server;
        std::string request;
    } listeners[] = {
        {"api", "CONNECT " + HostPort(store_.ApiUrl())},
        {"site", "CONNECT " + HostPort(store_.SiteUrl())},
        {"cdn", "CONNECT " + HostPort(store_.CdnUrl())},
        {"cdn_http", "GET " + store_.CdnHttpUrl() + "/secure/" + game},
    };
    for (const auto& listener : listeners) {
        const int viaProxy = proxy.RequestsMatching(listener.request);
        EXPECT_GT(viaProxy, 0) << listener.request << "\n" << proxy.Log();
        EXPECT_LE(StoreConnections(listener.server), static_cast<size_t>(viaProxy))
            << listener.server;
    }
}

// An https:// proxy: its certificate is checked as the servers' are, with the extra CA of
// VELKDOWNLOADER_CA_FILE (here the store's, which made the proxy's certificate), and the tunnels
// inside it are TLS again to the store.
TEST_F(ProxyTest, AnHttpsProxyIsVerifiedWithTheExtraCa) {
    const Tinyproxy proxy;
    if (!proxy.Usable()) {
        GTEST_SKIP() << proxy.Why();
    }
    const TlsFront front(store_.CaFile(), proxy.Port());
    const std::string game = "proxy-https";
    store_.AddGame(SmallGame(game));
    auto run = Start(game, {"--proxy", "https://127.0.0.1:" + std::to_string(front.Port())});
    ASSERT_EQ(run->Wait(), 0) << run->Out() << run->Err() << proxy.Log();
    ExpectDownloaded(game);
    EXPECT_GT(proxy.RequestsMatching("CONNECT " + HostPort(store_.ApiUrl())), 0) << proxy.Log();
    EXPECT_GT(proxy.RequestsMatching("CONNECT " + HostPort(store_.CdnUrl())), 0) << proxy.Log();
}

// Which way the connections go, by the stored mode and the command line, with a tinyproxy named
// by the environment: the environment's proxy is used only in the environment mode (the default,
// and the fallback for a stored server that does not read); none and --no-proxy never touch it.
TEST_F(ProxyTest, TheModeDecidesWhetherTheEnvironmentsProxyIsUsed) {
    const Tinyproxy proxy;
    if (!proxy.Usable()) {
        GTEST_SKIP() << proxy.Why();
    }
    const std::string dead = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct Case {
        const char* label;
        std::optional<uint32_t> storedMode;
        std::string storedServer;
        std::vector<std::string> flags;
        std::string environmentProxy;
        bool throughProxy;
    };
    const Case cases[] = {
        {"nothing stored: the environment", std::nullopt, "", {}, proxy.Url(), true},
        {"stored none", 0u, "", {}, proxy.Url(), false},
        {"--no-proxy over a stored manual proxy",
         2u,
         proxy.Url(),
         {"--no-proxy"},
         proxy.Url(),
         false},
        {"stored manual, the environment naming another", 2u, proxy.Url(), {}, dead, true},
        {"stored manual that does not read: the environment",
         2u,
         "tinyproxy:3128",
         {},
         proxy.Url(),
         true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string game = "proxy-mode-" + std::to_string(++number);
        store_.AddGame(SmallGame(game));
        if (c.storedMode) {
            StoreSettings(*c.storedMode, c.storedServer);
        }
        const int before = proxy.RequestsMatching("CONNECT");
        auto run = Start(game, c.flags,
                         {"https_proxy=" + c.environmentProxy, "http_proxy=" + c.environmentProxy});
        ASSERT_EQ(run->Wait(), 0) << run->Out() << run->Err();
        ExpectDownloaded(game);
        const int tunnels = proxy.RequestsMatching("CONNECT") - before;
        if (c.throughProxy) {
            EXPECT_GT(tunnels, 0);
        } else {
            EXPECT_EQ(tunnels, 0) << proxy.Log();
        }
    }
}

// socks5h: the proxy resolves the names; with and without a login (percent-encoded on the
// command line: the password holds an '@' and a ':').
TEST_F(ProxyTest, ASocks5ProxyCarriesTheRunWithAndWithoutALogin) {
    struct Case {
        const char* label;
        Socks5Proxy::Options options;
        std::string login;
    };
    const Case cases[] = {
        {"no login", {}, ""},
        {"login", {"ann", "p@ss:word"}, "ann:p%40ss%3Aword@"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Socks5Proxy proxy(c.options);
        const std::string game = "proxy-socks-" + std::to_string(++number);
        store_.AddGame(SmallGame(game));
        store_.ClearRequests();
        auto run = Start(game, {"--proxy", "socks5h://" + c.login +
                                               "127.0.0.1:" + std::to_string(proxy.Port())});
        ASSERT_EQ(run->Wait(), 0) << run->Out() << run->Err();
        ExpectDownloaded(game);
        const std::vector<std::string> log = proxy.Log();
        for (const char* server : {"api", "site", "cdn"}) {
            EXPECT_LE(StoreConnections(server), static_cast<size_t>(proxy.Connects())) << server;
        }
        const std::string api = "CONNECT " + HostPort(store_.ApiUrl());
        EXPECT_NE(std::find(log.begin(), log.end(), api), log.end());
    }
}

// A proxy that can't carry the run ends it with a message naming the proxy, in the output and in
// the log, and exit code 1; its password is nowhere, not in the output, the JSON nor the log.
TEST_F(ProxyTest, AWrongProxyEndsTheRunNamingItWithoutItsPassword) {
    const Tinyproxy guarded(Tinyproxy::Options{"alice", "right-secret"});
    Socks5Proxy socks(Socks5Proxy::Options{"alice", "right-secret"});
    const std::string refused = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct Case {
        const char* label;
        std::string url;    // as given to --proxy
        std::string named;  // as the messages name it
        const char* why;
        bool needsTinyproxy;
    };
    const std::string guardedAt = guarded.Usable() ? HostPort(guarded.Url()) : "";
    const std::string socksAt = "127.0.0.1:" + std::to_string(socks.Port());
    const Case cases[] = {
        {"nothing listens", "http://alice:wrong-secret@" + refused, "http://" + refused,
         "nothing answers there", false},
        {"login refused by the HTTP proxy", "http://alice:wrong-secret@" + guardedAt,
         "http://" + guardedAt, "refused the user and password", true},
        {"name that does not resolve", "https://alice:wrong-secret@no-such-proxy.invalid:3128",
         "https://no-such-proxy.invalid:3128", "does not resolve", false},
        {"SOCKS login refused", "socks5h://alice:wrong-secret@" + socksAt, "socks5h://" + socksAt,
         "refused the user and password", false},
    };
    std::string skipped;  // why a case could not run; the others still do
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsTinyproxy && !guarded.Usable()) {
            skipped = guarded.Why();
            continue;
        }
        const std::string game = "proxy-wrong-" + std::to_string(++number);
        store_.AddGame(SmallGame(game));
        // --json once: its result lines carry the same message.
        for (const bool json : number == 2 ? std::vector{false, true} : std::vector{false}) {
            const auto started = std::chrono::steady_clock::now();
            auto run = Start(game, {json ? "--json" : "--verbose", "--proxy", c.url});
            const int code = run->Wait(kWrongProxyBound);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            std::printf("[proxy] %s%s: the run ended after %lld ms\n", c.label,
                        json ? " (--json)" : "", static_cast<long long>(took.count()));
            EXPECT_EQ(code, kExitFailed) << run->Out() << run->Err();
            const std::string message = "The proxy " + c.named + " can't be used";
            EXPECT_NE(run->Err().find(message), std::string::npos) << run->Err();
            EXPECT_NE(run->Err().find(c.why), std::string::npos) << run->Err();
            if (json) {
                EXPECT_NE(run->Out().find(message), std::string::npos) << run->Out();
            }
            const std::string log = ProgramLog();
            EXPECT_NE(log.find(message), std::string::npos) << log;
            for (const std::string& text : {run->Out(), run->Err(), log}) {
                EXPECT_EQ(text.find("wrong-secret"), std::string::npos) << text;
            }
        }
    }
    EXPECT_EQ(socks.Connects(), 0);
    if (!skipped.empty()) {
        GTEST_SKIP() << "the HTTP proxy's case did not run: " << skipped;
    }
}

// A proxy named by the environment whose login holds characters that end a URL's host part when
// they are not percent-encoded ('/', '?', '#', a second '@'): libcurl can't read the address and
// quotes it, or names a piece of the login as the proxy's host. The run still ends naming the
// proxy, and no piece of the login is anywhere: standard error, the JSON lines, the log file, and
// (for the first login) the log echoed on standard output. Every login holds SEK1 and SEK2.
class ProxyLoginTest : public ProxyTest {
protected:
    void ExpectHidden(const std::vector<std::pair<std::string, const char*>>& loginsAndWhy) {
        const std::string at = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
        bool first = true;
        for (const auto& [login, why] : loginsAndWhy) {
            SCOPED_TRACE(login);
            const std::string game = "proxy-login-" + std::to_string(++games_);
            store_.AddGame(SmallGame(game));
            const std::string address = "http://" + login + "@" + at;
            for (const bool json : first ? std::vector{true, false} : std::vector{true}) {
                auto run = Start(game, {json ? "--json" : "--verbose"},
                                 {"http_proxy=" + address, "https_proxy=" + address,
                                  "all_proxy=" + address, "no_proxy=", "NO_PROXY="});
                EXPECT_EQ(run->Wait(kWrongProxyBound), kExitFailed) << run->Out() << run->Err();
                const std::string message = "The proxy http://" + at + " can't be used: ";
                EXPECT_NE(run->Err().find(message), std::string::npos) << run->Err();
                EXPECT_NE(run->Err().find(why), std::string::npos) << run->Err();
                if (json) {
                    EXPECT_NE(run->Out().find(message), std::string::npos) << run->Out();
                }
                const std::string log = ProgramLog();
                EXPECT_NE(log.find(message), std::string::npos) << log;
                for (const std::string& text : {run->Out(), run->Err(), log}) {
                    EXPECT_EQ(text.find("SEK"), std::string::npos) << text;
                }
            }
            first = false;
        }
    }

    static constexpr const char* kMisread = "not percent-encoded";
    int games_ = 0;
};

TEST_F(ProxyLoginTest, APasswordWithASlashQuestionMarkOrHashNeverShows) {
    ExpectHidden(
        {{"ann:SEK1/SEK2", kMisread}, {"ann:SEK1?SEK2", kMisread}, {"ann:SEK1#SEK2", kMisread}});
}

TEST_F(ProxyLoginTest, ALoginWithAtSignsOrMixedCharactersNeverShows) {
    ExpectHidden({{"ann:SEK1@SEK2", kMisread},
                  {"ann:SEK1:x/y?z#w@SEK2", kMisread},
                  {"SEK1/ann:SEK2", kMisread},
                  // Well-formed, on a dead port: the plain failure, named the same way.
                  {"ann:SEK1%2FSEK2", "nothing answers there"}});
}

// A proxy from the environment that nothing answers on is named as a manual one is, whichever
// variable names it, and ends the run; one that no_proxy exempts the store from is not used at
// all, so the run downloads.
TEST_F(ProxyTest, ADeadProxyFromTheEnvironmentIsNamedAndEndsTheRun) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct Case {
        std::vector<std::string> environment;
        bool downloads;
    };
    const Case cases[] = {
        {{"https_proxy=" + dead, "http_proxy=" + dead}, false},
        {{"HTTPS_PROXY=" + dead}, false},
        {{"ALL_PROXY=" + dead}, false},
        {{"all_proxy=" + dead, "no_proxy=localhost,127.0.0.0/8"}, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.front());
        const std::string game = "proxy-dead-env-" + std::to_string(++number);
        store_.AddGame(SmallGame(game));
        // Every proxy variable named once (of two, the first would win): cleared unless the
        // case sets it.
        std::vector<std::string> environment = c.environment;
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            const std::string prefix = std::string(name) + "=";
            if (std::none_of(environment.begin(), environment.end(),
                             [&](const std::string& set) { return set.starts_with(prefix); })) {
                environment.push_back(prefix);
            }
        }
        const auto started = std::chrono::steady_clock::now();
        auto run = Start(game, {"--verbose"}, environment);
        const int code = run->Wait(kWrongProxyBound);
        std::printf("[proxy] %s: the run ended after %lld ms\n", c.environment.front().c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count()));
        const std::string message = "The proxy " + dead + " can't be used: nothing answers there";
        if (c.downloads) {
            EXPECT_EQ(code, 0) << run->Out() << run->Err();
            ExpectDownloaded(game);
            EXPECT_EQ(run->Err().find("The proxy"), std::string::npos) << run->Err();
            continue;
        }
        EXPECT_EQ(code, kExitFailed) << run->Out() << run->Err();
        EXPECT_NE(run->Err().find(message), std::string::npos) << run->Err();
        const std::string log = ProgramLog();
        EXPECT_NE(log.find(message), std::string::npos) << log;
    }
}

// The proxy's password need not be on the command line: --proxy names USER@ only, and the
// password is the next line of standard input (after the sign-in's), or the one the settings
// keep for that proxy and user. One given on the command line is overwritten in /proc as soon as
// the options are read.
TEST_F(ProxyTest, TheProxysPasswordNeedNotBeOnTheCommandLine) {
    const Tinyproxy guarded(Tinyproxy::Options{"alice", "right-secret"});
    if (!guarded.Usable()) {
        GTEST_SKIP() << guarded.Why();
    }
    const std::string withUser = "http://alice@" + HostPort(guarded.Url());
    struct Case {
        const char* label;
        std::vector<std::string> args;  // before the game's address
        std::string input;
        bool storePassword;
    };
    const std::vector<std::string> folder = {"--folder", Downloads().string()};
    const Case cases[] = {
        {"standard input",
         {"--email", TestStore::DemoEmail(), "--password", TestStore::DemoPassword(), "--proxy",
          withUser, "--proxy-password-stdin"},
         "right-secret\n",
         false},
        {"standard input after the sign-in's",
         {"--email", TestStore::DemoEmail(), "--password-stdin", "--proxy", withUser,
          "--proxy-password-stdin"},
         TestStore::DemoPassword() + "\nright-secret\n",
         false},
        {"the settings",
         {"--email", TestStore::DemoEmail(), "--password", TestStore::DemoPassword(), "--proxy",
          withUser},
         "",
         true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.storePassword) {
            // Stored but not in force (mode none): only the command line's USER@ calls for it.
            StoreSettings(0, guarded.Url());
            auto key = RegistryKey::Create(Registry::Open(Registry::DefaultPath()),
                                           CVelkDownloaderApp::kSettingsKeyPath);
            ASSERT_TRUE(key);
            ASSERT_TRUE(key->SetString(u"ProxyUser", u"alice"));
            ASSERT_TRUE(key->SetString(u"ProxyPassword", u"right-secret"));
        }
        const std::string game = "proxy-quiet-" + std::to_string(++number);
        store_.AddGame(SmallGame(game));
        CliProcess::Options options;
        options.program = VELK_CLI_PROGRAM;
        options.args = c.args;
        options.args.insert(options.args.end(), folder.begin(), folder.end());
        options.args.push_back("velkdownloader://" + game);
        options.logFolder = runs_.Path();
        options.input = c.input;
        CliProcess run(options);
        ASSERT_EQ(run.Wait(), 0) << run.Out() << run.Err() << guarded.Log();
        ExpectDownloaded(game);
        EXPECT_GT(guarded.RequestsMatching("CONNECT " + HostPort(store_.ApiUrl())), 0);
    }

    // Given on the command line all the same: gone from /proc/<pid>/cmdline while the run goes
    // on (a dead proxy keeps it running for a few seconds), the sign-in's password too.
    const std::string dead = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    auto run = Start("proxy-quiet-1", {"--proxy", "http://alice:SEKRET-pw@" + dead});
    const std::string file = "/proc/" + std::to_string(run->Pid()) + "/cmdline";
    std::string shown;
    const bool hidden = WaitFor(
        [&] {
            shown = ReadFile(file);
            std::replace(shown.begin(), shown.end(), '\0', ' ');
            return shown.find("--proxy") != std::string::npos &&
                   shown.find("SEKRET") == std::string::npos &&
                   shown.find(TestStore::DemoPassword()) == std::string::npos;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(hidden) << shown;
    EXPECT_NE(shown.find("http://alice:xxxxxxxxx@" + dead), std::string::npos) << shown;
    EXPECT_EQ(run->Wait(kWrongProxyBound), kExitFailed) << run->Err();

    CliProcess::Options help;
    help.program = VELK_CLI_PROGRAM;
    help.args = {"--help"};
    help.logFolder = runs_.Path();
    CliProcess helpRun(help);
    ASSERT_EQ(helpRun.Wait(), 0);
    EXPECT_NE(helpRun.Out().find("--proxy-password-stdin"), std::string::npos) << helpRun.Out();
    EXPECT_NE(helpRun.Out().find("Avoid\n                    PASSWORD here"), std::string::npos)
        << helpRun.Out();
}

}  // namespace
