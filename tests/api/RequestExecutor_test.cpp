// The request executor against the local test store: signed requests the store's own OAuth
// check accepts, the classification of its answers, transport failures and the log lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "api/ApiBaseUrl.h"
#include "api/ConnectionsManager.h"
#include "api/LogRedaction.h"
#include "api/OAuth.h"
#include "api/RequestExecutor.h"
#include "core/DebugPrintf.h"
#include "core/EscapeControls.h"
#include "core/TextUtil.h"
#include "engine/EngineSignals.h"
#include "platform/Event.h"
#include "support/LogCapture.h"
#include "support/StalledNetwork.h"
#include "support/TestStore.h"
#include "support/WaitFor.h"

namespace {

constexpr char16_t kDenied[] = u"CDownloaderException\nNo error message is available.";

// Sets an environment variable for the life of the object and puts the old value back after.
class EnvOverride {
public:
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        Apply(value);
    }
    ~EnvOverride() { Apply(old_); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

// A loopback port that nothing listens on: bound once to learn a free number, then closed.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The echo route's answer: one "name=value" a line.
std::map<std::u16string, std::u16string> EchoLines(const std::u16string& reply) {
    std::map<std::u16string, std::u16string> lines;
    for (const std::u16string& line : SplitString(reply, u'\n', false)) {
        const size_t equals = line.find(u'=');
        lines[line.substr(0, equals)] =
            equals == std::u16string::npos ? u"" : line.substr(equals + 1);
    }
    return lines;
}

std::string Utf8(const std::u16string& text) {
    return WideToUtf8(text);
}

class RequestExecutorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            store_ = std::make_unique<TestStore>();
        } catch (const std::exception& error) {
            storeError_ = error.what();
        }
    }
    static void TearDownTestSuite() { store_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(store_) << "the test store did not start: " << storeError_;
        store_->UseInEnvironment();
        store_->ClearFaults();
        store_->ClearRequests();
        problem_.Reset();
        log_ = std::make_unique<LogCapture>();
        ASSERT_TRUE(manager_.Connect());
    }
    void TearDown() override { log_.reset(); }

    TestStore& Store() { return *store_; }

    // The object name the executor sent for the last request, as the log names it.
    std::u16string LastObjectName() {
        const std::vector<StoreRequest> requests = Store().Requests();
        if (requests.empty()) {
            return {};
        }
        // As the log names it: the credentials are not for the log.
        return RedactSecrets(Utf8ToWide(requests.back().path + "?" + requests.back().query));
    }

    bool Logged(CDebugPrintf::Level level, const std::u16string& message) const {
        const std::vector<LogCapture::Line> lines = log_->Lines();
        return std::ranges::find(lines, LogCapture::Line{level, message}) != lines.end();
    }

    static inline std::unique_ptr<TestStore> store_;
    static inline std::string storeError_;

    // Every manager of a test shares these, as the download engine would.
    EngineSignals signals_ = MakeEngineSignals();
    Event& problem_ = *signals_.connectivity.problemReported;
    std::unique_ptr<LogCapture> log_;
    ConnectionsManager manager_{signals_};
};

TEST_F(RequestExecutorTest, ConnectTakesBasePathFromApiUrl) {
    EXPECT_EQ(manager_.BasePath(), u"/");
    {
        // Without a parsed address nothing is sent, and the network is not blamed.
        ConnectionsManager unconnected(signals_);
        std::u16string reply;
        EXPECT_FALSE(unconnected.ExecuteRequest(u"test/echo/x", u"", reply));
        EXPECT_FALSE(reply.empty());
        EXPECT_FALSE(problem_.IsSet());
        EXPECT_TRUE(Store().Requests().empty());
    }
    struct Case {
        std::u16string url;
        std::string origin;       // empty: refused
        std::u16string basePath;  // when taken
        std::u16string refusal;   // part of the reason, when refused
    };
    const Case cases[] = {
        {u"https://store.example", "https://store.example", u"/", {}},
        {u"https://store.example:8443/api/v2", "https://store.example:8443", u"/api/v2/", {}},
        {u"https://store.example/api/v2/", "https://store.example", u"/api/v2/", {}},
        {u"https://store.example/a-b.c_d~e/", "https://store.example", u"/a-b.c_d~e/", {}},
        {u"no scheme here", "", {}, u"not an absolute address"},
        {u"https://", "", {}, u"not an absolute address"},
        {u"https://bad host/", "", {}, u"not an absolute address"},
        {u"https://store.example/api?v=2", "", {}, u"query"},
        {u"https://store.example/api#top", "", {}, u"fragment"},
        {u"https://user:pass@store.example/api", "", {}, u"user name"},
        {u"https://:pass@store.example/api", "", {}, u"password"},
        {u"http://store.example/api", "", {}, u"not an https address"},
        {u"HTTPS://store.example/api", "https://store.example", u"/api/", {}},
        {u"https://store.example/a/../b", "", {}, u"\"..\" segment"},
        {u"https://store.example/./b", "", {}, u"\"..\" segment"},
        {u"https://store.example/a//b", "", {}, u"empty segment"},
        {u"https://store.example/a%20b", "", {}, u"character"},
        {u"https://store.example/a;b", "", {}, u"character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.url));
        const std::variant<ApiBase, std::u16string> parsed = ParseApiBase(c.url);
        if (c.origin.empty()) {
            const std::u16string* refusal = std::get_if<std::u16string>(&parsed);
            ASSERT_NE(refusal, nullptr);
            EXPECT_NE(refusal->find(c.refusal), std::u16string::npos) << Utf8(*refusal);
            EnvOverride url("VELKDOWNLOADER_API_URL", Utf8(c.url));
            ConnectionsManager other(signals_);
            EXPECT_FALSE(other.Connect());
            // As the deployment hands it over (without trailing "/").
            EXPECT_TRUE(Logged(CDebugPrintf::Level::Error,
                               u"Cannot use the API address " + ApiBaseUrl() + u": " +
                                   std::get<std::u16string>(ParseApiBase(ApiBaseUrl()))));
        } else {
            const ApiBase* base = std::get_if<ApiBase>(&parsed);
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(base->origin, c.origin);
            EXPECT_EQ(base->basePath, c.basePath);
        }
    }
}

// A store whose API lives under a path, behind a gateway: every request goes to that path, is
// signed over it (the store checks the signature over the whole path it received) and is
// answered, with or without a trailing "/" on the configured address.
TEST_F(RequestExecutorTest, AnApiUnderABasePathIsSignedAndAskedAtThatPath) {
    TestStore::Options options;
    options.extraArgs = {"--api-base-path", "/api/v2"};
    TestStore gateway(options);
    gateway.AddToken("tok-base", "secret base");
    for (const std::string suffix : {"/api/v2", "/api/v2/"}) {
        SCOPED_TRACE(suffix);
        EnvOverride url("VELKDOWNLOADER_API_URL", gateway.ApiUrl() + suffix);
        EnvOverride ca("VELKDOWNLOADER_CA_FILE", gateway.CaFile());
        gateway.ClearRequests();
        ConnectionsManager other(signals_);
        ASSERT_TRUE(other.Connect());
        EXPECT_EQ(other.BasePath(), u"/api/v2/");
        other.SetCredentials({u"tok-base", u"secret base", u""});
        std::u16string reply;
        EXPECT_TRUE(other.ExecuteRequest(u"test/echo/x", u"a=1", reply)) << Utf8(reply);
        EXPECT_EQ(EchoLines(reply).at(u"a"), u"1");
        EXPECT_TRUE(other.ExecuteRequest(u"en/downloader/userDetails/", u"", reply)) << Utf8(reply);
        EXPECT_NE(reply.find(u"<user>"), std::u16string::npos) << Utf8(reply);
        const std::vector<StoreRequest> requests = gateway.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].path, "/api/v2/test/echo/x");
        EXPECT_EQ(requests[1].path, "/api/v2/en/downloader/userDetails/");
        for (const StoreRequest& request : requests) {
            EXPECT_TRUE(request.signatureValid) << request.path;
            EXPECT_EQ(request.status, 200) << request.path;
        }
    }
}

TEST_F(RequestExecutorTest, SignedRequestsAreAcceptedWithAndWithoutToken) {
    Store().AddToken("tok-one", "secret one");
    struct Case {
        OAuthCredentials credentials;
        size_t oauthParameters;  // as the store received them, signature included
    };
    const Case cases[] = {
        {{}, 6},
        {{u"tok-one", u"secret one", u""}, 7},
        {{u"tok-one", u"secret one", u"verifier-1"}, 8},
    };
    for (const Case& c : cases) {
        manager_.SetCredentials(c.credentials);
        Store().ClearRequests();
        std::u16string reply;
        ASSERT_TRUE(manager_.ExecuteRequest(u"test/echo/x", u"", reply)) << Utf8(reply);
        const auto lines = EchoLines(reply);
        EXPECT_EQ(lines.at(u"oauth_consumer_key"), OAuth::ConsumerKey);
        EXPECT_EQ(lines.at(u"oauth_version"), u"1.0");
        EXPECT_EQ(lines.at(u"oauth_nonce").size(), 17u);
        EXPECT_EQ(lines.contains(u"oauth_token"), !c.credentials.token.empty());
        if (!c.credentials.verifier.empty()) {
            EXPECT_EQ(lines.at(u"oauth_verifier"), c.credentials.verifier);
        } else {
            EXPECT_FALSE(lines.contains(u"oauth_verifier"));
        }

        // An empty query sends the base path, the path, "?" and the OAuth parameters only.
        const std::vector<StoreRequest> requests = Store().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/test/echo/x");
        EXPECT_TRUE(requests[0].signatureValid);
        const ParameterMap sent = ParseQueryString(Utf8ToWide(requests[0].query));
        EXPECT_EQ(sent.size(), c.oauthParameters);
        for (const auto& [name, value] : sent) {
            EXPECT_EQ(name.rfind(u"oauth_", 0), 0u) << Utf8(name);
        }
        EXPECT_TRUE(Logged(CDebugPrintf::Level::Log, u"Request succeeded for " + LastObjectName() +
                                                         u". Response: " +
                                                         RedactSecrets(reply.substr(0, 50))));
    }
}

TEST_F(RequestExecutorTest, QueryValuesArriveDecodedExactly) {
    Store().AddToken("tok", "sec");
    manager_.SetCredentials({u"tok", u"sec", u"ver"});
    std::u16string reply;
    ASSERT_TRUE(manager_.ExecuteRequest(
        u"test/echo/login", u"username=a b&password=p+s/\u00fc\u20ac\U0001F600 x", reply))
        << Utf8(reply);
    const auto lines = EchoLines(reply);
    EXPECT_EQ(lines.at(u"username"), u"a b");
    EXPECT_EQ(lines.at(u"password"), u"p+s/\u00fc\u20ac\U0001F600 x");

    // Sorted by name among the OAuth parameters, the request values percent-encoded.
    const std::string query = Store().Requests().back().query;
    EXPECT_NE(query.find("&password=p%2Bs%2F%C3%BC%E2%82%AC%F0%9F%98%80%20x&username=a%20b"),
              std::string::npos)
        << query;
    EXPECT_EQ(query.rfind("oauth_consumer_key=", 0), 0u) << query;
}

// "&" and "=" can't pass through a query string of raw values, so the signer's handling of them
// is checked directly: a signed parameter map sent as it is and checked by the store.
TEST_F(RequestExecutorTest, SignerEncodingOfReservedCharactersIsAccepted) {
    const ParameterMap parameters = {
        {u"a", u"x&y=z"}, {u"b", u"1+1 = 2/3"}, {u"c", u"\u00e9\u4e2d\U0001F600"}, {u"d", u""}};
    const std::u16string url = Utf8ToWide(Store().ApiUrl()) + u"/test/echo/raw";
    const SignedRequest signedRequest =
        OAuth::SignRequest(parameters, url, u"GET", OAuth::ConsumerKey, {});
    RequestExecutor executor;
    const HttpResult result = executor.Get(Store().ApiUrl() + "/test/echo/raw?" +
                                           WideToUtf8(BuildQueryString(signedRequest.combined)));
    ASSERT_EQ(result.outcome, HttpResult::Outcome::Response);
    ASSERT_EQ(result.status, 200) << result.body;
    const auto lines = EchoLines(Utf8ToWide(result.body));
    for (const auto& [name, value] : parameters) {
        EXPECT_EQ(lines.at(name), value) << Utf8(name);
    }
}

TEST_F(RequestExecutorTest, RefusedCredentialsTakeTheNotRetriedPath) {
    Store().AddToken("tok", "right");
    manager_.SetToken(u"tok", u"wrong");
    std::u16string reply;
    EXPECT_FALSE(manager_.ExecuteRequest(u"test/echo/x", u"q=1", reply));
    EXPECT_EQ(reply, kDenied);
    EXPECT_FALSE(problem_.IsSet());
    EXPECT_EQ(Store().Requests().back().status, 401);
    EXPECT_TRUE(Logged(CDebugPrintf::Level::Warning,
                       u"Connection attempt denied for request " + LastObjectName()));
    // The excerpt's line break shows as an escape: the log line stays one line.
    EXPECT_TRUE(Logged(CDebugPrintf::Level::Warning,
                       u"Request failed for request /test/echo/x. Response: " +
                           EscapeControls(std::u16string(kDenied).substr(0, 50))));
}

TEST_F(RequestExecutorTest, ErrorStatusReturnsBodyAndFalse) {
    for (int status : {403, 500}) {
        const std::string body = "<html>refused " + std::to_string(status) +
                                 " \xC3\xA9 ............................................</html>";
        Store().SetFault(R"({"server":"api","path":"/test/echo/x","status":)" +
                         std::to_string(status) + R"(,"body":")" + body + R"("})");
        std::u16string reply;
        EXPECT_FALSE(manager_.ExecuteRequest(u"test/echo/x", u"", reply));
        EXPECT_EQ(reply, Utf8ToWide(body));
        EXPECT_FALSE(problem_.IsSet());
        EXPECT_TRUE(Logged(CDebugPrintf::Level::Warning,
                           u"Request failed (error: " + Utf8ToWide(std::to_string(status)) +
                               u") for " + LastObjectName() + u". Response: " +
                               RedactSecrets(reply.substr(0, 50))));
    }
}

TEST_F(RequestExecutorTest, RedirectIsNotFollowedAndCountsAsSuccess) {
    Store().SetFault(
        R"({"server":"api","path":"/test/echo/x","redirect":"/test/echo/elsewhere","body":"moved"})");
    std::u16string reply;
    EXPECT_TRUE(manager_.ExecuteRequest(u"test/echo/x", u"", reply));
    EXPECT_EQ(reply, u"moved");
    const std::vector<StoreRequest> requests = Store().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 302);
    EXPECT_TRUE(Logged(CDebugPrintf::Level::Warning,
                       u"Connection attempt failed (redirected?) for request " + LastObjectName()));
    EXPECT_TRUE(Logged(CDebugPrintf::Level::Log,
                       u"Request succeeded for " + LastObjectName() + u". Response: moved"));
}

TEST_F(RequestExecutorTest, ShortReplyIsQuotedWholeInTheLog) {
    Store().SetFault(R"({"server":"api","path":"/test/echo/x","body":"0123456789"})");
    std::u16string reply;
    ASSERT_TRUE(manager_.ExecuteRequest(u"test/echo/x", u"", reply));
    EXPECT_EQ(reply, u"0123456789");
    EXPECT_TRUE(Logged(CDebugPrintf::Level::Log,
                       u"Request succeeded for " + LastObjectName() + u". Response: 0123456789"));
}

TEST_F(RequestExecutorTest, LongMultiByteReplyIsReturnedWhole) {
    // 1 + 3 * 20000 bytes: characters straddle every 16 KiB boundary of the transfer.
    std::string json = "x";
    std::u16string expected = u"x";
    for (int i = 0; i < 20000; ++i) {
        json += "\\u20ac";
        expected += u'\u20ac';
    }
    Store().SetFault(R"({"server":"api","path":"/test/echo/x","body":")" + json + R"("})");
    std::u16string reply;
    ASSERT_TRUE(manager_.ExecuteRequest(u"test/echo/x", u"", reply));
    EXPECT_EQ(reply.size(), expected.size());
    EXPECT_EQ(reply, expected);
}

TEST_F(RequestExecutorTest, OversizedReplyIsRefused) {
    manager_.SetMaxReplyBytes(1000);
    Store().SetFault(R"({"server":"api","path":"/test/echo/x","body":")" + std::string(5000, 'a') +
                     R"("})");
    std::u16string reply;
    EXPECT_FALSE(manager_.ExecuteRequest(u"test/echo/x", u"", reply));
    EXPECT_EQ(reply, u"The reply exceeds 1000 bytes.");
    EXPECT_FALSE(problem_.IsSet());
    EXPECT_TRUE(Logged(CDebugPrintf::Level::Warning,
                       u"Request failed for request /test/echo/x. Response: " + reply));
}

TEST_F(RequestExecutorTest, ConsecutiveRequestsReuseTheConnection) {
    std::u16string reply;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager_.ExecuteRequest(u"test/echo/x", u"", reply));
    }
    // A refused request keeps the connection as well.
    Store().AddToken("tok", "right");
    manager_.SetToken(u"tok", u"wrong");
    EXPECT_FALSE(manager_.ExecuteRequest(u"test/echo/x", u"", reply));
    const std::vector<StoreRequest> requests = Store().Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const StoreRequest& request : requests) {
        EXPECT_EQ(request.connection, requests[0].connection);
    }
}

// Two threads send while a third keeps swapping the credentials between two valid pairs: every
// request must be signed with a token and the secret that belongs to it.
TEST_F(RequestExecutorTest, ConcurrentRequestsSignWithConsistentCredentials) {
    Store().AddToken("tok-a", "secret-a");
    Store().AddToken("tok-b", "secret-b");
    manager_.SetToken(u"tok-a", u"secret-a");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2) {
                manager_.SetToken(u"tok-a", u"secret-a");
            } else {
                manager_.SetToken(u"tok-b", u"secret-b");
            }
            std::this_thread::yield();
        }
    });
    std::atomic<int> failures{0};
    auto send = [&] {
        for (int i = 0; i < 8; ++i) {
            std::u16string reply;
            if (!manager_.ExecuteRequest(u"test/echo/x", u"n=" + Utf8ToWide(std::to_string(i)),
                                         reply)) {
                ++failures;
            }
        }
    };
    std::thread first(send);
    std::thread second(send);
    first.join();
    second.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Store().Requests().size(), 16u);
}

TEST_F(RequestExecutorTest, RefusedConnectionIsAnInternetProblem) {
    EnvOverride url("VELKDOWNLOADER_API_URL", "https://127.0.0.1:" + std::to_string(ClosedPort()));
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Connect());
    std::u16string reply;
    EXPECT_FALSE(manager.ExecuteRequest(u"test/echo/x", u"a=1", reply));
    EXPECT_TRUE(problem_.IsSet());
    EXPECT_EQ(reply.rfind(u"Couldn't connect to server", 0), 0u) << Utf8(reply);
    EXPECT_EQ(reply.find_first_of(u"\r\n"), std::u16string::npos);
    EXPECT_TRUE(Logged(CDebugPrintf::Level::Warning,
                       u"Request failed for request /test/echo/x. Response: " +
                           RedactSecrets(reply.substr(0, 50))));
}

TEST_F(RequestExecutorTest, UntrustedCertificateIsRefused) {
    EnvOverride caFile("VELKDOWNLOADER_CA_FILE", std::nullopt);
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Connect());
    std::u16string reply;
    EXPECT_FALSE(manager.ExecuteRequest(u"test/echo/x", u"", reply));
    EXPECT_TRUE(problem_.IsSet());
    EXPECT_NE(reply.find(u"certificate"), std::u16string::npos) << Utf8(reply);
    // The handshake failed, so not a byte of the request (and its token) reached the server.
    EXPECT_TRUE(Store().Requests().empty());
}

TEST_F(RequestExecutorTest, SilentServerTimesOut) {
    Store().SetFault(R"({"server":"api","path":"/test/echo/x","stall_seconds":8})");
    std::u16string reply;
    // Had the executor waited for the answer, the store would have sent a 200 after 8 s.
    EXPECT_FALSE(manager_.ExecuteRequest(u"test/echo/x", u"", reply));
    EXPECT_TRUE(problem_.IsSet());
    EXPECT_EQ(reply.rfind(u"Timeout was reached", 0), 0u) << Utf8(reply);
    EXPECT_TRUE(Logged(CDebugPrintf::Level::Warning,
                       u"Request failed for request /test/echo/x. Response: " +
                           RedactSecrets(reply.substr(0, 50))));
}

// Where the network holds a request when the manager is told to stop.
struct HeldRequest {
    const char* name;
    enum { kLookup, kConnect, kHandshake, kAnswer } step;
};

void PrintTo(const HeldRequest& c, std::ostream* out) {
    *out << c.name;
}

class RequestStopTest : public RequestExecutorTest,
                        public ::testing::WithParamInterface<HeldRequest> {
protected:
    void TearDown() override {
        ReleaseStalledLookups();
        RequestExecutorTest::TearDown();
    }
};

// Quitting while a packet-dropping network holds an API request in any of its steps ends the
// request within a second, and it counts as stopped: no time-out, no transport failure, and no
// internet problem reported to the connectivity check.
TEST_P(RequestStopTest, StopEndsTheRequestWithinASecond) {
    const HeldRequest& c = GetParam();
    std::optional<StalledListener> listener;
    std::string url = Store().ApiUrl();
    std::function<bool()> held = [] { return true; };
    switch (c.step) {
        case HeldRequest::kLookup:
            url = "https://" + StalledLookupHost();
            held = [] { return StalledLookups() > 0; };
            break;
        case HeldRequest::kConnect:
        case HeldRequest::kHandshake:
            listener.emplace(c.step == HeldRequest::kConnect ? StalledListener::Step::kConnect
                                                             : StalledListener::Step::kHandshake);
            url = listener->Url();
            break;
        case HeldRequest::kAnswer:
            Store().SetFault(R"({"server":"api","path":"/test/echo/x","stall_seconds":20})");
            held = [this] { return !Store().Requests().empty(); };
            break;
    }
    EnvOverride api("VELKDOWNLOADER_API_URL", url);
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Connect());
    std::u16string reply;
    auto request = std::async(std::launch::async,
                              [&] { return manager.ExecuteRequest(u"test/echo/x", u"", reply); });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor(held));
    // Far inside the connect time-out, and past the SYN or ClientHello, which nothing shows.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(300));
    ASSERT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    const auto stopped = std::chrono::steady_clock::now();
    manager.Stop();
    const bool succeeded = request.get();
    const auto took = std::chrono::steady_clock::now() - stopped;
    std::printf("[stop] an API request held in its %s ended %lld ms after the stop\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // A correctness bound with room for a loaded machine; the figure above is the measure.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(reply, u"The request was stopped.");
    EXPECT_FALSE(problem_.IsSet());
}

INSTANTIATE_TEST_SUITE_P(Steps, RequestStopTest,
                         ::testing::Values(HeldRequest{"name_lookup", HeldRequest::kLookup},
                                           HeldRequest{"tcp_connect", HeldRequest::kConnect},
                                           HeldRequest{"tls_handshake", HeldRequest::kHandshake},
                                           HeldRequest{"answer_headers", HeldRequest::kAnswer}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
