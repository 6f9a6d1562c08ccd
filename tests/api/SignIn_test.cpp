// Sign-in: the sign-in thread's attempts and what it posts, the stored-token proof, the
// three-step password flow, sign-out, the user-details reply and its avatars. First against a
// scripted fake of the request executor (exact control of every reply), then end to end
// against the local test store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/ConnectionsManager.h"
#include "core/AppEvent.h"
#include "core/MessageQueue.h"
#include "core/TextUtil.h"
#include "core/UserDetails.h"
#include "engine/ConnectivityCheck.h"
#include "engine/EngineSignals.h"
#include "support/ExpectEvent.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/TestStore.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kMessageLimit = 20s;

// The manager with its executor replaced: every request is recorded (with the credentials it
// would have been signed with) and answered by `answer`.
class FakeManager final : public ConnectionsManager {
public:
    struct Sent {
        std::u16string path;
        ParameterMap parameters;
        OAuthCredentials credentials;
    };
    using Answer = std::function<RequestOutcome(const Sent&, std::u16string& reply)>;

    FakeManager(EngineSignals shared, Answer answer)
        : ConnectionsManager(std::move(shared)), answer_(std::move(answer)) {}
    ~FakeManager() override { Stop(); }

    RequestOutcome SendRequest(const std::u16string& path, const ParameterMap& parameters,
                               std::u16string& reply) override {
        Sent sent{path, parameters, Credentials()};
        {
            std::lock_guard lock(lock_);
            sent_.push_back(sent);
        }
        return answer_(sent, reply);
    }

    std::vector<Sent> SentRequests() const {
        std::lock_guard lock(lock_);
        return sent_;
    }
    std::vector<std::u16string> SentPaths() const {
        std::vector<std::u16string> paths;
        for (const Sent& sent : SentRequests()) {
            paths.push_back(sent.path);
        }
        return paths;
    }
    void BeginTerminating() { terminating_.store(true); }

private:
    Answer answer_;
    mutable std::mutex lock_;
    std::vector<Sent> sent_;
};

// What the fake's store answers: a status, or no answer at all.
RequestOutcome Status(long status) {
    return {RequestOutcome::Ending::Answered, status};
}
RequestOutcome NoAnswer() {
    return {RequestOutcome::Ending::NoAnswer, 0};
}

std::u16string Repeat(const std::u16string& text, size_t times) {
    std::u16string out;
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

std::u16string Value(const ParameterMap& map, const std::u16string& name) {
    const auto found = map.find(name);
    return found == map.end() ? u"<absent>" : found->second;
}

// A store in a few lines: one account, the temporary token "temp", the access tokens "stored"
// (kept from an earlier run) and "access" (from the token exchange).
struct ScriptedStore {
    std::u16string email = u"player@example.test";
    std::u16string password = u"secret";
    std::u16string userDetails =
        u"<?xml version=\"1.0\"?><user><xywka>Player &amp; Co</xywka>"
        u"<email>player@example.test</email></user>";

    RequestOutcome Answer(const FakeManager::Sent& sent, std::u16string& reply) const {
        const std::u16string& token = sent.credentials.token;
        if (sent.path == u"en/oauth/initialize/") {
            reply = u"oauth_token=temp&oauth_token_secret=temp-secret";
            return Status(200);
        }
        if (sent.path == u"en/oauth/login/" && token == u"temp") {
            if (Value(sent.parameters, u"username") != email ||
                Value(sent.parameters, u"password") != password) {
                reply = u"401 Unauthorized: wrong e-mail or password";
                return Status(401);
            }
            reply = u"oauth_verifier=abc\nignored";
            return Status(200);
        }
        if (sent.path == u"en/oauth/token/" && token == u"temp" &&
            sent.credentials.verifier == u"abc") {
            reply = u"oauth_token=access&oauth_token_secret=access-secret\nignored";
            return Status(200);
        }
        if (sent.path == u"en/downloader/userDetails/" &&
            (token == u"stored" || token == u"access")) {
            reply = userDetails;
            return Status(200);
        }
        reply = u"refused";
        return Status(401);
    }
};

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The connectivity check would have found the store reachable.
        events_.noInternet->Reset();
        events_.connectionEstablished->Set();
    }

    std::u16string DataFolder() const { return Utf8ToWide(data_.Path().string() + "/"); }

    bool Start(const std::u16string& token = u"", const std::u16string& secret = u"") {
        return manager_.Start(DataFolder(), queue_, token, secret);
    }

    // The next posted event, which must be an `Event`; a default one when it is not.
    template <class Event>
    Event Expect() {
        return ExpectEvent<Event>(queue_, kMessageLimit);
    }

    // Shared with the manager as the download engine would share them.
    EngineSignals signals_ = MakeEngineSignals();
    const ConnectivityEvents& events_ = signals_.connectivity;
    TempDir data_;
    ScriptedStore store_;
    MessageQueue queue_;
    FakeManager manager_{signals_, [this](const FakeManager::Sent& sent, std::u16string& reply) {
                             return store_.Answer(sent, reply);
                         }};
};

TEST_F(SignInTest, StoredTokenIsProvedByOneUserDetailsRequest) {
    ASSERT_TRUE(Start(u"stored", u"stored-secret"));
    Expect<AuthStarted>();
    UserAuthenticated done = Expect<UserAuthenticated>();
    const UserAuthenticated* result = &done;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->token, u"stored");
    EXPECT_EQ(result->tokenSecret, u"stored-secret");
    EXPECT_EQ(result->user.userName, u"Player & Co");
    EXPECT_EQ(result->user.email, u"player@example.test");
    EXPECT_EQ(result->user.smallAvatar, u"");
    EXPECT_TRUE(manager_.IsUserLoggedIn());
    EXPECT_EQ(manager_.SentPaths(), std::vector<std::u16string>{u"en/downloader/userDetails/"});
    // The download engine made with the same signals sees it; a manager with signals of its own
    // does not.
    EXPECT_TRUE(signals_.loggedIn->IsSet());
    const ConnectionsManager bystander;
    EXPECT_FALSE(bystander.IsUserLoggedIn());
}

TEST_F(SignInTest, WithoutTokenOrPasswordNothingIsSent) {
    ASSERT_TRUE(Start());
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    EXPECT_FALSE(manager_.IsUserLoggedIn());
    EXPECT_TRUE(manager_.SentRequests().empty());
}

TEST_F(SignInTest, PasswordFlowSendsItsThreeStepsThenUserDetails) {
    // "&" and "=" in the values: they must reach the server whole.
    store_.email = u"a&b=c@example.test";
    store_.password = u"p&ss=w rd";
    ASSERT_TRUE(Start());
    Expect<AuthStarted>();
    Expect<AuthFailed>();

    manager_.RequestLogin(store_.email, store_.password);
    Expect<AuthStarted>();
    UserAuthenticated done = Expect<UserAuthenticated>();
    const std::vector<FakeManager::Sent> sent = manager_.SentRequests();
    ASSERT_EQ(manager_.SentPaths(),
              (std::vector<std::u16string>{u"en/oauth/initialize/", u"en/oauth/login/",
                                           u"en/oauth/token/", u"en/downloader/userDetails/"}));
    EXPECT_TRUE(sent[0].parameters.empty());
    EXPECT_EQ(sent[1].parameters,
              (ParameterMap{{u"username", store_.email}, {u"password", store_.password}}));
    // Login is signed with the temporary token; the exchange also with the verifier, cut at its
    // line feed.
    EXPECT_EQ(sent[1].credentials.token, u"temp");
    EXPECT_EQ(sent[1].credentials.tokenSecret, u"temp-secret");
    EXPECT_EQ(sent[2].credentials.verifier, u"abc");
    EXPECT_TRUE(sent[2].parameters.empty());

    const UserAuthenticated* result = &done;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->token, u"access");
    EXPECT_EQ(result->tokenSecret, u"access-secret");
    EXPECT_EQ(manager_.Credentials().verifier, u"abc");
    EXPECT_TRUE(manager_.IsUserLoggedIn());
}

TEST_F(SignInTest, RefusedTokenIsDroppedAndThePasswordFlowFollows) {
    ASSERT_TRUE(Start(u"revoked", u"revoked-secret"));
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    EXPECT_EQ(manager_.Credentials().token, u"");
    EXPECT_EQ(manager_.Credentials().tokenSecret, u"");
    EXPECT_FALSE(manager_.IsUserLoggedIn());

    manager_.RequestLogin(store_.email, store_.password);
    Expect<AuthStarted>();
    Expect<UserAuthenticated>();
    EXPECT_EQ(manager_.SentPaths(),
              (std::vector<std::u16string>{u"en/downloader/userDetails/", u"en/oauth/initialize/",
                                           u"en/oauth/login/", u"en/oauth/token/",
                                           u"en/downloader/userDetails/"}));

    // A wrong password fails at the login step; the flow stops there.
    manager_.Logout();
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    const size_t before = manager_.SentRequests().size();
    manager_.RequestLogin(store_.email, u"wrong");
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    const std::vector<std::u16string> paths = manager_.SentPaths();
    EXPECT_EQ(
        std::vector<std::u16string>(paths.begin() + static_cast<ptrdiff_t>(before), paths.end()),
        (std::vector<std::u16string>{u"en/oauth/initialize/", u"en/oauth/login/"}));
    EXPECT_EQ(manager_.Credentials().token, u"");
}

TEST_F(SignInTest, LogoutSignsOutWithoutARequest) {
    ASSERT_TRUE(Start());
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    manager_.RequestLogin(store_.email, store_.password);
    Expect<AuthStarted>();
    Expect<UserAuthenticated>();
    ASSERT_TRUE(manager_.IsUserLoggedIn());
    const size_t sent = manager_.SentRequests().size();

    manager_.Logout();
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    EXPECT_FALSE(manager_.IsUserLoggedIn());
    EXPECT_EQ(manager_.SentRequests().size(), sent);
    const OAuthCredentials credentials = manager_.Credentials();
    EXPECT_EQ(credentials.token, u"");
    EXPECT_EQ(credentials.tokenSecret, u"");
    EXPECT_EQ(credentials.verifier, u"abc");  // kept for the rest of the run
}

TEST_F(SignInTest, AttemptWaitsForTheConnectionAndStopEndsTheWait) {
    events_.connectionEstablished->Reset();
    events_.noInternet->Set();
    ASSERT_TRUE(Start(u"stored", u"stored-secret"));
    events_.noInternet->Reset();
    events_.connectionEstablished->Set();
    Expect<AuthStarted>();
    Expect<UserAuthenticated>();

    // Offline again: a requested attempt waits, and Stop still returns at once.
    events_.connectionEstablished->Reset();
    events_.noInternet->Set();
    manager_.RequestLogin(u"x", u"y");
    manager_.Stop();
    EXPECT_EQ(queue_.Size(), 0u);
    EXPECT_EQ(manager_.SentRequests().size(), 1u);
}

// A reply that is not the description of a user fails the attempt, but it is the store's fault,
// not the token's: the token stays for the next attempt.
TEST_F(SignInTest, RepliesThatDoNotDescribeAUserFailTheAttemptAndKeepTheToken) {
    const struct {
        const char* what;
        std::u16string reply;
        bool proves;
    } cases[] = {
        {"well-formed", u"<user><xywka>n</xywka><email>e</email></user>", true},
        {"empty texts", u"<user><xywka/><email/></user>", true},
        {"not XML", u"<user><xywka>n</xywka", false},
        {"empty", u"", false},
        {"a redirect page", u"<html><body>Moved</body></html>", false},
        {"no e-mail", u"<user><xywka>n</xywka></user>", false},
        {"no name", u"<user><email>e</email></user>", false},
        {"absurdly deep", Repeat(u"<user>", 100000) + Repeat(u"</user>", 100000), false},
    };
    for (const auto& c : cases) {
        FakeManager manager(signals_, [&](const FakeManager::Sent&, std::u16string& reply) {
            reply = c.reply;
            return Status(200);
        });
        manager.SetToken(u"stored", u"stored-secret");
        UserDetails user;
        EXPECT_EQ(manager.AuthenticateUser(user),
                  c.proves ? SignInOutcome::SignedIn : SignInOutcome::StoreUnavailable)
            << c.what;
        EXPECT_EQ(manager.Credentials().token, u"stored") << c.what;
    }
}

// Only the store's word that the credentials are wrong (401, or its own refusal page) refuses
// them. A store that is busy, down, unreachable or answering with another error says nothing
// about them: a stored token stays, and so does a token the exchange issued. Every step of both
// ways to sign in, against every kind of answer.
TEST_F(SignInTest, OnlyTheStoresRefusalDropsTheCredentials) {
    const struct {
        const char* what;
        RequestOutcome outcome;
        std::u16string body;
        SignInOutcome expected;
    } answers[] = {
        {"503", Status(503), u"Service Unavailable", SignInOutcome::StoreUnavailable},
        {"502", Status(502), u"", SignInOutcome::StoreUnavailable},
        {"429", Status(429), u"slow down", SignInOutcome::StoreUnavailable},
        {"404", Status(404), u"404 Not Found", SignInOutcome::StoreUnavailable},
        {"a gateway's 403", Status(403), u"Forbidden", SignInOutcome::StoreUnavailable},
        {"no answer", NoAnswer(), u"Operation timed out after 5001 milliseconds",
         SignInOutcome::StoreUnavailable},
        {"401", Status(401), u"401 Unauthorized: unknown token", SignInOutcome::Refused},
        {"the store's refusal page", Status(403),
         u"<h1>403 Forbidden</h1><h3>this account is closed</h3>", SignInOutcome::Refused},
    };
    const struct {
        std::u16string failing;
        bool storedToken;
    } steps[] = {
        {u"en/downloader/userDetails/", true},
        {u"en/oauth/initialize/", false},
        {u"en/oauth/login/", false},
        {u"en/oauth/token/", false},
        // The exchange issued a token: only the proof failed.
        {u"en/downloader/userDetails/", false},
    };
    for (const auto& step : steps) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(WideToUtf8(step.failing) + (step.storedToken ? " (stored token) " : " ") +
                         answer.what);
            FakeManager manager(signals_,
                                [&](const FakeManager::Sent& sent, std::u16string& reply) {
                                    if (sent.path == step.failing) {
                                        reply = answer.body;
                                        return answer.outcome;
                                    }
                                    return store_.Answer(sent, reply);
                                });
            if (step.storedToken) {
                manager.SetToken(u"stored", u"stored-secret");
            } else {
                manager.RequestLogin(store_.email, store_.password);
            }
            UserDetails user;
            EXPECT_EQ(manager.AuthenticateUser(user), answer.expected);
            const bool issued = step.storedToken || step.failing == u"en/downloader/userDetails/";
            const std::u16string kept = !issued ? u"" : step.storedToken ? u"stored" : u"access";
            EXPECT_EQ(manager.Credentials().token,
                      answer.expected == SignInOutcome::Refused ? u"" : kept);
        }
    }
}

// While the store does not answer usefully the sign-in thread says so (no failure, so no login
// dialog), keeps the token and tries again by itself with growing pauses, until it is answered.
TEST_F(SignInTest, AStoreThatDoesNotAnswerIsAskedAgainWithTheSameToken) {
    std::atomic<int> busy{3};
    FakeManager manager(signals_, [&](const FakeManager::Sent& sent, std::u16string& reply) {
        if (busy.fetch_sub(1) > 0) {
            reply = u"Service Unavailable";
            return Status(503);
        }
        return store_.Answer(sent, reply);
    });
    manager.SetSignInRetryLimits(
        RetryLimits{.firstPause = 20ms, .longestPause = 200ms, .longestServerWait = 200ms});
    ASSERT_TRUE(manager.Start(DataFolder(), queue_, u"stored", u"stored-secret"));
    uint32_t lastWait = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Expect<AuthStarted>();
        const AuthUnavailable unavailable = Expect<AuthUnavailable>();
        EXPECT_EQ(unavailable.problem, u"HTTP status 503");
        // Between half and all of 20, 40, 80 ms: each pause longer than the one before could be.
        EXPECT_GE(unavailable.retryInMs, 10u << attempt);
        EXPECT_LE(unavailable.retryInMs, 20u << attempt);
        EXPECT_GE(unavailable.retryInMs * 2, lastWait);
        lastWait = unavailable.retryInMs;
        EXPECT_FALSE(manager.IsUserLoggedIn());
        EXPECT_EQ(manager.Credentials().token, u"stored");
    }
    Expect<AuthStarted>();
    const UserAuthenticated done = Expect<UserAuthenticated>();
    EXPECT_EQ(done.token, u"stored");
    EXPECT_TRUE(manager.IsUserLoggedIn());
    for (const FakeManager::Sent& sent : manager.SentRequests()) {
        EXPECT_EQ(sent.path, u"en/downloader/userDetails/");
        EXPECT_EQ(sent.credentials.token, u"stored");
    }
    EXPECT_EQ(manager.SentRequests().size(), 4u);
}

TEST_F(SignInTest, ShutdownBetweenStepsEndsTheFlow) {
    FakeManager* self = nullptr;
    FakeManager stopping(signals_, [&](const FakeManager::Sent& sent, std::u16string& reply) {
        self->BeginTerminating();  // the quit arrives while the first step is under way
        return store_.Answer(sent, reply);
    });
    self = &stopping;
    stopping.RequestLogin(store_.email, store_.password);
    UserDetails user;
    EXPECT_EQ(stopping.AuthenticateUser(user), SignInOutcome::Stopped);
    EXPECT_EQ(stopping.SentPaths(), std::vector<std::u16string>{u"en/oauth/initialize/"});
    EXPECT_EQ(stopping.Credentials().token, u"");
}

TEST_F(SignInTest, AvatarNamesThatCouldLeaveTheFolderAreNotFetched) {
    // Nothing listens on port 1: a fetch that was tried fails fast; these must not be tried.
    store_.userDetails =
        u"<user><xywka>n</xywka><email>e</email><avatar>"
        u"<small>https://127.0.0.1:1/pics/..</small><big>https://127.0.0.1:1/</big>"
        u"</avatar></user>";
    manager_.SetDataFolder(DataFolder());
    manager_.SetToken(u"stored", u"stored-secret");
    UserDetails user;
    EXPECT_EQ(manager_.AuthenticateUser(user), SignInOutcome::SignedIn);
    EXPECT_EQ(user.smallAvatar, u"");
    EXPECT_EQ(user.bigAvatar, u"");
    EXPECT_FALSE(std::filesystem::exists(data_.Path() / ".data"));

    // An avatar that can't be fetched leaves its reference empty; the attempt still succeeds.
    store_.userDetails =
        u"<user><xywka>n</xywka><email>e</email><avatar>"
        u"<small>https://127.0.0.1:1/pics/u1.jpg</small></avatar></user>";
    EXPECT_EQ(manager_.AuthenticateUser(user), SignInOutcome::SignedIn);
    EXPECT_EQ(user.smallAvatar, u"");
}

// --- End to end against the local test store. ---

class SignInStoreTest : public ::testing::Test {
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
        Use(*store_);
        events_.noInternet->Reset();
        events_.connectionEstablished->Set();
    }

    void Use(TestStore& store) {
        current_ = &store;
        store.UseInEnvironment();
        store.ClearFaults();
        store.ClearRequests();
    }

    TestStore& Store() { return *current_; }
    std::u16string DataFolder() const { return Utf8ToWide(data_.Path().string() + "/"); }

    std::vector<std::string> ApiPaths() {
        std::vector<std::string> paths;
        for (const StoreRequest& request : Store().Requests()) {
            if (request.server == "api") {
                paths.push_back(request.path);
            }
        }
        return paths;
    }

    // The next posted event, which must be an `Event`; a default one when it is not.
    template <class Event>
    Event Expect() {
        return ExpectEvent<Event>(queue_, kMessageLimit);
    }

    static inline std::unique_ptr<TestStore> store_;
    static inline std::string storeError_;

    TestStore* current_ = nullptr;
    EngineSignals signals_ = MakeEngineSignals();
    const ConnectivityEvents& events_ = signals_.connectivity;
    TempDir data_;
    MessageQueue queue_;
};

TEST_F(SignInStoreTest, StoredTokenSendsOneRequestAndStoresTheAvatars) {
    Store().AddToken("kept-token", "kept-secret");
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Start(DataFolder(), queue_, u"kept-token", u"kept-secret"));
    Expect<AuthStarted>();
    UserAuthenticated done = Expect<UserAuthenticated>();
    manager.Stop();

    EXPECT_EQ(ApiPaths(), std::vector<std::string>{"/en/downloader/userDetails/"});
    const UserAuthenticated* result = &done;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->user.userName, Utf8ToWide(TestStore::DemoUserName()));
    EXPECT_EQ(result->user.email, Utf8ToWide(TestStore::DemoEmail()));
    EXPECT_EQ(result->user.smallAvatar, u".data//small.png");
    EXPECT_EQ(result->user.bigAvatar, u".data//big.png");
    EXPECT_GT(std::filesystem::file_size(data_.Path() / ".data/small.png"), 0u);
    EXPECT_GT(std::filesystem::file_size(data_.Path() / ".data/big.png"), 0u);
}

TEST_F(SignInStoreTest, NothingToSignInWithSendsNothing) {
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Start(DataFolder(), queue_, u"", u""));
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    manager.Stop();
    EXPECT_TRUE(Store().Requests().empty());
}

TEST_F(SignInStoreTest, RevokedTokenThenPasswordThenLogout) {
    Store().AddToken("old-token", "old-secret");
    Store().RevokeToken("old-token");
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Start(DataFolder(), queue_, u"old-token", u"old-secret"));
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    EXPECT_EQ(ApiPaths(), std::vector<std::string>{"/en/downloader/userDetails/"});
    Store().ClearRequests();

    manager.RequestLogin(Utf8ToWide(TestStore::DemoEmail()), Utf8ToWide(TestStore::DemoPassword()));
    Expect<AuthStarted>();
    UserAuthenticated done = Expect<UserAuthenticated>();
    EXPECT_TRUE(manager.IsUserLoggedIn());

    std::vector<StoreRequest> api;
    for (const StoreRequest& request : Store().Requests()) {
        if (request.server == "api") {
            api.push_back(request);
        }
    }
    ASSERT_EQ(api.size(), 4u);
    EXPECT_EQ(api[0].path, "/en/oauth/initialize/");
    EXPECT_EQ(api[1].path, "/en/oauth/login/");
    EXPECT_NE(api[1].query.find("username="), std::string::npos);
    EXPECT_NE(api[1].query.find("password="), std::string::npos);
    EXPECT_EQ(api[2].path, "/en/oauth/token/");
    EXPECT_NE(api[2].query.find("oauth_verifier="), std::string::npos);
    EXPECT_EQ(api[3].path, "/en/downloader/userDetails/");
    for (const StoreRequest& request : api) {
        EXPECT_TRUE(request.signatureValid) << request.path;
        EXPECT_EQ(request.status, 200) << request.path;
    }
    const UserAuthenticated* result = &done;
    ASSERT_NE(result, nullptr);
    bool issued = false;
    for (const StoreToken& token : Store().Tokens()) {
        issued |= token.kind == "access" && Utf8ToWide(token.token) == result->token &&
                  Utf8ToWide(token.secret) == result->tokenSecret;
    }
    EXPECT_TRUE(issued) << "the token handed over is not one the store issued";

    Store().ClearRequests();
    manager.Logout();
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    EXPECT_FALSE(manager.IsUserLoggedIn());
    manager.Stop();
    EXPECT_TRUE(Store().Requests().empty());
}

// The hiccups of a real store, one at a time, each once: the attempt it spoils is reported as
// the store not answering, the token is neither dropped nor replaced, and the next attempt, made
// by the sign-in thread itself, signs the user in with it.
TEST_F(SignInStoreTest, AStoreHiccupKeepsTheTokenAndTheNextAttemptSignsIn) {
    const struct {
        const char* what;
        const char* fault;  // on the request that fails
        bool passwordFlow;
    } hiccups[] = {
        {"503 on the user details", R"("path":"/en/downloader/userDetails/","status":503)", false},
        {"429 on the user details", R"("path":"/en/downloader/userDetails/","status":429)", false},
        {"502 on initialize", R"("path":"/en/oauth/initialize/","status":502)", true},
        {"a dropped connection", R"("path":"/en/downloader/userDetails/","cut_after":0)", false},
        // Past the five seconds without a byte that end a request.
        {"a time-out", R"("path":"/en/downloader/userDetails/","stall_seconds":8)", false},
    };
    int n = 0;
    for (const auto& hiccup : hiccups) {
        SCOPED_TRACE(hiccup.what);
        Store().ClearRequests();
        const std::string token = "hiccup-token-" + std::to_string(++n);
        Store().AddToken(token, "hiccup-secret");
        Store().SetFault(std::string(R"({"server":"api",)") + hiccup.fault + "}");
        ConnectionsManager manager(signals_);
        manager.SetSignInRetryLimits(
            RetryLimits{.firstPause = 50ms, .longestPause = 200ms, .longestServerWait = 200ms});
        if (hiccup.passwordFlow) {
            manager.RequestLogin(Utf8ToWide(TestStore::DemoEmail()),
                                 Utf8ToWide(TestStore::DemoPassword()));
        }
        ASSERT_TRUE(manager.Start(DataFolder(), queue_,
                                  hiccup.passwordFlow ? u"" : Utf8ToWide(token),
                                  hiccup.passwordFlow ? u"" : u"hiccup-secret"));
        Expect<AuthStarted>();
        const AuthUnavailable unavailable = Expect<AuthUnavailable>();
        EXPECT_FALSE(unavailable.problem.empty());
        if (!hiccup.passwordFlow) {
            EXPECT_EQ(manager.Credentials().token, Utf8ToWide(token));
        }
        Expect<AuthStarted>();
        const UserAuthenticated done = Expect<UserAuthenticated>();
        manager.Stop();
        EXPECT_TRUE(manager.IsUserLoggedIn());
        if (!hiccup.passwordFlow) {
            EXPECT_EQ(done.token, Utf8ToWide(token));
            // Both attempts were signed with the stored token, and the store still knows it.
            int proofs = 0;
            for (const StoreRequest& request : Store().Requests()) {
                if (request.server == "api") {
                    EXPECT_NE(request.query.find(token), std::string::npos);
                    proofs += request.path == "/en/downloader/userDetails/" ? 1 : 0;
                }
            }
            EXPECT_EQ(proofs, 2);
            bool known = false;
            for (const StoreToken& issued : Store().Tokens()) {
                known |= issued.token == token;
            }
            EXPECT_TRUE(known);
        } else {
            EXPECT_EQ(ApiPaths(),
                      (std::vector<std::string>{"/en/oauth/initialize/", "/en/oauth/initialize/",
                                                "/en/oauth/login/", "/en/oauth/token/",
                                                "/en/downloader/userDetails/"}));
        }
        EXPECT_EQ(queue_.Size(), 0u) << "no failure was reported";
    }
}

TEST_F(SignInStoreTest, TheLogNeverHoldsTheCredentials) {
    LogCapture log;
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Start(DataFolder(), queue_, u"", u""));
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    manager.RequestLogin(Utf8ToWide(TestStore::DemoEmail()), Utf8ToWide(TestStore::DemoPassword()));
    Expect<AuthStarted>();
    Expect<UserAuthenticated>();
    manager.Stop();

    // Every token and secret the store issued (the temporary pair too), every signature and
    // verifier that went out, and the password.
    std::vector<std::string> secrets = {TestStore::DemoPassword()};
    for (const StoreToken& token : Store().Tokens()) {
        secrets.push_back(token.token);
        secrets.push_back(token.secret);
    }
    for (const StoreRequest& request : Store().Requests()) {
        for (const std::u16string& pair : SplitString(Utf8ToWide(request.query), u'&', false)) {
            for (const char16_t* name : {u"oauth_signature=", u"oauth_verifier="}) {
                if (pair.rfind(name, 0) == 0 && pair.size() > std::u16string(name).size()) {
                    secrets.push_back(WideToUtf8(pair.substr(std::u16string(name).size())));
                }
            }
        }
    }
    ASSERT_GE(secrets.size(), 6u);
    const std::vector<LogCapture::Line> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    for (const LogCapture::Line& line : lines) {
        const std::string text = WideToUtf8(line.message);
        for (const std::string& secret : secrets) {
            EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in: " << text;
        }
    }
}

TEST_F(SignInStoreTest, BadCertificatesAreRefusedBeforeAnyCredentialLeaves) {
    int tried = 0;
    for (const char* kind : {"wrong-host", "expired", "self-signed"}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<TestStore> own;
        try {
            own = std::make_unique<TestStore>(TestStore::Options{{}, {"--certificate", kind}});
        } catch (const std::exception& error) {
            FAIL() << "the test store did not start: " << error.what();
        }
        Use(*own);
        own->AddToken("kept-token", "kept-secret");
        ConnectionsManager manager(signals_);
        // No timed retry comes between the attempts this test asks for.
        manager.SetSignInRetryLimits(RetryLimits{.firstPause = std::chrono::minutes(10),
                                                 .longestPause = std::chrono::minutes(10),
                                                 .longestServerWait = std::chrono::minutes(10)});
        ASSERT_TRUE(manager.Start(DataFolder(), queue_, u"kept-token", u"kept-secret"));
        // A server that can't prove it is the store has said nothing about the credentials.
        Expect<AuthStarted>();
        Expect<AuthUnavailable>();
        EXPECT_EQ(manager.Credentials().token, u"kept-token");
        manager.RequestLogin(Utf8ToWide(TestStore::DemoEmail()),
                             Utf8ToWide(TestStore::DemoPassword()));
        Expect<AuthStarted>();
        Expect<AuthUnavailable>();
        manager.Stop();
        // Every handshake failed: not one request, with its token or password, reached the store.
        EXPECT_TRUE(own->Requests().empty());
        EXPECT_FALSE(manager.IsUserLoggedIn());
        ++tried;
    }
    std::printf("tls: %d bad certificates tried, 0 requests reached the store\n", tried);
}

TEST_F(SignInStoreTest, PasswordWithAmpersandAndEqualsSignsIn) {
    const std::filesystem::path games = data_.Path() / "account.json";
    std::ofstream(games) << R"({"account": {"email": "a&b=c@velkora.test",)"
                         << R"( "password": "p&ss=w\u00f6rd x", "user_name": "Amp"}, "games": []})";
    std::unique_ptr<TestStore> own;
    try {
        own = std::make_unique<TestStore>(TestStore::Options{games, {}});
    } catch (const std::exception& error) {
        FAIL() << "the test store did not start: " << error.what();
    }
    Use(*own);
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Start(DataFolder(), queue_, u"", u""));
    Expect<AuthStarted>();
    Expect<AuthFailed>();
    manager.RequestLogin(u"a&b=c@velkora.test", u"p&ss=w\u00f6rd x");
    Expect<AuthStarted>();
    UserAuthenticated done = Expect<UserAuthenticated>();
    manager.Stop();
    const UserAuthenticated* result = &done;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->user.userName, u"Amp");
    EXPECT_EQ(result->user.email, u"a&b=c@velkora.test");
}

// Avatars are fetched whole at every sign-in: a picture changed behind the same address replaces
// the older file (never kept stale after a shorter one, never appended to after a longer one); a
// fetch that fails or breaks off leaves the older whole picture and no litter; and a small and a
// big picture named alike get a file each.
TEST_F(SignInStoreTest, AvatarsAreFetchedWholeEachTimeIntoFilesOfTheirOwn) {
    Store().AddToken("avatar-token", "avatar-secret");
    const std::string cdn = Store().CdnUrl();
    Store().SetFault(
        R"({"server":"api","path":"/en/downloader/userDetails/","fail_next":-1,"status":200,)"
        R"("body":"<user><xywka>n</xywka><email>e</email><avatar><small>)" +
        cdn + "/pics/64/face.png</small><big>" + cdn +
        R"(/pics/184/face.png</big></avatar></user>"})");
    ConnectionsManager manager(signals_);
    ASSERT_TRUE(manager.Connect());
    manager.SetDataFolder(DataFolder());
    const std::filesystem::path pictures = data_.Path() / ".data";
    const auto signIn = [&] {
        manager.SetToken(u"avatar-token", u"avatar-secret");
        UserDetails user;
        EXPECT_EQ(manager.AuthenticateUser(user), SignInOutcome::SignedIn);
        return user;
    };
    const auto files = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(pictures)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };

    Store().PutResource("/pics/64/face.png", "small picture, first version");
    Store().PutResource("/pics/184/face.png", "big picture");
    UserDetails user = signIn();
    EXPECT_EQ(user.smallAvatar, u".data//face.png");
    EXPECT_EQ(user.bigAvatar, u".data//big-face.png");
    EXPECT_EQ(ReadFile(pictures / "face.png"), "small picture, first version");
    EXPECT_EQ(ReadFile(pictures / "big-face.png"), "big picture");

    for (const std::string picture : {"small, 2nd", "small picture, a longer third version"}) {
        Store().PutResource("/pics/64/face.png", picture);
        user = signIn();
        EXPECT_EQ(user.smallAvatar, u".data//face.png");
        EXPECT_EQ(ReadFile(pictures / "face.png"), picture);
    }

    Store().PutResource("/pics/64/face.png", "a new picture that never arrives whole");
    for (const std::string fault : {R"("status":500)", R"("cut_after":5)"}) {
        SCOPED_TRACE(fault);
        Store().SetFault(R"({"server":"cdn","path":"/pics/64/face.png",)" + fault + "}");
        user = signIn();
        EXPECT_EQ(user.smallAvatar, u"");
        EXPECT_EQ(user.bigAvatar, u".data//big-face.png");
        EXPECT_EQ(ReadFile(pictures / "face.png"), "small picture, a longer third version");
        EXPECT_EQ(files(), (std::set<std::string>{"big-face.png", "face.png"}));
    }
}

}  // namespace
