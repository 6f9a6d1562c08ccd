// Two listed games whose installers name one place on disk: the game that holds the place keeps
// it through the other's details, retries and removal; the other stops with a row that names the
// owner and a warning in the log.
#include "app/FileOwners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LifecycleFakes.h"
#include "core/RecordStore.h"
#include "support/LogCapture.h"

namespace {

const std::u16string kShared = u"common/setup.bin";

// The store's details of `name`: the shared file first, then one of its own.
DetailsReply SharedDetails(const std::u16string& name, const std::u16string& folderName = kShared) {
    DetailsReply reply = Details(name, {100, 40});
    reply.details->files[0].name = folderName;
    reply.details->files[1].name = name + u"/own.bin";
    return reply;
}

std::vector<std::u16string> FileNames(const std::vector<FileInfo>& files) {
    std::vector<std::u16string> names;
    for (const FileInfo& file : files) {
        names.push_back(file.name);
    }
    return names;
}

// The stored record of `name`, as the next start reads it.
std::unique_ptr<DownloadInfo> Stored(LifecycleRig& rig, const std::u16string& name) {
    std::optional<RegistryKey> key = OpenDownloadsKey(rig.registry);
    for (auto& record : LoadDownloadRecords(*key)) {
        if (record->name == name) {
            return std::move(record);
        }
    }
    return nullptr;
}

void ExpectStoppedBy(LifecycleRig& rig, const std::u16string& name, const std::u16string& owner,
                     const std::u16string& file = kShared) {
    const DownloadInfo* item = rig.lifecycle.FindItem(name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->state, ItemState::Failed);
    EXPECT_EQ(item->errorKind, ErrorKind::SharedFile);
    EXPECT_FALSE(item->detailsReceived);
    EXPECT_EQ(rig.rows.Of(name).status, u"Not downloaded: " + file +
                                            u" would overwrite a file of \"Title of " + owner +
                                            u"\" (" + owner + u")");
    EXPECT_EQ(rig.rows.Of(name).state, RowFailed);
    EXPECT_EQ(rig.rows.Of(name).button, static_cast<uint32_t>(WM_APP_RETRY_ITEM));
    for (const std::u16string& handed : rig.engine.downloads) {
        EXPECT_NE(handed, name);
    }
}

// A game whose details name a place another listed game's file holds stops, whatever way its
// folder spells that place; a place elsewhere, or a game that has gone, lets it download.
TEST(FileOwnersTest, AGameWhoseFileWouldOverwriteAnothersStopsAndRetriesOnceItHasGone) {
    const struct Case {
        const char* title;
        std::u16string secondFolder;
        std::u16string secondName;
        bool stops;
    } cases[] = {
        {"the same path", u"/games/", kShared, true},
        {"the same folder spelt otherwise", u"\\games\\\\", kShared, true},
        {"the same place through the name", u"/games/common/", u"setup.bin", true},
        {"another downloads folder", u"/elsewhere/", kShared, false},
        {"another name", u"/games/", u"common/setup2.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        LifecycleRig rig;
        rig.Connect();
        ASSERT_EQ(rig.lifecycle.AddItemFromUrl(u"one"), ItemLifecycle::AddResult::Added);
        rig.lifecycle.HandleMessage(SharedDetails(u"one"));
        ASSERT_EQ(rig.lifecycle.ActiveName(), u"one");
        rig.downloads = c.secondFolder;
        ASSERT_EQ(rig.lifecycle.AddItemFromUrl(u"two"), ItemLifecycle::AddResult::Added);
        LogCapture log;
        rig.lifecycle.HandleMessage(SharedDetails(u"two", c.secondName));
        if (!c.stops) {
            EXPECT_TRUE(rig.lifecycle.FindItem(u"two")->detailsReceived);
            EXPECT_EQ(rig.lifecycle.FindItem(u"two")->state, ItemState::Paused);
            EXPECT_TRUE(log.Warnings().empty());
            continue;
        }
        ExpectStoppedBy(rig, u"two", u"one", c.secondName);
        EXPECT_EQ(log.Warnings(), std::vector<std::u16string>{
                                      u"Game two is not downloaded: its file " + c.secondName +
                                      u" would overwrite a file of game one "
                                      u"(common/setup.bin)"});
        EXPECT_TRUE(Stored(rig, u"two")->files.empty());
        EXPECT_EQ(FileNames(rig.lifecycle.FindItem(u"one")->files),
                  (std::vector<std::u16string>{kShared, u"one/own.bin"}));

        // A retry asks the store again and stops again while the other game is listed, also
        // while that one is being removed: until the engine releases it, its files are its own.
        rig.lifecycle.OnRowCommand(WM_APP_RETRY_ITEM, u"two", 0);
        rig.lifecycle.HandleMessage(SharedDetails(u"two", c.secondName));
        ExpectStoppedBy(rig, u"two", u"one", c.secondName);
        rig.lifecycle.OnRowCommand(WM_APP_REMOVE_ITEM, u"one", 0);
        rig.lifecycle.OnRowCommand(WM_APP_RETRY_ITEM, u"two", 0);
        rig.lifecycle.HandleMessage(SharedDetails(u"two", c.secondName));
        EXPECT_EQ(rig.lifecycle.FindItem(u"two")->errorKind, ErrorKind::SharedFile);

        rig.lifecycle.HandleMessage(ItemReleased{u"one"});
        rig.lifecycle.OnRowCommand(WM_APP_RETRY_ITEM, u"two", 0);
        rig.lifecycle.HandleMessage(SharedDetails(u"two", c.secondName));
        EXPECT_TRUE(rig.lifecycle.FindItem(u"two")->detailsReceived);
        EXPECT_EQ(rig.lifecycle.ActiveName(), u"two");
    }
}

// Records that both hold the place (an earlier version let the second game take it): a completed
// game keeps it before one that is not, then the game listed first. The other gives the place up
// in its stored record, whatever order the details come in, and keeps its own file.
TEST(FileOwnersTest, RecordsThatBothHoldAPlaceLeaveItToTheGameThatGoesFirst) {
    const struct Case {
        const char* title;
        std::vector<std::u16string> listOrder;
        std::u16string completed;  // empty: neither
        std::u16string owner;
    } cases[] = {
        {"neither completed: the first listed", {u"one", u"two"}, u"", u"one"},
        {"neither completed, other order", {u"two", u"one"}, u"", u"two"},
        {"the completed one, though listed second", {u"one", u"two"}, u"two", u"two"},
    };
    for (const Case& c : cases) {
        for (const bool ownerAnswersFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.title) +
                         (ownerAnswersFirst ? ", owner answers first" : ", owner answers last"));
            LifecycleRig rig;
            {
                std::optional<RegistryKey> key = OpenDownloadsKey(rig.registry);
                for (size_t at = 0; at < c.listOrder.size(); ++at) {
                    DownloadInfo record(u"/games/");
                    record.name = c.listOrder[at];
                    record.title = u"Title of " + record.name;
                    record.listPosition = static_cast<int32_t>(at);
                    record.files = SharedDetails(record.name).details->files;
                    record.completed = record.name == c.completed;
                    record.total = 140;
                    ASSERT_TRUE(SaveDownloadRecord(*key, record));
                }
            }
            rig.lifecycle.LoadStoredItems();
            rig.Connect();
            const std::u16string other = c.owner == u"one" ? u"two" : u"one";
            for (const std::u16string& name :
                 ownerAnswersFirst ? std::vector{c.owner, other} : std::vector{other, c.owner}) {
                rig.lifecycle.HandleMessage(SharedDetails(name));
            }
            ExpectStoppedBy(rig, other, c.owner);
            EXPECT_EQ(rig.lifecycle.FindItem(c.owner)->errorKind, ErrorKind::None);
            EXPECT_TRUE(rig.lifecycle.FindItem(c.owner)->detailsReceived);
            const std::unique_ptr<DownloadInfo> stored = Stored(rig, other);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(FileNames(stored->files), std::vector<std::u16string>{other + u"/own.bin"});
            EXPECT_FALSE(stored->completed);
            EXPECT_EQ(Stored(rig, c.owner)->files.size(), 2u);
        }
    }
}

// A removal with files hands the engine only the files no other listed game holds too, and says
// which it leaves; a removal from the list alone hands the record as it is.
TEST(FileOwnersTest, ARemovalWithFilesLeavesAFileAnotherGameHolds) {
    LifecycleRig rig;
    {
        std::optional<RegistryKey> key = OpenDownloadsKey(rig.registry);
        for (const std::u16string name : {u"one", u"two"}) {
            DownloadInfo record(u"/games/");
            record.name = name;
            record.listPosition = name == u"one" ? 0 : 1;
            record.files = SharedDetails(name).details->files;
            ASSERT_TRUE(SaveDownloadRecord(*key, record));
        }
    }
    rig.lifecycle.LoadStoredItems();
    const std::vector<FileOwnedElsewhere> held =
        FilesHeldElsewhere(*rig.lifecycle.FindItem(u"two"), rig.lifecycle.Items());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].file, 0u);
    EXPECT_EQ(held[0].owner, rig.lifecycle.FindItem(u"one"));
    EXPECT_EQ(held[0].ownerFile, kShared);

    LogCapture log;
    rig.lifecycle.OnRowCommand(WM_APP_REMOVE_ITEM, u"two", 1);
    ASSERT_EQ(rig.engine.removals.size(), 1u);
    EXPECT_EQ(FileNames(rig.engine.removals[0].files), std::vector<std::u16string>{u"two/own.bin"});
    EXPECT_TRUE(log.Contains(u"Keeping common/setup.bin of two: it is also a file of game one"));

    rig.lifecycle.OnRowCommand(WM_APP_REMOVE_ITEM, u"one", 0);
    ASSERT_EQ(rig.engine.removals.size(), 2u);
    EXPECT_EQ(rig.engine.removals[1].files.size(), 2u);
}

}  // namespace
