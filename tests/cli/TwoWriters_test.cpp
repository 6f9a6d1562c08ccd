// Two programs that share one settings store never both write, whatever their environment says:
// beside a running download (the one writer), every kind of start - the window, a download from
// the command line, `list`, `remove`, `verify` - is run as built, with the session's runtime
// folder and without one (as cron, su or env -i start it), and either hands its games over, reads
// without writing (`list`), or refuses. The running download is then let go and must finish
// every game whole: nothing of it was removed or written over meanwhile.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/RecordStore.h"
#include "core/TextUtil.h"
#include "platform/Registry.h"
#include "support/CliProcess.h"
#include "support/DemoRun.h"
#include "support/FaultChecks.h"
#include "support/FileFixtures.h"
#include "support/TempHome.h"
#include "support/TestStore.h"
#include "support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kChunk = 65536;

enum class Runtime { kSession, kNone };

const char* RuntimeLabel(Runtime runtime) {
    return runtime == Runtime::kSession ? "WithRuntimeDir" : "WithoutRuntimeDir";
}

void PrintTo(Runtime runtime, std::ostream* out) {
    *out << RuntimeLabel(runtime);
}

std::string GameJson(const std::string& name, uint64_t size) {
    return R"({"name":")" + name + R"(","title":"Title of )" + name +
           R"(","owned":true,"files":[{"id":0,"path":")" + name + R"(/setup.bin","size":)" +
           std::to_string(size) + R"(,"seed":")" + name + R"(","chunk_size":65536,)" +
           R"("timestamp":"1714557700"}]})";
}

class TwoWritersTest : public ::testing::TestWithParam<Runtime> {
protected:
    TwoWritersTest() { store_.UseInEnvironment(); }

    fs::path Downloads() const { return home_.Root() / "downloads"; }

    // The program, run as that kind of start; without a runtime folder as `env -u` runs it.
    CliProcess::Options Start(Runtime runtime, const fs::path& program,
                              std::vector<std::string> args) const {
        CliProcess::Options options;
        options.program = program;
        options.args = std::move(args);
        options.logFolder = runs_.Path();
        if (runtime == Runtime::kNone) {
            options.wrapper = {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR"};
        }
        return options;
    }

    std::vector<std::string> StoredNames() const {
        std::vector<std::string> names;
        std::optional<RegistryKey> key =
            OpenDownloadsKey(Registry::OpenReadOnly(Registry::DefaultPath()));
        if (key) {
            for (const auto& record : LoadDownloadRecords(*key)) {
                names.push_back(WideToUtf8(record->name));
            }
        }
        return names;
    }

    TempHome home_;
    TempDir runs_;
    TestStore store_;
};

TEST_P(TwoWritersTest, EveryStartBesideARunningInstanceHandsOverReadsOrRefuses) {
    const Runtime running = GetParam();
    store_.AddGame(GameJson("kept-game", 3 * kChunk));
    store_.AddGame(GameJson("busy-game", 64 * kChunk));
    {
        // A finished game for `verify` to find, from a run with nobody beside it.
        CliProcess first(
            Start(running, VELK_CLI_PROGRAM, DemoDownloadArgs(Downloads(), {"kept-game"})));
        ASSERT_EQ(first.Wait(), 0) << first.Out() << first.Err();
    }

    // The one writer: a download held back by a slow store until the table is done.
    store_.SetFault(R"({"server":"cdn","path_prefix":"/secure/busy-game/","fail_next":-1,)"
                    R"("rate":32768})");
    std::vector<std::string> args = DemoDownloadArgs(Downloads(), {"busy-game"});
    args.insert(args.begin(), "--json");
    CliProcess writer(Start(running, VELK_CLI_PROGRAM, args));
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<std::string> names = StoredNames();
            return std::find(names.begin(), names.end(), "busy-game") != names.end() &&
                   fs::exists(Downloads() / "busy-game");
        },
        std::chrono::seconds(30)))
        << writer.Out() << writer.Err();

    std::vector<std::string> handed;
    for (const Runtime second : {Runtime::kSession, Runtime::kNone}) {
        SCOPED_TRACE(RuntimeLabel(second));
        const std::string suffix = second == Runtime::kSession ? "-session" : "-none";
        {
            // The window: a second start hands its link over and ends without a window (there
            // is no display here; had it become a first instance it would say so and end 1).
            const std::string game = "window-game" + suffix;
            store_.AddGame(GameJson(game, kChunk));
            CliProcess::Options options =
                Start(second, VELK_GUI_PROGRAM, {"velkdownloader://" + game + "/"});
            options.wrapper.insert(options.wrapper.end(),
                                   {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                    "QT_QPA_PLATFORM"});
            CliProcess window(options);
            EXPECT_EQ(window.Wait(), 0) << window.Err();
            EXPECT_EQ(window.Err(), "");
            EXPECT_TRUE(WaitFor([&] {
                return writer.Err().find("Added by another start: " + game) != std::string::npos;
            })) << writer.Err();
            handed.push_back(game);
        }
        {
            const std::string game = "cli-game" + suffix;
            store_.AddGame(GameJson(game, kChunk));
            CliProcess download(
                Start(second, VELK_CLI_PROGRAM, DemoDownloadArgs(Downloads(), {game})));
            EXPECT_EQ(download.Wait(), 0) << download.Err();
            EXPECT_EQ(download.Out(), "Handed over to the running instance: " + game + "\n");
            EXPECT_TRUE(WaitFor([&] {
                return writer.Err().find("Added by another start: " + game) != std::string::npos;
            })) << writer.Err();
            handed.push_back(game);
        }
        {
            // `list` only reads: it opens the store read-only and changes no chunk index.
            CliProcess list(Start(second, VELK_CLI_PROGRAM, {"list"}));
            EXPECT_EQ(list.Wait(), 0) << list.Err();
            EXPECT_NE(list.Out().find("busy-game\tTitle of busy-game\t"), std::string::npos)
                << list.Out();
            EXPECT_NE(list.Out().find("kept-game\tTitle of kept-game\tcompleted\t"),
                      std::string::npos)
                << list.Out();
        }
        {
            CliProcess remove(
                Start(second, VELK_CLI_PROGRAM, {"remove", "busy-game", "--delete-files"}));
            EXPECT_EQ(remove.Wait(), 1) << remove.Out();
            EXPECT_EQ(remove.Err(),
                      "velkdownloader-cli: VelkDownloader is running; remove busy-game from its "
                      "window, or quit it first\n");
            EXPECT_EQ(remove.Out(), "");
        }
        {
            CliProcess verify(
                Start(second, VELK_CLI_PROGRAM, {"verify", "velkdownloader://kept-game"}));
            EXPECT_EQ(verify.Wait(), 1) << verify.Out();
            EXPECT_NE(verify.Err().find("VelkDownloader is running; verify kept-game from its "
                                        "window's row menu, or quit it first"),
                      std::string::npos)
                << verify.Err();
        }
        EXPECT_TRUE(writer.Running()) << writer.Err();
    }

    // Let go, the one writer finishes its game and every game handed to it, each whole.
    store_.ClearFaults();
    EXPECT_EQ(writer.Wait(std::chrono::seconds(90)), 0) << writer.Out() << writer.Err();
    EXPECT_EQ(FileDigest(Downloads() / "busy-game/setup.bin"),
              store_.ExpectedFileMd5("busy-game", 0));
    for (const std::string& game : handed) {
        EXPECT_EQ(FileDigest(Downloads() / game / "setup.bin"), store_.ExpectedFileMd5(game, 0))
            << game;
    }
    const std::vector<std::string> names = StoredNames();
    for (const std::string& game : {std::string("kept-game"), std::string("busy-game")}) {
        EXPECT_NE(std::find(names.begin(), names.end(), game), names.end()) << game;
    }
    EXPECT_EQ(names.size(), 2 + handed.size());
}

INSTANTIATE_TEST_SUITE_P(Running, TwoWritersTest,
                         ::testing::Values(Runtime::kSession, Runtime::kNone),
                         [](const ::testing::TestParamInfo<Runtime>& param) {
                             return std::string(RuntimeLabel(param.param));
                         });

}  // namespace
