// What becomes of the games named on velkdownloader-cli's command line, as built, against the
// local test store: one handed to a running instance counts as handed over only once that
// instance says it took it; a name the store has no game of leaves nothing behind; a full list
// says so.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/HandOffAnswer.h"
#include "core/DownloadInfo.h"
#include "core/RecordStore.h"
#include "core/TextUtil.h"
#include "platform/HandOff.h"
#include "platform/HandOffReply.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "support/CliProcess.h"
#include "support/CliProgramRun.h"
#include "support/DemoRun.h"
#include "support/TempHome.h"
#include "support/TestStore.h"
#include "support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::u16string> StoredNames() {
    std::optional<RegistryKey> key = OpenDownloadsKey(Registry::Open(Registry::DefaultPath()));
    std::vector<std::u16string> names;
    if (key) {
        for (const auto& record : LoadDownloadRecords(*key)) {
            names.push_back(record->name);
        }
    }
    return names;
}

class LinksHandedOverTest : public ::testing::Test {
protected:
    LinksHandedOverTest() { store_.UseInEnvironment(); }
    fs::path Downloads() const { return home_.Root() / "downloads"; }

    TempHome home_;
    TempDir runs_;
    TestStore store_;
};

// A running instance (here the test itself holding the lock and the hand-off objects) answers
// each way it can, or not at all: "Handed over" is printed only for a game it took, and every
// other answer ends the start with 1 and the reason.
TEST_F(LinksHandedOverTest, HandedOverIsSaidOnlyOnceTheRunningInstanceTookTheGame) {
    InstanceLock lock;
    ASSERT_EQ(lock.Acquire(), InstanceLock::Result::First);
    std::unique_ptr<HandOffReceiver> receiver = HandOffReceiver::Create();
    ASSERT_TRUE(receiver);
    std::atomic<uint32_t> answer{0};  // 0: the block is read, but nobody answers
    receiver->Start([&] {
        const HandOffRequest request = receiver->TakeRequest();
        if (answer.load() != 0) {
            AnswerHandOff(request.replyName, answer.load());
        }
        receiver->ReturnToken();
    });
    const struct {
        HandOffAnswer answer;
        int exitCode;
        std::string said;  // on standard output (0) or standard error (1)
    } cases[] = {
        {HandOffAnswer::Taken, 0, "Handed over to the running instance: handed-game\n"},
        {HandOffAnswer::ListFull, 1, "The list is full: handed-game was not added"},
        {HandOffAnswer::Quitting, 1, "VelkDownloader is quitting and did not take the link"},
        // Nobody answers: after the wait, no claim that it was taken.
        {HandOffAnswer{0}, 1, "did not confirm that it took the link over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        answer.store(static_cast<uint32_t>(c.answer));
        CliRun run(runs_.Path(), {"velkdownloader://handed-game"});
        EXPECT_EQ(run.Wait(std::chrono::seconds(30)), c.exitCode) << run.Out() << run.Err();
        if (c.exitCode == 0) {
            EXPECT_EQ(run.Out(), c.said);
        } else {
            EXPECT_EQ(run.Out().find("Handed over"), std::string::npos) << run.Out();
            EXPECT_NE(run.Err().find(c.said), std::string::npos) << run.Err();
        }
    }
}

// A real running instance, a download run, takes a game from a later start into its own run
// and downloads it too; the later start says so only after that.
TEST_F(LinksHandedOverTest, ADownloadRunTakesAGameFromALaterStart) {
    store_.SetFault(R"({"server":"cdn","path_prefix":"/secure/demo-game/","fail_next":-1,)"
                    R"("rate":200000})");
    CliRun first(runs_.Path(), DemoDownloadArgs(Downloads(), {"demo-game"}));
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const std::u16string& name : StoredNames()) {
                if (name == u"demo-game") {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(20)))
        << first.Out() << first.Err();
    CliRun second(runs_.Path(), {"velkdownloader://single-file-game"});
    EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 0) << second.Err();
    EXPECT_EQ(second.Out(), "Handed over to the running instance: single-file-game\n");
    store_.ClearFaults();
    EXPECT_EQ(first.Wait(std::chrono::seconds(90)), 0) << first.Out() << first.Err();
    EXPECT_NE(first.Out().find("Added by another start: single-file-game"), std::string::npos);
    EXPECT_TRUE(fs::exists(Downloads() / "single.bin"));
}

// A name the store has no game of is refused with that reason after one request, and leaves no
// record behind; the real game beside it downloads.
TEST_F(LinksHandedOverTest, ANameTheStoreHasNoGameOfLeavesNothingBehind) {
    CliRun run(runs_.Path(), DemoDownloadArgs(Downloads(), {"no-such-game", "single-file-game"}));
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    EXPECT_NE(run.Err().find("no-such-game: The store has no game named \"no-such-game\"."),
              std::string::npos)
        << run.Err();
    EXPECT_EQ(StoredNames(), std::vector<std::u16string>{u"single-file-game"});
    int asked = 0;
    for (const StoreRequest& request : store_.Requests()) {
        asked += request.path == "/en/downloader/gameDetails/no-such-game" ? 1 : 0;
    }
    EXPECT_EQ(asked, 1);
}

// A full list refuses a game with that reason, not as a refusal of the store's. (The stored names
// are none of the store's games: those the run asks the store about leave the list.)
TEST_F(LinksHandedOverTest, AFullListSaysSo) {
    {
        std::optional<RegistryKey> key = OpenDownloadsKey(Registry::Open(Registry::DefaultPath()));
        ASSERT_TRUE(key);
        std::vector<DownloadInfo> records(100, DownloadInfo(Utf8ToWide(Downloads().string())));
        std::vector<const DownloadInfo*> pointers;
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].name = u"listed-" + Utf8ToWide(std::to_string(i));
            records[i].listPosition = static_cast<int32_t>(i);
            pointers.push_back(&records[i]);
        }
        ASSERT_EQ(SaveDownloadRecords(*key, pointers), std::vector<bool>(100, true));
    }
    CliRun run(runs_.Path(), DemoDownloadArgs(Downloads(), {"single-file-game"}));
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    EXPECT_NE(run.Err().find("single-file-game: The list is full: single-file-game was not added"),
              std::string::npos)
        << run.Err();
    EXPECT_EQ(run.Err().find("refused"), std::string::npos) << run.Err();
    for (const std::u16string& name : StoredNames()) {
        EXPECT_NE(name, u"single-file-game");
    }
}

}  // namespace
