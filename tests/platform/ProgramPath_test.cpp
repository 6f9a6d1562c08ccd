#include "platform/ProgramPath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/DesktopEntries.h"
#include "support/CliProcess.h"
#include "support/FileFixtures.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

TEST(ProgramPath, TheKernelsNameForAReplacedProgramBecomesThePathItWasStartedFrom) {
    TempDir dir;
    const fs::path program = dir.Path() / "velkdownloader";
    const fs::path literal = dir.Path() / "odd (deleted)";
    WriteFile(program, "x");
    WriteFile(literal, "x");
    const struct {
        fs::path link;
        fs::path expected;
    } cases[] = {
        {program, program},
        {program.string() + " (deleted)", program},
        // Gone, and nothing in its place: still the path the desktop knows it by.
        {dir.Path() / "gone (deleted)", dir.Path() / "gone"},
        // A program whose own name ends so, still there.
        {literal, literal},
        {literal.string() + " (deleted)", literal},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StableProgramPath(c.link), c.expected) << c.link;
    }

    const fs::path self = CurrentProgramPath();
    EXPECT_TRUE(self.is_absolute()) << self;
    EXPECT_TRUE(ProgramStillThere(self)) << self;
    EXPECT_FALSE(ProgramStillThere(program));  // not executable
    EXPECT_FALSE(ProgramStillThere(dir.Path() / "gone"));
}

// An upgrade writes the new program aside and renames it over the running one. "Run at startup"
// switched on afterwards names the program's path, which starts the new version, not the name
// the kernel gives the old file.
TEST(ProgramPath, RunAtStartupAfterAnUpgradeNamesTheInstalledProgram) {
    TempHome home;
    TempDir runs;
    const fs::path installed = home.Root() / "opt/velk/velkdownloader";
    fs::create_directories(installed.parent_path());
    fs::copy_file(HelperProgram("program_path"), installed);
    const fs::path fifo = home.Root() / "go";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    CliProcess running(
        CliProcess::Options{installed, {fifo.string()}, runs.Path(), {}, {}, {}, {}});
    const fs::path upgrade = installed.parent_path() / ".velkdownloader.new";
    fs::copy_file(HelperProgram("program_path"), upgrade);
    fs::rename(upgrade, installed);
    // Told to go once it has the FIFO open: it was running all along.
    int go = -1;
    ASSERT_TRUE(WaitFor([&] { return (go = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
        << running.Err();
    EXPECT_EQ(write(go, "go\n", 3), 3);
    close(go);

    ASSERT_EQ(running.Wait(), 0) << running.Err();
    EXPECT_EQ(running.Out(), installed.string() + " (deleted)\n" + installed.string() + "\n");
    EXPECT_EQ(ReadFile(AutostartEntryPath()),
              "[Desktop Entry]\nType=Application\nName=VelkDownloader\nExec=\"" +
                  installed.string() + "\" /minimized\nTerminal=false\n");
}

}  // namespace
