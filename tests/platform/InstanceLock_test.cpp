#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/PrivateRuntimeFolder.h"
#include "platform/Registry.h"
#include "support/TempHome.h"

namespace {

TEST(InstanceLock, FirstHoldsUntilReleased) {
    TempHome home;
    InstanceLock first;
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::First);
    EXPECT_EQ(InstanceLock::DefaultPath(),
              home.ConfigHome() / "VelkDownloader/velkdownloader.lock");
    EXPECT_EQ(InstanceLock::DefaultPath().parent_path(), Registry::DefaultPath().parent_path());

    struct stat info {};
    ASSERT_EQ(stat(InstanceLock::DefaultPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(InstanceLock::DefaultPath().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(first.Warning().empty()) << first.Warning();

    // flock belongs to the open file description, so a second one conflicts even here.
    InstanceLock second;
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::AlreadyRunning);
    EXPECT_FALSE(second.Held());
    EXPECT_FALSE(second.HeldByEarlierVersion());

    first.Release();
    EXPECT_EQ(second.Acquire(), InstanceLock::Result::First);
}

// The lock belongs to the settings store, not to the session: a start with another runtime
// folder, or with none, still meets it; a start with another store does not.
TEST(InstanceLock, StartsSharingTheStoreMeetWhateverTheirRuntimeFolder) {
    TempHome home;
    InstanceLock first;
    ASSERT_EQ(first.Acquire(), InstanceLock::Result::First);

    TempDir otherRuntime;
    chmod(otherRuntime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", otherRuntime.Path().c_str(), 1);
    InstanceLock elsewhere;
    EXPECT_EQ(elsewhere.Acquire(), InstanceLock::Result::AlreadyRunning);

    unsetenv("XDG_RUNTIME_DIR");  // /tmp's private folder in its place
    InstanceLock without;
    EXPECT_EQ(without.Acquire(), InstanceLock::Result::AlreadyRunning);

    // Another store shares the runtime folder: both run, each the writer of its own.
    setenv("XDG_RUNTIME_DIR", home.RuntimeDir().c_str(), 1);
    TempDir otherConfig;
    setenv("XDG_CONFIG_HOME", otherConfig.Path().c_str(), 1);
    InstanceLock otherStore;
    EXPECT_EQ(otherStore.Acquire(), InstanceLock::Result::First) << otherStore.Error();
}

// An earlier version locks only the runtime folder's file, exclusively. Neither runs beside the
// other.
TEST(InstanceLock, AnEarlierVersionAndThisOneNeverRunSideBySide) {
    TempHome home;
    ASSERT_FALSE(InstanceLock::RuntimeFolderPath().empty());
    {
        InstanceLock earlier;  // as an earlier version takes it
        ASSERT_EQ(earlier.Acquire(InstanceLock::RuntimeFolderPath()), InstanceLock::Result::First);
        InstanceLock current;
        EXPECT_EQ(current.Acquire(), InstanceLock::Result::AlreadyRunning);
        EXPECT_TRUE(current.HeldByEarlierVersion());
        EXPECT_FALSE(current.Held());
        // It kept nothing: once the earlier version is gone, the store's lock is free.
        earlier.Release();
        EXPECT_EQ(current.Acquire(), InstanceLock::Result::First);
        EXPECT_FALSE(current.HeldByEarlierVersion());

        InstanceLock earlierAfter;
        EXPECT_EQ(earlierAfter.Acquire(InstanceLock::RuntimeFolderPath()),
                  InstanceLock::Result::AlreadyRunning);
    }
}

TEST(InstanceLock, AnotherProcessSeesItAndTheKernelDropsItWithTheProcess) {
    TempHome home;
    int ready[2];
    int finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the lock, says so, and dies without releasing it.
        InstanceLock lock;
        const char result = lock.Acquire() == InstanceLock::Result::First ? 'F' : 'x';
        (void)!write(ready[1], &result, 1);
        char ignored;
        (void)!read(finish[0], &ignored, 1);
        _exit(0);
    }
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    EXPECT_EQ(result, 'F');
    InstanceLock mine;
    EXPECT_EQ(mine.Acquire(), InstanceLock::Result::AlreadyRunning);

    ASSERT_EQ(write(finish[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(mine.Acquire(), InstanceLock::Result::First);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) {
        close(fd);
    }
}

// A lock file that can't be used beside the store: the runtime folder's lock serves in its
// place, as it did before, and says why; when neither can be had, start-up is told both reasons.
TEST(InstanceLock, WhenTheStoreFolderCannotHoldItTheRuntimeFolderServes) {
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const TempHome&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a symlink in place of the file", false,
         [](const TempHome& home) {
             std::filesystem::create_directories(InstanceLock::DefaultPath().parent_path());
             ASSERT_EQ(
                 symlink((home.Root() / "victim").c_str(), InstanceLock::DefaultPath().c_str()), 0);
         },
         "Too many levels of symbolic links"},
        {"a file in place of the settings folder", false,
         [](const TempHome& home) {
             std::filesystem::create_directories(home.ConfigHome());
             std::ofstream(home.ConfigHome() / "VelkDownloader") << "";
         },
         "Not a directory"},
        {"a folder in place of the file", false,
         [](const TempHome&) { std::filesystem::create_directories(InstanceLock::DefaultPath()); },
         "Is a directory"},
        {"another user's file", true,
         [](const TempHome&) {
             std::filesystem::create_directories(InstanceLock::DefaultPath().parent_path());
             std::ofstream(InstanceLock::DefaultPath()) << "";
             ASSERT_EQ(chown(InstanceLock::DefaultPath().c_str(), 65534, 65534), 0);
         },
         "not a plain file of this user's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            continue;  // only root can give a file away
        }
        const auto reasonIn = [&c] {
            return InstanceLock::DefaultPath().string() + ": " + c.reason;
        };
        {
            TempHome home;
            c.make(home);
            const std::string reason = reasonIn();
            InstanceLock lock;
            EXPECT_EQ(lock.Acquire(), InstanceLock::Result::First) << lock.Error();
            EXPECT_NE(lock.Warning().find(reason), std::string::npos) << lock.Warning();
            EXPECT_FALSE(std::filesystem::exists(home.Root() / "victim"));
            InstanceLock second;
            EXPECT_EQ(second.Acquire(), InstanceLock::Result::AlreadyRunning);
        }
        TempHome home;
        c.make(home);
        const std::string reason = reasonIn();
        setenv("XDG_RUNTIME_DIR", (home.Root() / "missing").c_str(), 1);
        InstanceLock lock;
        EXPECT_EQ(lock.Acquire(), InstanceLock::Result::Failed);
        EXPECT_FALSE(lock.Held());
        EXPECT_NE(lock.Error().find(reason), std::string::npos) << lock.Error();
        EXPECT_NE(lock.Error().find((home.Root() / "missing/velkdownloader.lock").string() +
                                    ": No such file or directory"),
                  std::string::npos)
            << lock.Error();
    }
}

// Someone else made the usual runtime folder's name first: the user's starts still meet, as
// first and second instance, in the private folder that took its place.
TEST(InstanceLock, StartsStillMeetWhenTheUsualRuntimeFolderIsTaken) {
    TempHome home;
    TempDir tmp;  // stands in for /tmp
    const auto usual = tmp.Path() / ("velkdownloader-" + std::to_string(getuid()));
    ASSERT_EQ(mkdir(usual.c_str(), 0700), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(usual.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(chmod(usual.c_str(), 0777), 0);
    }
    const auto lockFile = [&] { return PrivateRuntimeFolder(tmp.Path()) / "velkdownloader.lock"; };
    InstanceLock first;
    ASSERT_EQ(first.Acquire(lockFile()), InstanceLock::Result::First) << first.Error();
    EXPECT_NE(lockFile().parent_path(), usual);

    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A later start, as its own process, finds the folder by itself.
        InstanceLock second;
        const char result =
            second.Acquire(lockFile()) == InstanceLock::Result::AlreadyRunning ? 'A' : 'x';
        (void)!write(answer[1], &result, 1);
        _exit(0);
    }
    char result = 0;
    ASSERT_EQ(read(answer[0], &result, 1), 1);
    EXPECT_EQ(result, 'A');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(answer[0]);
    close(answer[1]);

    first.Release();
    InstanceLock next;
    EXPECT_EQ(next.Acquire(lockFile()), InstanceLock::Result::First);
    EXPECT_TRUE(next.Error().empty());
}

}  // namespace
