// A store whose chunk index contradicts itself: every chunk matches its digest, the whole file
// does not match the file's digest. Fetching again would bring the same bytes, so the file is
// fetched once, the game fails with a message that names the store's data, and what was
// downloaded stays on disk.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CliProcess.h"
#include "support/DemoRun.h"
#include "support/FileFixtures.h"
#include "support/TempHome.h"
#include "support/TestStore.h"

namespace fs = std::filesystem;

namespace {

constexpr char kGame[] = "demo-game";

// Body bytes the CDN served for the file at `path` of the game (every range, both listeners).
uint64_t ServedBytes(const TestStore& store, const std::string& path) {
    const std::string wanted = std::string("/secure/") + kGame + "/" + path;
    uint64_t total = 0;
    for (const StoreRequest& request : store.Requests()) {
        if ((request.server == "cdn" || request.server == "cdn_http") && request.path == wanted) {
            total += request.bytesSent;
        }
    }
    return total;
}

class InconsistentIndexTest : public ::testing::Test {
protected:
    InconsistentIndexTest() { store_.UseInEnvironment(); }

    fs::path Downloads() const { return home_.Root() / "downloads"; }

    TempHome home_;
    TempDir runs_;
    TestStore store_;
};

TEST_F(InconsistentIndexTest, AWrongWholeFileDigestCostsOneFetchAndKeepsWhatCame) {
    const StoreGameFile file = store_.GameFile(kGame, 0);
    store_.SetFault(R"({"server":"cdn","path":"/secure/demo-game/)" + file.path +
                    R"(.crc","wrong_file_md5":true,"fail_next":-1})");
    CliProcess run(DemoDownload(Downloads(), kGame, 4, runs_.Path()));
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();

    // Once, not once per attempt: every chunk matched, so another fetch brings the same bytes.
    EXPECT_EQ(ServedBytes(store_, file.path), file.size);
    const std::string err = run.Err();
    EXPECT_NE(err.find("The store's data for this file is inconsistent"), std::string::npos) << err;
    // What came is kept, joined whole, but never under the finished name: it did not pass.
    EXPECT_FALSE(fs::exists(Downloads() / file.path));
    EXPECT_EQ(ReadFile(Downloads() / (file.path + ".joining")),
              store_.ExpectedFileContent(kGame, 0, 0, file.size));

    // A second run asks nothing more of the content server for the file and says the same.
    store_.ClearRequests();
    CliProcess again(DemoDownload(Downloads(), kGame, 4, runs_.Path()));
    EXPECT_EQ(again.Wait(), 1) << again.Out() << again.Err();
    EXPECT_EQ(ServedBytes(store_, file.path), 0u);
    EXPECT_NE(again.Err().find("inconsistent"), std::string::npos) << again.Err();
}

}  // namespace
