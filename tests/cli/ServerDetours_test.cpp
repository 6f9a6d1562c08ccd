// Content servers that do not simply answer, to velkdownloader-cli run as its own process against
// the local test store: one that tells the program to come back a day later, and one that hands
// its file links over to a storage server. The first must show its wait and end the run with a
// clear failure within bounded attempts; the second must serve the game, with every byte checked,
// while a chunk index is never taken from plain HTTP.
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TextUtil.h"
#include "engine/Md5Context.h"
#include "support/CliProcess.h"
#include "support/DemoRun.h"
#include "support/FileFixtures.h"
#include "support/TempHome.h"
#include "support/TestStore.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailed = 1;
constexpr char kGame[] = "detour-game";
const std::vector<std::string> kPaths = {"setup/detour.bin", "data/detour-data.bin"};

std::string FileMd5(const fs::path& path) {
    const std::string bytes = ReadFile(path);
    Md5Context md5;
    md5.Update(bytes.data(), bytes.size());
    md5.Finalize();
    return WideToUtf8(md5.HexDigest());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

class ServerDetoursTest : public ::testing::Test {
protected:
    ServerDetoursTest() {
        store_.UseInEnvironment();
        // Two files of 3 and 2 chunks.
        store_.AddGame(std::string(R"({"name":")") + kGame +
                       R"(","title":"Detour","files":[{"id":0,"path":")" + kPaths[0] +
                       R"(","size":180000,"chunk_size":65536},{"id":1,"path":")" + kPaths[1] +
                       R"(","size":70000,"chunk_size":65536}]})");
    }

    fs::path Downloads() const { return home_.Root() / "downloads"; }
    static std::string FilePath(size_t id) {
        return std::string("/secure/") + kGame + "/" + kPaths[id];
    }
    // The same file at the store's other path.
    static std::string StoragePath(size_t id) {
        return std::string("/open/") + kGame + "/" + kPaths[id];
    }

    CliProcess::Options Run(std::vector<std::string> front,
                            std::vector<std::string> environment = {}) const {
        std::vector<std::string> args = DemoDownloadArgs(Downloads(), {kGame});
        args.insert(args.begin(), front.begin(), front.end());
        return CliProcess::Options{VELK_CLI_PROGRAM, args, runs_.Path(), {}, environment, {}, {}};
    }

    TempHome home_;
    TempDir runs_;
    TestStore store_;
};

TEST_F(ServerDetoursTest, AServerThatAsksForADayShowsItsWaitAndEndsTheRunWithAClearFailure) {
    // Every request for the first file is told to come back a day later. The longest wait the
    // program gives a server is cut to a second for this run (five minutes otherwise).
    store_.SetFault(R"({"server":"cdn","path":")" + FilePath(0) +
                    R"(","status":429,"retry_after":86400,"fail_next":-1})");
    const time_t started = time(nullptr);
    CliProcess run(Run({"--json"}, {"VELKDOWNLOADER_LONGEST_SERVER_WAIT_S=1"}));
    ASSERT_EQ(run.Wait(std::chrono::seconds(90)), kExitFailed) << run.Out() << run.Err();

    // While it waits, the row says until when, in local time, and --json gives the moment.
    bool sawWait = false;
    for (const std::string& line : Lines(run.Out())) {
        const size_t at = line.find("\"retry_at\":");
        if (at == std::string::npos || line[at + 11] == 'n') {
            continue;
        }
        const auto retryAt = static_cast<time_t>(std::stoll(line.substr(at + 11)));
        // Soon after the answer (the growing pause between attempts may be longer than the cut
        // wait of this run), never a day later.
        EXPECT_GE(retryAt, started);
        EXPECT_LE(retryAt, time(nullptr) + 60);
        struct tm local {};
        localtime_r(&retryAt, &local);
        char clock[8];
        strftime(clock, sizeof clock, "%H:%M", &local);
        EXPECT_NE(line.find(std::string("\"text\":\"Server busy \xE2\x80\x94 retrying at ") +
                            clock + "\""),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("\"state\":\"downloading\""), std::string::npos) << line;
        sawWait = true;
    }
    EXPECT_TRUE(sawWait) << run.Out();
    const std::vector<std::string> lines = Lines(run.Out());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"outcome\":\"failed\""), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("Server busy \xE2\x80\x94 it kept asking to wait; try again later"),
              std::string::npos)
        << lines.back();

    // Each chunk of the file was asked for at most five times: the attempts are bounded.
    size_t asked = 0;
    for (const StoreRequest& request : store_.Requests()) {
        if (request.path == FilePath(0)) {
            EXPECT_EQ(request.status, 429);
            ++asked;
        }
    }
    EXPECT_GE(asked, 5u);
    EXPECT_LE(asked, 3u * 5u);
}

TEST_F(ServerDetoursTest, AContentServerThatRedirectsToItsStorageServesTheGame) {
    // Every file link and every chunk index link is handed over to its twin path (the storage),
    // the way a content server does it.
    for (size_t id = 0; id < kPaths.size(); ++id) {
        store_.SetFault(R"({"server":"cdn","path":")" + FilePath(id) + R"(","redirect":")" +
                        StoragePath(id) + R"(","fail_next":-1})");
        store_.SetFault(R"({"server":"cdn","path":")" + FilePath(id) +
                        R"(.crc","status":307,"redirect":")" + StoragePath(id) +
                        R"(.crc","fail_next":-1})");
    }
    CliProcess run(Run({"--verbose"}));
    ASSERT_EQ(run.Wait(), 0) << run.Out() << run.Err();

    for (uint32_t id = 0; id < kPaths.size(); ++id) {
        EXPECT_EQ(FileMd5(Downloads() / kPaths[id]), store_.ExpectedFileMd5(kGame, id))
            << kPaths[id];
    }
    // The bytes came from the storage, each chunk with its range, once.
    size_t stored = 0;
    for (const StoreRequest& request : store_.Requests()) {
        if (request.path == StoragePath(0) || request.path == StoragePath(1)) {
            EXPECT_EQ(request.range.rfind("bytes=", 0), 0u) << request.range;
            EXPECT_EQ(request.status, 206);
            ++stored;
        }
    }
    EXPECT_EQ(stored, 5u);
    // Where each file's bytes come from is said once, not once a chunk; the index's hop too.
    const std::string out = run.Out();
    for (size_t id = 0; id < kPaths.size(); ++id) {
        const std::string served = "File " + std::to_string(id) + " of " + kGame +
                                   " is served from " + store_.CdnUrl() + StoragePath(id) +
                                   " (redirects followed: 1)";
        EXPECT_NE(out.find(served), std::string::npos) << out;
        EXPECT_EQ(out.find(served), out.rfind(served)) << out;
        EXPECT_NE(out.find("is served from " + store_.CdnUrl() + StoragePath(id) + ".crc"),
                  std::string::npos)
            << out;
    }
}

TEST_F(ServerDetoursTest, AChunkIndexRedirectedToPlainHttpIsNotTaken) {
    // Over plain HTTP anyone on the way could swap the digests the bytes are checked against.
    store_.SetFault(R"({"server":"cdn","path":")" + FilePath(0) + R"(.crc","redirect_base":")" +
                    store_.CdnHttpUrl() + R"(","fail_next":-1})");
    CliProcess run(Run({"--verbose"}));
    ASSERT_EQ(run.Wait(), kExitFailed) << run.Out() << run.Err();
    for (const StoreRequest& request : store_.Requests()) {
        EXPECT_NE(request.server, "cdn_http") << request.path;
        EXPECT_NE(request.path, FilePath(0)) << "no byte is fetched without its index";
    }
    EXPECT_NE(
        run.Out().find("Redirect not followed for: " + store_.CdnUrl() + FilePath(0) + ".crc"),
        std::string::npos)
        << run.Out();
    EXPECT_FALSE(fs::exists(Downloads() / kPaths[0]));
}

}  // namespace
