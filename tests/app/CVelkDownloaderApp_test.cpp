#include "app/CVelkDownloaderApp.h"
#include "app/HandOffAnswer.h"
#include "platform/HandOffReply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/TextUtil.h"
#include "platform/DesktopEntries.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

class RecordingUi : public StartupUi {
public:
    void ShowError(const std::u16string& text) override { errors.push_back(text); }
    std::vector<std::u16string> errors;
};

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::u16string Wide(const fs::path& path) {
    return Utf8ToWide(path.string());
}

std::string ReadFileForTest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A home of its own with the user's store in it, and the settings key ready to be filled.
struct Fixture {
    TempHome home;
    std::shared_ptr<Registry> registry = Registry::Open(Registry::DefaultPath());
    std::optional<RegistryKey> settings =
        RegistryKey::Create(registry, CVelkDownloaderApp::kSettingsKeyPath);
    RecordingUi ui;

    CVelkDownloaderApp::Options Options(std::u16string commandLine = {}) const {
        CVelkDownloaderApp::Options options;
        options.registry = registry;
        options.commandLine = std::move(commandLine);
        options.programPath = "/opt/velk/velkdownloader";
        options.handOffWait = milliseconds(5000);
        return options;
    }
};

TEST(CVelkDownloaderApp, ConcurrentConnectionsAreClampedWhenLoaded) {
    struct Case {
        std::optional<uint32_t> dword;
        bool storeAsText;
        int32_t expected;
    };
    const Case cases[] = {
        {0u, false, 1},           {1u, false, 1},           {20u, false, 20},
        {21u, false, 20},         {0xFFFFFFFFu, false, 20}, {0x80000000u, false, 20},
        {std::nullopt, false, 6}, {std::nullopt, true, 6},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.settings);
        if (c.dword) {
            ASSERT_TRUE(f.settings->SetDword(u"ConcurrentConnections", *c.dword));
        }
        if (c.storeAsText) {
            ASSERT_TRUE(f.settings->SetString(u"ConcurrentConnections", u"12"));
        }
        CVelkDownloaderApp app(f.ui, f.Options());
        EXPECT_EQ(app.GetConcurrentConnections(), -1);
        ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
        EXPECT_EQ(app.GetConcurrentConnections(), c.expected) << c.dword.value_or(999);
    }
}

TEST(CVelkDownloaderApp, ConcurrentConnectionsAreLoadedOnlyWhileUnset) {
    Fixture f;
    ASSERT_TRUE(f.settings->SetDword(u"ConcurrentConnections", 3));
    CVelkDownloaderApp app(f.ui, f.Options());
    app.SetConcurrentConnections(9);
    ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
    EXPECT_EQ(app.GetConcurrentConnections(), 9);
}

TEST(CVelkDownloaderApp, StoredDownloadFolderIsReadAndNormalised) {
    struct Case {
        std::optional<std::u16string> stored;
        std::optional<std::u16string> expected;  // nullopt: the default folder
    };
    const Case cases[] = {
        {u"D:/Games//New", u"D:/Games/New/"},
        {u"/srv\\\\games//x", u"/srv/games/x/"},
        {u"/srv/games/", u"/srv/games/"},
        {u"", u"/"},
        {u"/" + std::u16string(259, u'a'), u"/" + std::u16string(259, u'a') + u"/"},
        {u"/" + std::u16string(260, u'a'), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.stored) {
            ASSERT_TRUE(f.settings->SetString(u"DownloadFolder", *c.stored));
        }
        CVelkDownloaderApp app(f.ui, f.Options());
        ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
        const std::u16string fallback = Wide(f.home.Home() / "Documents/Velkora Downloads/");
        EXPECT_EQ(app.GetDownloadFolder(), c.expected.value_or(fallback));
        // Only the default folder is made; a stored one is the user's business.
        EXPECT_EQ(fs::is_directory(f.home.Home() / "Documents/Velkora Downloads"),
                  !c.expected.has_value());
        EXPECT_TRUE(f.ui.errors.empty());
    }
}

TEST(CVelkDownloaderApp, DefaultFoldersFollowTheUserDirectoriesAndAreCreatedWithParents) {
    Fixture f;
    WriteText(f.home.ConfigHome() / "user-dirs.dirs",
              "XDG_DOCUMENTS_DIR=\"$HOME/My Files/Docs/\"\n");
    ASSERT_FALSE(fs::exists(f.home.DataHome()));
    CVelkDownloaderApp app(f.ui, f.Options());
    ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
    EXPECT_EQ(app.GetDownloadFolder(), Wide(f.home.Home() / "My Files/Docs/Velkora Downloads/"));
    EXPECT_TRUE(fs::is_directory(f.home.Home() / "My Files/Docs/Velkora Downloads"));
    EXPECT_EQ(app.GetDataFolder(), Wide(f.home.DataHome() / "VelkDownloader/"));
    EXPECT_TRUE(fs::is_directory(f.home.DataHome() / "VelkDownloader"));
}

// The data folder and the settings store's name the user's games and hold the sign-in: made 0700,
// or tightened to it at start when they were left open; the downloads folder stays as it is.
TEST(CVelkDownloaderApp, TheDataAndSettingsFoldersAreTheUsersAlone) {
    const auto modeOf = [](const fs::path& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0u;
    };
    const mode_t umaskWas = umask(022);
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by an earlier version" : "new");
        Fixture f;
        const fs::path data = f.home.DataHome() / "VelkDownloader";
        const fs::path settings = Registry::DefaultPath().parent_path();
        if (leftOpen) {
            fs::create_directories(data);
            chmod(data.c_str(), 0755);
            chmod(settings.c_str(), 0755);
        }
        LogCapture log;
        CVelkDownloaderApp app(f.ui, f.Options());
        ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
        EXPECT_EQ(modeOf(data), 0700u);
        EXPECT_EQ(modeOf(settings), 0700u);
        EXPECT_EQ(modeOf(f.home.Home() / "Documents/Velkora Downloads"), 0755u);
        EXPECT_EQ(log.Count(u"was open to other users (mode 755)"), leftOpen ? 2u : 0u);
    }
    umask(umaskWas);
}

TEST(CVelkDownloaderApp, SetDownloadFolderPersistsOnlyWhenAsked) {
    Fixture f;
    {
        CVelkDownloaderApp app(f.ui, f.Options());
        ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
        ASSERT_TRUE(app.SetDownloadFolder(u"/media/games\\new", false));
        EXPECT_EQ(app.GetDownloadFolder(), u"/media/games/new/");
        EXPECT_FALSE(f.settings->QueryString(u"DownloadFolder"));
        ASSERT_TRUE(app.SetDownloadFolder(u"/media//games", true));
        EXPECT_EQ(f.settings->QueryString(u"DownloadFolder"), u"/media/games/");
        EXPECT_EQ(app.ExitInstance(), 0);
        EXPECT_EQ(app.SettingsKey(), nullptr);
    }
    CVelkDownloaderApp next(f.ui, f.Options());
    ASSERT_EQ(next.InitInstance(), StartupOutcome::RunWindow);
    EXPECT_EQ(next.GetDownloadFolder(), u"/media/games/");
}

TEST(CVelkDownloaderApp, AFolderThatCannotBeMadeIsShownAndEndsStartUp) {
    {
        Fixture f;
        // The documents folder lies below a plain file.
        WriteText(f.home.Home() / "blocker", "x");
        WriteText(f.home.ConfigHome() / "user-dirs.dirs",
                  "XDG_DOCUMENTS_DIR=\"$HOME/blocker/Documents\"\n");
        CVelkDownloaderApp app(f.ui, f.Options());
        EXPECT_EQ(app.InitInstance(), StartupOutcome::Failed);
        ASSERT_EQ(f.ui.errors.size(), 1u);
        EXPECT_EQ(f.ui.errors[0], u"Cannot create folder " +
                                      Wide(f.home.Home() / "blocker/Documents/Velkora Downloads/"));
        EXPECT_FALSE(fs::exists(f.home.DataHome() / "VelkDownloader"));
        // It never got as far as claiming to be the first instance.
        InstanceLock lock;
        EXPECT_EQ(lock.Acquire(), InstanceLock::Result::First);
    }
    {
        Fixture f;
        WriteText(f.home.DataHome(), "x");
        CVelkDownloaderApp app(f.ui, f.Options());
        EXPECT_EQ(app.InitInstance(), StartupOutcome::Failed);
        ASSERT_EQ(f.ui.errors.size(), 1u);
        EXPECT_EQ(f.ui.errors[0],
                  u"Cannot create folder " + Wide(f.home.DataHome() / "VelkDownloader/"));
        EXPECT_TRUE(fs::is_directory(f.home.Home() / "Documents/Velkora Downloads"));
    }
}

TEST(CVelkDownloaderApp, LoadsDebugFlags) {
    for (const std::optional<uint32_t> stored :
         {std::optional<uint32_t>(3), std::optional<uint32_t>()}) {
        Fixture f;
        SetDebugFlags(0xAA);
        if (stored) {
            ASSERT_TRUE(f.settings->SetDword(u"Debug", *stored));
        }
        CVelkDownloaderApp app(f.ui, f.Options());
        ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
        EXPECT_EQ(DebugFlags(), stored.value_or(0));
    }
}

TEST(CVelkDownloaderApp, FirstInstanceRegistersItselfAndReceivesLaterStarts) {
    Fixture f;
    setenv("XDG_DATA_DIRS", (f.home.Root() / "no-system").c_str(), 1);
    CVelkDownloaderApp::Options window = f.Options();
    window.desktopEntries = true;
    CVelkDownloaderApp first(f.ui, window);
    ASSERT_EQ(first.InitInstance(), StartupOutcome::RunWindow);
    EXPECT_NE(ReadFileForTest(UrlHandlerEntryPath()).find("Exec=/opt/velk/velkdownloader %u\n"),
              std::string::npos);
    ASSERT_NE(first.HandOff(), nullptr);
    // The window's side: the line is taken and answered, and the token is not given back.
    std::atomic<int> notifies{0};
    std::u16string taken;
    first.HandOff()->Start([&] {
        const HandOffRequest request = first.HandOff()->TakeRequest();
        taken = request.commandLine;
        AnswerHandOff(request.replyName, static_cast<uint32_t>(HandOffAnswer::Taken));
        notifies.fetch_add(1);
    });

    {
        CVelkDownloaderApp second(f.ui, f.Options(u"\"velkdownloader://mygame\" /minimized"));
        EXPECT_EQ(second.InitInstance(), StartupOutcome::SecondInstance);
        EXPECT_EQ(second.LastHandOffResult(), HandOffSendResult::Delivered);
        EXPECT_EQ(second.LastHandOffAnswer(), static_cast<uint32_t>(HandOffAnswer::Taken));
        EXPECT_EQ(second.HandOff(), nullptr);
    }
    ASSERT_TRUE(WaitFor([&] { return notifies.load() == 1; }));
    EXPECT_EQ(taken, u"\"velkdownloader://mygame\" /minimized");
    EXPECT_TRUE(f.ui.errors.empty());

    // The window hasn't given the token back: the next start gives up, and says that the link
    // was not taken over rather than ending as if it had been.
    CVelkDownloaderApp::Options shortWait = f.Options(u"velkdownloader://other");
    shortWait.handOffWait = milliseconds(100);
    CVelkDownloaderApp third(f.ui, shortWait);
    EXPECT_EQ(third.InitInstance(), StartupOutcome::Failed);
    EXPECT_EQ(third.LastHandOffResult(), HandOffSendResult::TimedOut);
    EXPECT_EQ(f.ui.errors,
              std::vector<std::u16string>{HandOffErrorText(HandOffSendResult::TimedOut)});

    // Once the first instance has shut down, the next start is the first again.
    first.Shutdown();
    CVelkDownloaderApp fourth(f.ui, f.Options());
    EXPECT_EQ(fourth.InitInstance(), StartupOutcome::RunWindow);
}

TEST(CVelkDownloaderApp, SecondInstanceWithoutHandOffObjectsShowsTheErrorAfterItsWait) {
    Fixture f;
    InstanceLock running;  // a first instance that never made its hand-off objects
    ASSERT_EQ(running.Acquire(), InstanceLock::Result::First);
    CVelkDownloaderApp::Options options = f.Options(u"velkdownloader://x");
    options.lockHolderWait = milliseconds(200);
    CVelkDownloaderApp app(f.ui, options);
    EXPECT_EQ(app.InitInstance(), StartupOutcome::Failed);
    ASSERT_EQ(f.ui.errors.size(), 1u);
    EXPECT_EQ(f.ui.errors[0], u"Could not open interprocess handle.");
}

// A holder of the lock that never makes hand-off objects (a short command of the command-line
// program) and lets go a moment later: the start waits for it and becomes the first instance,
// instead of failing because it came at the wrong moment.
TEST(CVelkDownloaderApp, AStartWhileABriefHolderHasTheLockBecomesTheFirstOnceItIsFree) {
    Fixture f;
    InstanceLock brief;
    ASSERT_EQ(brief.Acquire(), InstanceLock::Result::First);
    std::thread release([&brief] {
        std::this_thread::sleep_for(milliseconds(300));
        brief.Release();
    });
    CVelkDownloaderApp app(f.ui, f.Options(u"velkdownloader://x"));
    const StartupOutcome outcome = app.InitInstance();
    release.join();
    EXPECT_EQ(outcome, StartupOutcome::RunWindow);
    EXPECT_TRUE(f.ui.errors.empty());
    EXPECT_NE(app.HandOff(), nullptr);
    app.Shutdown();
}

TEST(CVelkDownloaderApp, AnInstanceLockThatCannotBeTakenEndsStartUpWithTheReason) {
    Fixture f;
    fs::create_directories(InstanceLock::DefaultPath());  // neither beside the store...
    setenv("XDG_RUNTIME_DIR", (f.home.Root() / "missing").c_str(), 1);  // ...nor in its place
    LogCapture log;
    CVelkDownloaderApp app(f.ui, f.Options(u"velkdownloader://x"));
    EXPECT_EQ(app.InitInstance(), StartupOutcome::Failed);
    ASSERT_EQ(f.ui.errors.size(), 1u);
    const std::u16string& error = f.ui.errors[0];
    EXPECT_EQ(error.rfind(u"Cannot tell whether VelkDownloader is already running", 0), 0u);
    EXPECT_NE(error.find(Wide(InstanceLock::DefaultPath()) + u": Is a directory"),
              std::u16string::npos)
        << WideToUtf8(error);
    EXPECT_NE(error.find(Wide(f.home.Root() / "missing/velkdownloader.lock")), std::u16string::npos)
        << WideToUtf8(error);
    EXPECT_EQ(log.Messages(LogCapture::Level::Error), std::vector<std::u16string>{error});
    EXPECT_EQ(app.HandOff(), nullptr);
}

// An earlier version holds the runtime folder's lock: it takes no hand-off from us, so the start
// ends and says so, and nothing of the store is opened.
TEST(CVelkDownloaderApp, AStartBesideAnEarlierVersionEndsAndSaysWhy) {
    TempHome home;
    InstanceLock earlier;
    ASSERT_EQ(earlier.Acquire(InstanceLock::RuntimeFolderPath()), InstanceLock::Result::First);
    RecordingUi ui;
    CVelkDownloaderApp::Options options;
    options.commandLine = u"velkdownloader://x";
    CVelkDownloaderApp app(ui, options);
    EXPECT_EQ(app.InitInstance(), StartupOutcome::Failed);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].rfind(u"An earlier version of VelkDownloader is still running", 0), 0u)
        << WideToUtf8(ui.errors[0]);
    EXPECT_EQ(app.SettingsStore(), nullptr);
    EXPECT_FALSE(fs::exists(Registry::DefaultPath()));
}

TEST(CVelkDownloaderApp, StartsWithDefaultsWhenTheStoreOrTheUrlHandlerCannotBeWritten) {
    TempHome home;
    WriteText(home.ConfigHome() / "VelkDownloader", "not a folder");  // the store can't open
    WriteText(home.DataHome() / "applications", "not a folder");      // nor the handler entry
    RecordingUi ui;
    CVelkDownloaderApp::Options options;
    options.programPath = "/opt/velk/velkdownloader";
    CVelkDownloaderApp app(ui, options);
    ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
    EXPECT_EQ(app.SettingsKey(), nullptr);
    EXPECT_EQ(app.GetConcurrentConnections(), 6);
    EXPECT_EQ(app.GetDownloadFolder(), Wide(home.Home() / "Documents/Velkora Downloads/"));
    EXPECT_FALSE(app.SetDownloadFolder(u"/x", true));
    EXPECT_TRUE(ui.errors.empty());
}

TEST(CVelkDownloaderApp, RunAtStartupNamesTheProgram) {
    Fixture f;
    CVelkDownloaderApp app(f.ui, f.Options());
    ASSERT_TRUE(app.SetRunAtStartup(true));
    EXPECT_NE(
        ReadFileForTest(AutostartEntryPath()).find("Exec=\"/opt/velk/velkdownloader\" /minimized"),
        std::string::npos);
    ASSERT_TRUE(app.SetRunAtStartup(false));
    EXPECT_FALSE(IsRunAtStartup());
}

// A window start mends an autostart entry of ours whose program is gone - the kernel's name for
// a program an upgrade replaced, as an earlier version wrote it, or a folder that is no more -
// and leaves an entry that still works, or one the user wrote, alone. The command-line program
// touches neither the autostart entry nor the URL handler.
TEST(CVelkDownloaderApp, AWindowStartMendsAStaleAutostartEntryAndTheCommandLineWritesNoEntry) {
    const auto entry = [](const std::string& exec) {
        return "[Desktop Entry]\nType=Application\nName=VelkDownloader\nExec=" + exec +
               "\nTerminal=false\n";
    };
    struct Case {
        const char* what;
        std::string exec;
        bool mended;
    };
    const Case cases[] = {
        {"replaced by an upgrade", "\"/opt/velk/velkdownloader (deleted)\" /minimized", true},
        {"a folder that is gone", "\"/home/u/old build/velkdownloader\" /minimized", true},
        {"a program still there", "\"/bin/sh\" /minimized", false},
        {"the user's own", "\"/home/u/gone/velkdownloader\" /minimized --verbose", false},
    };
    for (const bool window : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (window ? " (window)" : " (command line)"));
            Fixture f;
            setenv("XDG_DATA_DIRS", (f.home.Root() / "no-system").c_str(), 1);
            WriteText(AutostartEntryPath(), entry(c.exec));
            CVelkDownloaderApp::Options options = f.Options();
            options.desktopEntries = window;
            CVelkDownloaderApp app(f.ui, options);
            ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
            EXPECT_EQ(
                ReadFileForTest(AutostartEntryPath()),
                entry(window && c.mended ? "\"/opt/velk/velkdownloader\" /minimized" : c.exec));
            EXPECT_EQ(fs::exists(UrlHandlerEntryPath()), window);
            EXPECT_EQ(fs::exists(MimeAppsListPath()), window);
        }
    }
}

}  // namespace

namespace {

TEST(CVelkDownloaderApp, ProxySettingsAreStoredAppliedAndReadBack) {
    Fixture f;
    const ProxySettings manual{ProxyMode::Manual, "SOCKS5H://proxy.example:1080/", u"ann",
                               u"pa:ss\u00e9"};
    {
        CVelkDownloaderApp app(f.ui, f.Options());
        ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
        EXPECT_EQ(app.GetProxySettings().mode, ProxyMode::Environment);
        EXPECT_EQ(CurrentCurlProxy().mode, ProxyMode::Environment);
        ASSERT_TRUE(app.SetProxySettings(manual));
        // In force at once, in its one written form; the password goes to libcurl as UTF-8.
        const CurlProxyChoice inForce = CurrentCurlProxy();
        EXPECT_EQ(inForce.mode, ProxyMode::Manual);
        EXPECT_EQ(inForce.server, "socks5h://proxy.example:1080");
        EXPECT_EQ(inForce.user, "ann");
        EXPECT_EQ(inForce.password, "pa:ss\xc3\xa9");
        EXPECT_EQ(f.settings->QueryDword(u"ProxyMode"), 2u);
        EXPECT_EQ(f.settings->QueryString(u"ProxyServer"), u"socks5h://proxy.example:1080");
        EXPECT_EQ(f.settings->QueryString(u"ProxyPassword"), u"pa:ss\u00e9");
        // A server that does not read changes nothing, stored or in force.
        EXPECT_FALSE(app.SetProxySettings({ProxyMode::Manual, "ftp://proxy.example:21", {}, {}}));
        EXPECT_EQ(CurrentCurlProxy().server, "socks5h://proxy.example:1080");
        // For this run only: in force, not stored.
        ASSERT_TRUE(app.SetProxySettings({ProxyMode::None, {}, {}, {}}, false));
        EXPECT_EQ(CurrentCurlProxy().mode, ProxyMode::None);
        EXPECT_EQ(f.settings->QueryDword(u"ProxyMode"), 2u);
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    CVelkDownloaderApp next(f.ui, f.Options());
    ASSERT_EQ(next.InitInstance(), StartupOutcome::RunWindow);
    const ProxySettings read = next.GetProxySettings();
    EXPECT_EQ(read.mode, ProxyMode::Manual);
    EXPECT_EQ(read.server, "socks5h://proxy.example:1080");
    EXPECT_EQ(read.user, u"ann");
    EXPECT_EQ(read.password, u"pa:ss\u00e9");
    EXPECT_EQ(CurrentCurlProxy().server, "socks5h://proxy.example:1080");
    SetCurlProxy({});
}

TEST(CVelkDownloaderApp, BadStoredProxySettingsFallBackToTheEnvironment) {
    struct Case {
        const char* label;
        std::optional<uint32_t> mode;
        bool modeAsText;
        const char16_t* server;
        ProxyMode expected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, nullptr, ProxyMode::Environment},
        {"none", 0u, false, nullptr, ProxyMode::None},
        {"mode out of range", 3u, false, u"http://p.example:8080", ProxyMode::Environment},
        {"mode as text", std::nullopt, true, u"http://p.example:8080", ProxyMode::Environment},
        {"manual without server", 2u, false, nullptr, ProxyMode::Environment},
        {"manual, credentials inside", 2u, false, u"http://u:p@p.example:8080",
         ProxyMode::Environment},
        {"manual, other scheme", 2u, false, u"socks4://p.example:1080", ProxyMode::Environment},
        {"manual, no port", 2u, false, u"http://p.example", ProxyMode::Environment},
        {"manual", 2u, false, u"http://p.example:8080", ProxyMode::Manual},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.mode) {
            ASSERT_TRUE(f.settings->SetDword(u"ProxyMode", *c.mode));
        }
        if (c.modeAsText) {
            ASSERT_TRUE(f.settings->SetString(u"ProxyMode", u"2"));
        }
        if (c.server) {
            ASSERT_TRUE(f.settings->SetString(u"ProxyServer", c.server));
        }
        CVelkDownloaderApp app(f.ui, f.Options());
        ASSERT_EQ(app.InitInstance(), StartupOutcome::RunWindow);
        EXPECT_EQ(app.GetProxySettings().mode, c.expected) << c.label;
        EXPECT_EQ(CurrentCurlProxy().mode, c.expected) << c.label;
    }
    SetCurlProxy({});
}

}  // namespace
