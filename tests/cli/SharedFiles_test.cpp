// Two games whose installers name the same path ("common/setup.bin") in one downloads folder,
// through velkdownloader-cli against the local test store: the game listed first keeps its file
// through the other's download, `list`, `verify` and `remove --delete-files`, and the other stops
// with a message that names the game the file belongs to.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/DownloadInfo.h"
#include "core/RecordStore.h"
#include "core/TextUtil.h"
#include "platform/Registry.h"
#include "support/CliProcess.h"
#include "support/CliProgramRun.h"
#include "support/DemoRun.h"
#include "support/FaultChecks.h"
#include "support/FileFixtures.h"
#include "support/TempHome.h"
#include "support/TestStore.h"

namespace fs = std::filesystem;

namespace {

const std::string kOne = "common-setup-one";
const std::string kTwo = "common-setup-two";
const std::string kShared = "common/setup.bin";
const std::string kRefusal = kTwo +
                             ": Not downloaded: common/setup.bin would overwrite a file of "
                             "\"Common Setup One\" (common-setup-one)";

class SharedFilesTest : public ::testing::Test {
protected:
    SharedFilesTest() { store_.UseInEnvironment(); }

    fs::path Downloads() const { return home_.Root() / "downloads"; }

    // Runs the program to its end; its exit code, with what it printed kept for the checks.
    int Run(const std::vector<std::string>& args) {
        CliRun run(runs_.Path(), args);
        const int code = run.Wait();
        out_ = run.Out();
        err_ = run.Err();
        return code;
    }

    int Download(const std::string& game, const fs::path& folder) {
        std::vector<std::string> args = DemoDownloadArgs(folder, {game});
        args.insert(args.begin(), "--verbose");
        return Run(args);
    }

    // `list --json` as name -> "state bytes/total".
    std::map<std::string, std::string> Listed() {
        EXPECT_EQ(Run({"list", "--json"}), 0) << err_;
        std::map<std::string, std::string> games;
        for (size_t at = 0; at < out_.size();) {
            size_t end = out_.find('\n', at);
            end = end == std::string::npos ? out_.size() : end;
            const std::string line = out_.substr(at, end - at);
            at = end + 1;
            const auto field = [&](const std::string& key) {
                const size_t start = line.find("\"" + key + "\":") + key.size() + 3;
                const size_t stop = line.find_first_of(",}", start);
                std::string value = line.substr(start, stop - start);
                if (!value.empty() && value.front() == '"') {
                    value = value.substr(1, value.size() - 2);
                }
                return value;
            };
            games[field("name")] = field("state") + " " + field("bytes") + "/" + field("total");
        }
        return games;
    }

    // Bytes of the game's installer files (not its chunk indexes) that the CDN served.
    uint64_t ContentServed(const std::string& game) const {
        const std::string prefix = "/secure/" + game + "/";
        uint64_t bytes = 0;
        for (const StoreRequest& request : store_.Requests()) {
            const bool index = request.path.size() >= 4 &&
                               request.path.compare(request.path.size() - 4, 4, ".crc") == 0;
            if (request.server.rfind("cdn", 0) == 0 && request.path.rfind(prefix, 0) == 0 &&
                !index) {
                bytes += request.bytesSent;
            }
        }
        return bytes;
    }

    std::string SharedDigest() const { return FileDigest(Downloads() / kShared); }

    // A record of the second game as a version that let both games claim the file left it:
    // both files listed, completed, in the first game's folder, below it in the list.
    void StoreClaimingRecordOfTwo() const {
        DownloadInfo record(Wide(Downloads()) + u"/");
        record.name = Utf8ToWide(kTwo);
        record.title = u"Common Setup Two";
        record.listPosition = 1;
        record.completed = true;
        for (const char* path : {"common/setup.bin", "common-setup-two/data.bin"}) {
            FileInfo file;
            file.id = static_cast<uint32_t>(record.files.size());
            file.name = Utf8ToWide(path);
            file.size = file.id == 0 ? 150000 : 40000;
            record.files.push_back(file);
        }
        record.total = 190000;
        std::optional<RegistryKey> key = OpenDownloadsKey(Registry::Open(Registry::DefaultPath()));
        ASSERT_TRUE(key);
        ASSERT_TRUE(SaveDownloadRecord(*key, record));
    }

    TempHome home_;
    TempDir runs_;
    TestStore store_;
    std::string out_;
    std::string err_;
};

TEST_F(SharedFilesTest, TheSecondGameStopsAndNoCommandTouchesTheFirstGamesFile) {
    ASSERT_EQ(Download(kOne, Downloads()), 0) << out_ << err_;
    const std::string digestOfOne = store_.ExpectedFileMd5(kOne, 0);
    ASSERT_EQ(SharedDigest(), digestOfOne);

    // The same folder spelt through a link and with a doubled slash is still the same folder.
    const fs::path link = home_.Root() / "downloads-link";
    fs::create_directory_symlink(Downloads(), link);
    store_.ClearRequests();
    EXPECT_EQ(Download(kTwo, fs::path(link.string() + "//")), 1) << out_ << err_;
    EXPECT_NE(err_.find("velkdownloader-cli: " + kRefusal + "\n"), std::string::npos) << err_;
    EXPECT_NE(out_.find("[WRN]"), std::string::npos);
    EXPECT_NE(out_.find("Game common-setup-two is not downloaded: its file common/setup.bin would "
                        "overwrite a file of game common-setup-one"),
              std::string::npos)
        << out_;
    EXPECT_EQ(SharedDigest(), digestOfOne);
    EXPECT_EQ(ContentServed(kTwo), 0u);
    for (const auto& entry : fs::recursive_directory_iterator(Downloads())) {
        EXPECT_EQ(entry.path().filename().string().find(".chunk"), std::string::npos)
            << entry.path();
    }

    // Each game is counted from its own chunk indexes.
    EXPECT_EQ(Listed(), (std::map<std::string, std::string>{{kOne, "completed 270000/270000"},
                                                            {kTwo, "paused 0/0"}}));

    EXPECT_EQ(Run({"verify", "velkdownloader://" + kOne}), 0) << out_ << err_;
    EXPECT_NE(out_.find("Verified common-setup-one: 0 of 6 chunks repaired"), std::string::npos)
        << out_;
    EXPECT_EQ(Run({"verify", "velkdownloader://" + kTwo}), 1) << out_ << err_;
    EXPECT_NE(err_.find(kRefusal), std::string::npos) << err_;
    EXPECT_EQ(SharedDigest(), digestOfOne);

    EXPECT_EQ(Run({"remove", kTwo, "--delete-files"}), 0) << err_;
    EXPECT_EQ(out_,
              "Removed common-setup-two (Common Setup Two) from the list, and 0 of its files from "
              "the disk\n");
    EXPECT_EQ(SharedDigest(), digestOfOne);
    EXPECT_EQ(Listed(), (std::map<std::string, std::string>{{kOne, "completed 270000/270000"}}));

    // Once the first game has gone, the path is free for the second.
    EXPECT_EQ(Run({"remove", kOne, "--delete-files"}), 0) << err_;
    EXPECT_FALSE(fs::exists(Downloads() / kShared));
    EXPECT_EQ(Download(kTwo, Downloads()), 0) << out_ << err_;
    EXPECT_EQ(SharedDigest(), store_.ExpectedFileMd5(kTwo, 0));
}

// Records that a version without this care left both claiming the file: removing the second game
// with its files keeps the shared one and says so, and its download stops and gives the claim up.
TEST_F(SharedFilesTest, RecordsThatAlreadyShareAFileLeaveItToTheFirstGame) {
    ASSERT_EQ(Download(kOne, Downloads()), 0) << out_ << err_;
    const std::string digestOfOne = store_.ExpectedFileMd5(kOne, 0);

    StoreClaimingRecordOfTwo();
    WriteFile(Downloads() / "common-setup-two/data.bin", "the second game's own file");
    EXPECT_EQ(Run({"remove", kTwo, "--delete-files"}), 0) << err_;
    EXPECT_EQ(out_,
              "Removed common-setup-two (Common Setup Two) from the list, and 1 of its files from "
              "the disk\n");
    EXPECT_EQ(err_,
              "velkdownloader-cli: kept common/setup.bin: it is also a file of common-setup-one\n");
    EXPECT_EQ(SharedDigest(), digestOfOne);
    EXPECT_FALSE(fs::exists(Downloads() / "common-setup-two/data.bin"));

    StoreClaimingRecordOfTwo();
    EXPECT_EQ(Download(kTwo, Downloads()), 1) << out_ << err_;
    EXPECT_NE(err_.find(kRefusal), std::string::npos) << err_;
    EXPECT_EQ(SharedDigest(), digestOfOne);
    for (const StoredRecord& record : StoredRecords(Registry::DefaultPath())) {
        if (record.name == kTwo) {
            EXPECT_EQ(record.files, 1u);
            EXPECT_FALSE(record.completed);
        }
    }
    EXPECT_EQ(Listed(), (std::map<std::string, std::string>{{kOne, "completed 270000/270000"},
                                                            {kTwo, "paused 0/40000"}}));
}

}  // namespace
