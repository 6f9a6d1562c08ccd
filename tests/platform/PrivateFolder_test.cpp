#include "platform/PrivateFolder.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/CoreDumps.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// New folders are made 0700 (their missing parents as usual); one open to others is tightened
// when it is the user's, and left alone when it is another user's (only root can make that case).
TEST(PrivateFolder, MadeOrTightenedToTheOwnerAlone) {
    using Outcome = PrivateFolderResult::Outcome;
    const TempDir root;
    const mode_t umaskWas = umask(022);

    const PrivateFolderResult made = MakePrivateFolder(root.Path() / "a/b/VelkDownloader");
    EXPECT_EQ(made.outcome, Outcome::Private);
    EXPECT_EQ(ModeOf(root.Path() / "a/b/VelkDownloader"), 0700u);
    EXPECT_EQ(ModeOf(root.Path() / "a/b"), 0755u);

    EXPECT_EQ(MakePrivateFolder(root.Path() / "a/b/VelkDownloader").outcome, Outcome::Private);

    fs::create_directory(root.Path() / "open");
    chmod((root.Path() / "open").c_str(), 0755);
    const PrivateFolderResult tightened = MakePrivateFolder(root.Path() / "open");
    EXPECT_EQ(tightened.outcome, Outcome::Tightened);
    EXPECT_EQ(tightened.previousMode, 0755u);
    EXPECT_EQ(ModeOf(root.Path() / "open"), 0700u);

    // A link to the user's own folder elsewhere (another disk): the folder is tightened.
    fs::create_directory(root.Path() / "elsewhere");
    chmod((root.Path() / "elsewhere").c_str(), 0775);
    fs::create_directory_symlink(root.Path() / "elsewhere", root.Path() / "linked");
    EXPECT_EQ(MakePrivateFolder(root.Path() / "linked").outcome, Outcome::Tightened);
    EXPECT_EQ(ModeOf(root.Path() / "elsewhere"), 0700u);

    const PrivateFolderResult file = [&] {
        std::FILE* f = std::fopen((root.Path() / "plain").c_str(), "w");
        std::fclose(f);
        return MakePrivateFolder(root.Path() / "plain");
    }();
    EXPECT_EQ(file.outcome, Outcome::Failed);
    EXPECT_FALSE(file.error.empty());

    if (geteuid() == 0) {
        fs::create_directory(root.Path() / "shared");
        chmod((root.Path() / "shared").c_str(), 0755);
        ASSERT_EQ(chown((root.Path() / "shared").c_str(), 65534, 65534), 0);
        EXPECT_EQ(MakePrivateFolder(root.Path() / "shared").outcome, Outcome::NotOurs);
        EXPECT_EQ(ModeOf(root.Path() / "shared"), 0755u);
    }
    umask(umaskWas);
}

// In a child of its own, since it changes the process for good: core dumps go off (the soft
// limit 0, not dumpable) unless VELKDOWNLOADER_CORE_DUMPS=1 asks for them.
TEST(CoreDumps, OffUnlessTheDebugSwitchAsks) {
    for (const char* wanted : {static_cast<const char*>(nullptr), "0", "1"}) {
        SCOPED_TRACE(wanted ? wanted : "unset");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Whatever hard limit the test runs under stays as it is.
            rlimit some{};
            getrlimit(RLIMIT_CORE, &some);
            some.rlim_cur = std::min<rlim_t>(4096, some.rlim_max);
            setrlimit(RLIMIT_CORE, &some);
            prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
            if (wanted) {
                setenv("VELKDOWNLOADER_CORE_DUMPS", wanted, 1);
            } else {
                unsetenv("VELKDOWNLOADER_CORE_DUMPS");
            }
            const std::string said = KeepSecretsOutOfCoreDumps();
            rlimit after{};
            getrlimit(RLIMIT_CORE, &after);
            const int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
            const bool on = wanted != nullptr && std::string(wanted) == "1";
            const bool asExpected =
                on ? (after.rlim_cur == some.rlim_cur && dumpable == 1 && !said.empty())
                   : (after.rlim_cur == 0 && after.rlim_max == some.rlim_max && dumpable == 0 &&
                      said.empty());
            _exit(asExpected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

}  // namespace
