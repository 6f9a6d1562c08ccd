// velkdownloader-cli and the stored sign-in, as built, against the local test store: a store that
// has a bad moment costs no sign-in, one that stays down ends the run with the store's name after a
// bounded wait, and `logout` forgets the sign-in for good.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CVelkDownloaderApp.h"
#include "app/ItemLifecycle.h"
#include "core/TextUtil.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "support/CliProcess.h"
#include "support/CliProgramRun.h"
#include "support/DemoRun.h"
#include "support/TempHome.h"
#include "support/TestStore.h"

namespace fs = std::filesystem;

namespace {

class SignInTrustTest : public ::testing::Test {
protected:
    SignInTrustTest() { store_.UseInEnvironment(); }

    fs::path Downloads() const { return home_.Root() / "downloads"; }

    // The sign-in of an earlier run, as it would have stored it.
    void StoreSignIn() {
        store_.AddToken(kToken, "trusted-secret-0123456789");
        std::optional<RegistryKey> settings = RegistryKey::Create(
            Registry::Open(Registry::DefaultPath()), CVelkDownloaderApp::kSettingsKeyPath);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(settings->SetString(u"token", Utf8ToWide(kToken)));
        ASSERT_TRUE(settings->SetString(u"secret", u"trusted-secret-0123456789"));
    }

    ItemLifecycle::Credentials Stored() const {
        return ItemLifecycle::ReadStoredCredentials(Registry::Open(Registry::DefaultPath()));
    }

    // Requests that reached the store signed with the stored token.
    int SignedWithStoredToken() const {
        int count = 0;
        for (const StoreRequest& request : store_.Requests()) {
            count += request.query.find(std::string("oauth_token=") + kToken) != std::string::npos;
        }
        return count;
    }

    static constexpr const char* kToken = "trusted-token-0123456789";
    TempHome home_;
    TempDir runs_;
    TestStore store_;
};

// One bad answer (or none) to the sign-in, of each kind: the run waits it out with the stored
// token and downloads; the sign-in stays stored and nothing says it was refused.
TEST_F(SignInTrustTest, AStoreHiccupCostsNoSignIn) {
    const struct {
        const char* what;
        const char* fault;
    } hiccups[] = {
        {"503", R"("status":503,"fail_next":2)"},
        {"429", R"("status":429,"body":"slow down")"},
        {"a dropped connection", R"("cut_after":0)"},
        {"a gateway's 404", R"("status":404)"},
    };
    StoreSignIn();
    for (const auto& hiccup : hiccups) {
        SCOPED_TRACE(hiccup.what);
        store_.ClearRequests();
        store_.SetFault(std::string(R"({"server":"api","path":"/en/downloader/userDetails/",)") +
                        hiccup.fault + "}");
        CliRun run(runs_.Path(),
                   {"--folder", Downloads().string(), "velkdownloader://single-file-game"});
        EXPECT_EQ(run.Wait(), 0) << run.Out() << run.Err();
        EXPECT_EQ(run.Err().find("refused"), std::string::npos) << run.Err();
        EXPECT_NE(run.Out().find("The store is not answering the sign-in"), std::string::npos)
            << run.Out();
        EXPECT_EQ(WideToUtf8(Stored().token), kToken);
        EXPECT_GE(SignedWithStoredToken(), 2) << "the attempt after the hiccup used it again";
    }
}

// A store that keeps failing the sign-in: after the wait the run ends with 1 and a message that
// names the store and what it answered, not the password; the stored sign-in stays.
TEST_F(SignInTrustTest, AStoreThatStaysDownEndsTheRunNamingTheStore) {
    StoreSignIn();
    store_.SetFault(
        R"({"server":"api","path":"/en/downloader/userDetails/","status":503,"fail_next":-1})");
    const auto started = std::chrono::steady_clock::now();
    CliRun run(runs_.Path(), {"--store-wait", "3", "--folder", Downloads().string(),
                              "velkdownloader://single-file-game"});
    EXPECT_EQ(run.Wait(std::chrono::seconds(40)), 1) << run.Out() << run.Err();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::seconds(3));
    const std::string err = run.Err();
    EXPECT_NE(err.find("the store at " + store_.ApiUrl() +
                       " did not answer the sign-in for 3 s "
                       "(HTTP status 503)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("password"), std::string::npos) << err;
    EXPECT_EQ(err.find("refused by"), std::string::npos) << err;
    EXPECT_EQ(WideToUtf8(Stored().token), kToken);
    EXPECT_GE(SignedWithStoredToken(), 2) << "it kept asking";

    // The store's own refusal still refuses, as before.
    store_.ClearFaults();
    store_.RevokeToken(kToken);
    CliRun refused(runs_.Path(),
                   {"--folder", Downloads().string(), "velkdownloader://single-file-game"});
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.Err().find("the stored sign-in was refused by the store"), std::string::npos)
        << refused.Err();
}

// `logout` deletes the stored pair at once; the next run is not signed in and sends nothing
// signed with the old token. While another instance runs, it refuses and changes nothing.
TEST_F(SignInTrustTest, LogoutForgetsTheStoredSignIn) {
    StoreSignIn();
    {
        InstanceLock running;
        ASSERT_EQ(running.Acquire(), InstanceLock::Result::First);
        CliRun busy(runs_.Path(), {"logout"});
        EXPECT_EQ(busy.Wait(), 1);
        EXPECT_EQ(busy.Err(),
                  "velkdownloader-cli: VelkDownloader is running; log out from its window, or "
                  "quit it first\n");
        EXPECT_EQ(WideToUtf8(Stored().token), kToken);
    }
    CliRun logout(runs_.Path(), {"logout"});
    EXPECT_EQ(logout.Wait(), 0) << logout.Err();
    EXPECT_NE(logout.Out().find("Logged out"), std::string::npos) << logout.Out();
    EXPECT_TRUE(Stored().token.empty());
    EXPECT_TRUE(Stored().secret.empty());
    std::optional<RegistryKey> settings = RegistryKey::Open(Registry::Open(Registry::DefaultPath()),
                                                            CVelkDownloaderApp::kSettingsKeyPath);
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->Query(u"token"));
    EXPECT_FALSE(settings->Query(u"secret"));

    store_.ClearRequests();
    CliRun after(runs_.Path(),
                 {"--folder", Downloads().string(), "velkdownloader://single-file-game"});
    EXPECT_EQ(after.Wait(), 1);
    EXPECT_NE(after.Err().find("not signed in: no sign-in is stored"), std::string::npos)
        << after.Err();
    EXPECT_EQ(SignedWithStoredToken(), 0);

    CliRun again(runs_.Path(), {"logout"});
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_EQ(again.Out(), "No sign-in is stored\n");
    CliRun extra(runs_.Path(), {"logout", "now"});
    EXPECT_EQ(extra.Wait(), 2);
}

}  // namespace
