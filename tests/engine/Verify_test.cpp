// Verifying a finished game: the one-pass scan of a file against its chunk digests (a table of
// damage), and the engine's verify against the test store: only damaged chunks are fetched again
// and written into their place, a missing or cut file comes again whole, an intact game costs no
// download, and a pause during the scan leaves every file as it was.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "engine/ChunkScan.h"
#include "engine/CombineEntry.h"
#include "support/WaitFor.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

// Flips one byte of the file at `offset`.
void FlipByte(const fs::path& path, uint64_t offset) {
    std::string bytes = ReadFile(path);
    ASSERT_LT(offset, bytes.size()) << path;
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5a);
    WriteFile(path, bytes);
}

// --- the scan ---

class ChunkScanTest : public ::testing::Test {
protected:
    ChunkScanTest() {
        folder = home.Home() / "scan";
        fs::create_directories(folder);
        // Chunks of 64 KiB, the last one short.
        content = TestStore::GeneratedContent("scan/file", 0, 5 * kChunk + 777);
        path = folder / "file.bin";
        WriteFile(path, content);
        entry.finishedPath = Utf8ToWide(path.string());
        entry.fileDigest = Md5Hex(content);
        for (uint64_t from = 0; from < content.size(); from += kChunk) {
            const std::string_view chunk = std::string_view(content).substr(from, kChunk);
            entry.chunkDigests.push_back(Md5Hex(chunk));
            entry.chunkLengths.push_back(chunk.size());
        }
        entry.chunkCount = static_cast<uint32_t>(entry.chunkLengths.size());
    }

    ChunkScan Scan(size_t blockSize, const std::function<bool()>& proceed = {}) {
        return ScanChunks(entry, path.string(), content.size(), proceed, {}, blockSize);
    }

    TempHome home;
    fs::path folder;
    fs::path path;
    std::string content;
    CombineEntry entry;
};

TEST_F(ChunkScanTest, NamesTheDamagedChunksWhateverTheBlockSize) {
    struct Case {
        const char* label;
        std::vector<uint64_t> flips;  // byte offsets flipped
        std::vector<uint32_t> damaged;
    };
    const uint64_t last = 5 * kChunk + 776;
    const Case cases[] = {
        {"intact", {}, {}},
        {"one chunk flipped", {2 * kChunk + 5}, {2}},
        {"first and last chunk damaged", {0, last}, {0, 5}},
        {"a chunk's last and the next one's first byte", {kChunk - 1, kChunk}, {0, 1}},
    };
    // Blocks smaller than a chunk, not dividing it, and larger than the whole file.
    for (const size_t block : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.label << ", blocks of " << block);
            WriteFile(path, content);
            for (const uint64_t at : c.flips) {
                FlipByte(path, at);
            }
            const ChunkScan scan = Scan(block);
            ASSERT_EQ(scan.outcome, ChunkScan::Outcome::kScanned);
            EXPECT_EQ(scan.damaged, c.damaged);
            EXPECT_EQ(scan.wholeMatches, c.flips.empty());
            EXPECT_EQ(scan.Intact(), c.flips.empty());
        }
    }
}

TEST_F(ChunkScanTest, AFileCutShortOrMissingIsNotScannedAndAStopDecidesNothing) {
    fs::resize_file(path, content.size() - 1);
    EXPECT_EQ(Scan(4096).outcome, ChunkScan::Outcome::kWrongSize);
    fs::remove(path);
    EXPECT_EQ(Scan(4096).outcome, ChunkScan::Outcome::kMissing);
    fs::create_directory(path);
    EXPECT_EQ(Scan(4096).outcome, ChunkScan::Outcome::kUnreadable);
    fs::remove(path);

    WriteFile(path, content);
    FlipByte(path, 5 * kChunk);
    int blocks = 0;
    const ChunkScan stopped = Scan(4096, [&blocks] { return ++blocks <= 3; });
    EXPECT_EQ(stopped.outcome, ChunkScan::Outcome::kStopped);
    EXPECT_EQ(blocks, 4);
    EXPECT_FALSE(stopped.Intact());
}

// --- the engine's verify ---

class VerifyTest : public EngineFixture {
protected:
    // A finished game of two files, downloaded by the engine itself.
    DownloadInfo FinishedGame(const std::string& name) {
        files = {{"big.bin", 8 * kChunk + 321}, {"small.bin", kChunk + 5}};
        DownloadInfo game = Game(name, files);
        StartEngine(4);
        engine->RequestDownload(game);
        EXPECT_TRUE(window.PumpUntil([&] { return Finished(game.name); }));
        EXPECT_TRUE(WaitFor([&] { return engine->CurrentDownloadName().empty(); }));
        window.seen.clear();
        store.ClearRequests();
        return game;
    }

    uint64_t ContentServed(const std::string& game) const {
        uint64_t served = 0;
        for (const FileSpec& file : files) {
            served += BytesServed(game, file.name);
        }
        return served;
    }

    // Verifies and waits for the end; the counts it reported.
    std::optional<VerifyCounts> Verify(const DownloadInfo& game) {
        engine->RequestVerify(game);
        EXPECT_TRUE(window.PumpUntil([&] { return Finished(game.name); }));
        const Seen* finished = window.Last(kEventKind<ItemFinished>);
        return finished == nullptr ? std::nullopt : finished->verify;
    }

    std::vector<FileSpec> files;
};

TEST_F(VerifyTest, RepairsWhatIsDamagedAndFetchesNothingElse) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& folder)> damage;
        uint64_t repaired;      // chunks fetched again
        uint64_t servedAtMost;  // bytes of content the store sent
    };
    const uint64_t bigSize = 8 * kChunk + 321;
    const Case cases[] = {
        {"intact", [](const fs::path&) {}, 0, 0},
        {"one chunk flipped", [](const fs::path& f) { FlipByte(f / "big.bin", 3 * kChunk + 17); },
         1, kChunk},
        {"first and last chunk damaged",
         [=](const fs::path& f) {
             FlipByte(f / "big.bin", 0);
             FlipByte(f / "big.bin", bigSize - 1);
         },
         2, kChunk + 321},
        {"file cut short", [](const fs::path& f) { fs::resize_file(f / "small.bin", 1000); }, 2,
         kChunk + 5},
        {"file missing", [](const fs::path& f) { fs::remove(f / "small.bin"); }, 2, kChunk + 5},
    };
    const DownloadInfo game = FinishedGame("verify-game");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        window.seen.clear();
        store.ClearRequests();
        c.damage(downloads);
        const std::optional<VerifyCounts> counts = Verify(game);
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->checked, 11u);
        EXPECT_EQ(counts->repaired, c.repaired);
        EXPECT_EQ(ContentServed("verify-game"), c.servedAtMost);
        // Every file whole again under its own name, nothing else left beside it.
        for (const FileSpec& file : files) {
            EXPECT_EQ(ReadFile(downloads / file.name), Content("verify-game", file)) << file.name;
        }
        EXPECT_EQ(FilesBelow(downloads), (std::vector<std::string>{"big.bin", "small.bin"}));
        // The row's check went through every byte of the big file.
        bool checkedWhole = false;
        for (const Seen& s : window.seen) {
            checkedWhole |=
                s.kind == kEventKind<CheckProgress> && s.fileId == 0 && s.bytes == bigSize;
        }
        EXPECT_TRUE(checkedWhole);
        ASSERT_TRUE(WaitFor([&] { return engine->CurrentDownloadName().empty(); }));
    }
}

TEST_F(VerifyTest, APauseStopsTheScanAndLeavesTheFilesAsTheyWere) {
    const DownloadInfo game = FinishedGame("paused-verify");
    FlipByte(downloads / "big.bin", 8 * kChunk + 100);
    const std::string damaged = ReadFile(downloads / "big.bin");

    // Paused, the scan reads no further than its first block and decides nothing.
    engine->Pause();
    engine->RequestVerify(game);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(kEventKind<ItemPaused>) > 0; }));
    EXPECT_FALSE(Finished(game.name));
    EXPECT_EQ(ReadFile(downloads / "big.bin"), damaged);
    EXPECT_EQ(FilesBelow(downloads), (std::vector<std::string>{"big.bin", "small.bin"}));
    EXPECT_TRUE(WaitFor([&] { return engine->CurrentDownloadName().empty(); }));

    engine->Resume();
    const std::optional<VerifyCounts> counts = Verify(game);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->repaired, 1u);
    EXPECT_EQ(ReadFile(downloads / "big.bin"), Content("paused-verify", files[0]));
    EXPECT_EQ(FilesBelow(downloads), (std::vector<std::string>{"big.bin", "small.bin"}));
}

// An index that contradicts itself never costs a good file, nor a fetch that can't mend it. A
// whole file that matches its digest is the store's file, whatever a chunk digest says; a file
// whose every chunk matches while the whole does not is kept and reported, not fetched again.
// A file whose whole digest and some chunk digests both disagree is damaged, and repaired; if it
// still fails its check once every chunk matches, it is kept (as its repairing file) and reported.
TEST_F(VerifyTest, AnIndexThatContradictsItselfCostsNoGoodFileAndNoUselessFetch) {
    struct Case {
        const char* label;
        bool wrongChunkDigest;  // the index's digest of chunk 4 of big.bin is wrong
        bool wrongFileDigest;   // the index's whole-file digest of big.bin is wrong
        bool damageChunk;       // chunk 2 of big.bin is damaged on disk
        bool fails;             // reported as the store's inconsistent data
        uint64_t served;        // bytes of big.bin fetched
        const char* bigFileOnDisk;
    };
    const Case cases[] = {
        {"a wrong chunk digest, the file intact", true, false, false, false, 0, "big.bin"},
        {"a wrong file digest, the file intact", false, true, false, true, 0, "big.bin"},
        {"a wrong file digest, a damaged chunk", false, true, true, true, kChunk,
         "big.bin.repairing"},
    };
    const DownloadInfo finished = FinishedGame("contradicting-game");
    const std::string good = Content("contradicting-game", files[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(downloads / "big.bin", good);
        fs::remove(downloads / "big.bin.repairing");
        if (c.damageChunk) {
            FlipByte(downloads / "big.bin", 2 * kChunk + 7);
        }
        DownloadInfo game = finished;
        if (c.wrongChunkDigest) {
            game.files[0].chunks[4].md5 = Md5Hex("not chunk 4");
        }
        if (c.wrongFileDigest) {
            game.files[0].md5 = Md5Hex("not the file");
        }
        window.seen.clear();
        store.ClearRequests();
        engine->RequestVerify(game);
        ASSERT_TRUE(window.PumpUntil(
            [&] { return Finished(game.name) || window.Count(kEventKind<ItemFailed>) > 0; }));
        EXPECT_EQ(BytesServed("contradicting-game", "big.bin"), c.served);
        if (c.fails) {
            const Seen* failed = window.Last(kEventKind<ItemFailed>);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->error, ErrorKind::StoreDataInconsistent);
            EXPECT_EQ(failed->fileId, 0u);
            EXPECT_FALSE(Finished(game.name));
        } else {
            EXPECT_TRUE(Finished(game.name));
            EXPECT_EQ(window.Count(kEventKind<ItemFailed>), 0u);
        }
        // The good bytes are on disk in every case: mended where a chunk was damaged.
        EXPECT_EQ(ReadFile(downloads / c.bigFileOnDisk), good);
        EXPECT_EQ(FilesBelow(downloads), (std::vector<std::string>{c.bigFileOnDisk, "small.bin"}));
        ASSERT_TRUE(WaitFor([&] { return engine->CurrentDownloadName().empty(); }));
    }
}

// Quit while a damaged chunk waits for its download: the damaged file is under its repairing
// name, never under its finished one, and the next start's verify finishes the repair.
TEST_F(VerifyTest, AQuitDuringTheRepairLeavesNoFinishedFileAndTheNextVerifyEndsIt) {
    const DownloadInfo game = FinishedGame("quit-verify");
    FlipByte(downloads / "big.bin", 2 * kChunk + 3);
    window.answerLinks = false;
    engine->RequestVerify(game);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(kEventKind<LinkNeeded>) > 0; }));
    engine->Shutdown();
    engine.reset();
    EXPECT_EQ(FilesBelow(downloads), (std::vector<std::string>{"big.bin.repairing", "small.bin"}));

    window.seen.clear();
    window.held.clear();
    window.answerLinks = true;
    StartEngine(4);
    const std::optional<VerifyCounts> counts = Verify(game);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->repaired, 1u);
    EXPECT_EQ(ContentServed("quit-verify"), kChunk);
    EXPECT_EQ(ReadFile(downloads / "big.bin"), Content("quit-verify", files[0]));
    EXPECT_EQ(FilesBelow(downloads), (std::vector<std::string>{"big.bin", "small.bin"}));
}

// A repair that an earlier run left half done: the file under its repairing name, one chunk of
// it still damaged. Any plan (not only a verify) carries it on, rather than fetching it whole.
TEST_F(VerifyTest, APlanCarriesOnARepairThatAnEarlierRunBegan) {
    const DownloadInfo game = FinishedGame("resumed-repair");
    FlipByte(downloads / "big.bin", 5 * kChunk + 9);
    fs::rename(downloads / "big.bin", downloads / "big.bin.repairing");
    engine->RequestDownload(game, true);
    ASSERT_TRUE(window.PumpUntil([&] { return Finished(game.name); }));
    EXPECT_EQ(ReadFile(downloads / "big.bin"), Content("resumed-repair", files[0]));
    EXPECT_EQ(FilesBelow(downloads), (std::vector<std::string>{"big.bin", "small.bin"}));
    EXPECT_EQ(BytesServed("resumed-repair", "big.bin"), kChunk);
    EXPECT_EQ(BytesServed("resumed-repair", "small.bin"), 0u);
}

}  // namespace
