// The window's sign-in state across a store's bad moment and across runs: a store that does not
// answer is shown as such, never as a refused sign-in, and a logout lasts past a restart.
#include <gtest/gtest.h>

#include <QPushButton>

#include <chrono>
#include <string>

#include "controls/ProgressListView.h"
#include "controls/StatusControl.h"
#include "core/TextUtil.h"
#include "support/WindowFixture.h"
#include "ui/CLoginDlg.h"

namespace {

class SignInStateTest : public ::testing::Test, public WindowFixture {};

// The store answers the proof of the stored sign-in with 503 a few times: no login dialog, the
// waiting row and the status bar say that the store is not answering, and the window signs in
// with the same token by itself once the store answers.
TEST_F(SignInStateTest, AStoreThatDoesNotAnswerIsShownAndTheWindowSignsInWhenItDoes) {
    StoreSignIn();
    store.SetFault(
        R"({"server":"api","path":"/en/downloader/userDetails/","status":503,"fail_next":3})");
    DialogAnswerer<CLoginDlg> login([](CLoginDlg& dialog) { dialog.CancelButton()->click(); });
    CVelkDownloaderDlg& window = StartWindow({"velkdownloader://single-file-game"});
    ASSERT_TRUE(PumpUntil([&] { return !Lifecycle().StoreProblem().empty(); }));
    const int row = window.List()->FindRow(u"single-file-game");
    ASSERT_GE(row, 0);
    ASSERT_TRUE(PumpUntil([&] {
        return window.List()->Row(row).statusText ==
               u"the store is not answering (HTTP status 503); trying again";
    })) << WideToUtf8(window.List()->Row(row).statusText);
    EXPECT_EQ(window.Status()->connectionMode, StatusMode::Offline);

    ASSERT_TRUE(SignedInAndOnline());
    EXPECT_EQ(login.Count(), 0) << "a store's hiccup is no refused sign-in";
    EXPECT_EQ(ItemLifecycle::ReadStoredCredentials(registry).token, u"window-token-0123456789");
    ASSERT_TRUE(PumpUntil([&] {
        const DownloadInfo* item = Lifecycle().FindItem(u"single-file-game");
        return item != nullptr && item->detailsReceived;
    }));
}

// Logout is for good: the stored sign-in goes at once, and a restart asks for the password
// instead of signing the previous user in again, without a request signed with the old token.
TEST_F(SignInStateTest, AfterLogoutARestartShowsTheLoginDialog) {
    StoreSignIn();
    {
        DialogAnswerer<CLoginDlg> unexpected(
            [](CLoginDlg& dialog) { dialog.CancelButton()->click(); });
        CVelkDownloaderDlg& window = StartWindow();
        ASSERT_TRUE(SignedInAndOnline());
        window.OnHeaderCommand(ID_LOGIN_LOGOUT);
        ASSERT_TRUE(PumpUntil([&] { return !Lifecycle().SignedIn(); }));
        EXPECT_EQ(unexpected.Count(), 0) << "no dialog after the user signed out";
        const ItemLifecycle::Credentials stored = ItemLifecycle::ReadStoredCredentials(registry);
        EXPECT_TRUE(stored.token.empty());
        EXPECT_TRUE(stored.secret.empty());
        window.Quit();
        ownedWindow.reset();
        app->Shutdown();
        app->ExitInstance();
        app.reset();
    }
    store.ClearRequests();
    DialogAnswerer<CLoginDlg> login([](CLoginDlg& dialog) { dialog.CancelButton()->click(); });
    StartWindow();
    ASSERT_TRUE(PumpUntil([&] { return login.Count() == 1; }));
    EXPECT_FALSE(Lifecycle().SignedIn());
    for (const StoreRequest& request : store.Requests()) {
        EXPECT_EQ(request.query.find("window-token-0123456789"), std::string::npos) << request.path;
    }
}

}  // namespace
