#include "platform/DesktopEntries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The system's data folders: an empty one of the test's own, so that what the machine has
// installed plays no part.
void NoSystemEntries(const TempHome& home) {
    fs::create_directories(home.Root() / "no-system");
    setenv("XDG_DATA_DIRS", (home.Root() / "no-system").c_str(), 1);
}

void WriteProgram(const fs::path& path) {
    WriteText(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// The handler entry as earlier versions of both programs wrote it, under the package's name.
std::string EarlierHandlerEntry(const std::string& program) {
    return "[Desktop Entry]\nType=Application\nName=VelkDownloader\nExec=" + program +
           " %u\nMimeType=x-scheme-handler/velkdownloader;\nNoDisplay=true\nTerminal=false\n";
}

TEST(DesktopEntries, QuotesExecArgumentsByTheDesktopEntryRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/velkdownloader", "/usr/bin/velkdownloader"},
        {"/opt/Velk Downloader/velk", "\"/opt/Velk Downloader/velk\""},
        // Inside quotes: \" \` \$ \\, then the string escape doubles each backslash.
        {"/o/a\"b", "\"/o/a\\\\\"b\""},
        {"/o/$x`y", "\"/o/\\\\$x\\\\`y\""},
        {"/o/back\\slash", "\"/o/back\\\\\\\\slash\""},
        {"/o/100%", "/o/100%%"},
        {"", "\"\""},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(QuoteExecArgument(argument), expected) << argument;
    }
    EXPECT_EQ(QuoteExecArgument("/usr/bin/velk", true), "\"/usr/bin/velk\"");
    // Read back, each is the argument again (a doubled "%" stays for the launcher to undo).
    for (const auto& [argument, expected] : cases) {
        const auto read = ExecArguments(expected + " %u");
        ASSERT_TRUE(read) << expected;
        std::string percent = argument;
        if (const size_t at = percent.find('%'); at != std::string::npos) {
            percent.insert(at, "%");
        }
        EXPECT_EQ(*read, (std::vector<std::string>{percent, "%u"})) << expected;
    }
    EXPECT_FALSE(ExecArguments("\"/unclosed %u"));
}

// No system entry names the program (it runs from a build folder): it registers itself under a
// name of its own, never the package's, and makes that the default handler.
TEST(DesktopEntries, RegistersItsOwnHandlerWhenNoSystemEntryNamesIt) {
    TempHome home;
    NoSystemEntries(home);
    const UrlHandlerRegistration result = RegisterUrlHandler("/opt/Velk Apps/velkdownloader");
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.systemEntry.empty());
    EXPECT_EQ(UrlHandlerEntryPath(),
              home.DataHome() / "applications/velkdownloader-handler.desktop");
    EXPECT_EQ(ReadText(UrlHandlerEntryPath()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=VelkDownloader\n"
              "Exec=\"/opt/Velk Apps/velkdownloader\" %u\n"
              "MimeType=x-scheme-handler/velkdownloader;\n"
              "NoDisplay=true\n"
              "Terminal=false\n");
    EXPECT_FALSE(fs::exists(home.DataHome() / "applications/velkdownloader.desktop"));
    EXPECT_EQ(ReadText(home.ConfigHome() / "mimeapps.list"),
              "[Default Applications]\n"
              "x-scheme-handler/velkdownloader=velkdownloader-handler.desktop\n");
}

TEST(DesktopEntries, KeepsEveryOtherLineOfMimeAppsList) {
    struct Case {
        std::string before;
        std::string after;
    };
    const std::string ours = "x-scheme-handler/velkdownloader=velkdownloader-handler.desktop\n";
    const Case cases[] = {
        // Added at the end of the existing defaults section, before its trailing blank line.
        {"[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "text/html=firefox.desktop\n# keep me\n\n[Removed Associations]\nimage/png=x.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "text/html=firefox.desktop\n# keep me\n" +
             ours + "\n[Removed Associations]\nimage/png=x.desktop;\n"},
        // An older handler is replaced in place; a duplicate is dropped.
        {"[Default Applications]\nx-scheme-handler/velkdownloader=old.desktop\na/b=c.desktop\n"
         " x-scheme-handler/velkdownloader = other.desktop\n",
         "[Default Applications]\n" + ours + "a/b=c.desktop\n"},
        // The same key in another section is not ours to touch.
        {"[Added Associations]\nx-scheme-handler/velkdownloader=old.desktop;\n",
         "[Added Associations]\nx-scheme-handler/velkdownloader=old.desktop;\n\n"
         "[Default Applications]\n" +
             ours},
        // No trailing newline.
        {"[Default Applications]\na/b=c.desktop", "[Default Applications]\na/b=c.desktop\n" + ours},
    };
    for (const Case& c : cases) {
        TempHome home;
        NoSystemEntries(home);
        WriteText(home.ConfigHome() / "mimeapps.list", c.before);
        ASSERT_TRUE(RegisterUrlHandler("/usr/bin/velkdownloader").ok);
        EXPECT_EQ(ReadText(home.ConfigHome() / "mimeapps.list"), c.after) << c.before;
        // A second start changes nothing.
        ASSERT_TRUE(RegisterUrlHandler("/usr/bin/velkdownloader").ok);
        EXPECT_EQ(ReadText(home.ConfigHome() / "mimeapps.list"), c.after) << c.before;
    }
}

TEST(DesktopEntries, WritesThroughASymlinkedMimeAppsList) {
    TempHome home;
    const fs::path real = home.Home() / "dotfiles/mimeapps.list";
    WriteText(real, "[Default Applications]\na/b=c.desktop\n");
    fs::create_directories(home.ConfigHome());
    fs::create_symlink(real, home.ConfigHome() / "mimeapps.list");
    NoSystemEntries(home);
    ASSERT_TRUE(RegisterUrlHandler("/usr/bin/velkdownloader").ok);
    EXPECT_TRUE(fs::is_symlink(home.ConfigHome() / "mimeapps.list"));
    EXPECT_EQ(ReadText(real),
              "[Default Applications]\na/b=c.desktop\n"
              "x-scheme-handler/velkdownloader=velkdownloader-handler.desktop\n");
}

TEST(DesktopEntries, AFailedWriteIsReportedAndLeavesNoTemporaryFile) {
    TempHome home;
    // A folder in place of the entry: the temporary file is written but can't be renamed.
    const fs::path blocker = AutostartEntryPath();
    fs::create_directories(blocker);
    WriteText(blocker / "keep", "x");
    EXPECT_FALSE(SetRunAtStartup(true, "/usr/bin/velkdownloader"));
    EXPECT_FALSE(IsRunAtStartup());
    for (const auto& entry : fs::directory_iterator(blocker.parent_path())) {
        EXPECT_EQ(entry.path(), blocker);
    }
}

TEST(DesktopEntries, AutostartEntryExistsExactlyWhileOn) {
    TempHome home;
    EXPECT_FALSE(IsRunAtStartup());
    ASSERT_TRUE(SetRunAtStartup(true, "/opt/velk/velkdownloader"));
    EXPECT_TRUE(IsRunAtStartup());
    EXPECT_EQ(AutostartEntryPath(), home.ConfigHome() / "autostart/VelkDownloader.desktop");
    EXPECT_EQ(ReadText(AutostartEntryPath()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=VelkDownloader\n"
              "Exec=\"/opt/velk/velkdownloader\" /minimized\n"
              "Terminal=false\n");
    // Switching on again follows the program to where it is now.
    ASSERT_TRUE(SetRunAtStartup(true, "/new place/velkdownloader"));
    EXPECT_NE(
        ReadText(AutostartEntryPath()).find("Exec=\"/new place/velkdownloader\" /minimized\n"),
        std::string::npos);
    ASSERT_TRUE(SetRunAtStartup(false, "/new place/velkdownloader"));
    EXPECT_FALSE(IsRunAtStartup());
    EXPECT_FALSE(fs::exists(AutostartEntryPath()));
    EXPECT_TRUE(SetRunAtStartup(false, "/new place/velkdownloader"));
}

// The package's entry, installed for the whole system, names the program: the program leaves
// the handler to it, and takes away what would hide its menu entry or send links elsewhere - the
// handler entries earlier versions wrote under the package's name (the window's and the
// command-line program's) and a handler entry of its own from a run in a build folder. What the
// user wrote stays.
TEST(DesktopEntries, AProgramThatASystemEntryNamesLeavesTheHandlerToIt) {
    const std::string package = ReadText(fs::path(VELK_SOURCE_DIR) / "res/velkdownloader.desktop");
    ASSERT_NE(package.find("Exec=velkdownloader %u\n"), std::string::npos);
    const auto withExec = [&package](const std::string& exec) {
        std::string text = package;
        text.replace(text.find("Exec=velkdownloader %u"), 22, "Exec=" + exec);
        return text;
    };
    struct Case {
        const char* what;
        std::function<std::string(const fs::path& root)> entry;  // the system entry's text
        bool onPath;                                             // the program's folder on PATH
        bool names;
    };
    const Case cases[] = {
        {"by name, from the bin folder beside the share folder",
         [&](const fs::path&) { return package; }, false, true},
        {"by name, on PATH", [&](const fs::path&) { return package; }, true, true},
        {"by full path",
         [&](const fs::path& root) {
             return withExec(QuoteExecArgument((root / "usr/bin/velkdownloader").string()) + " %u");
         },
         false, true},
        {"another program", [&](const fs::path&) { return withExec("/opt/other/velk %u"); }, true,
         false},
        {"not for our links",
         [&](const fs::path&) {
             std::string text = package;
             text.replace(text.find("MimeType="), 9, "X-Old-MimeType=");
             return text;
         },
         true, false},
    };
    const char* savedPath = std::getenv("PATH");
    const std::string path = savedPath ? savedPath : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const fs::path root = home.Root() / "root";
        const fs::path program = root / "usr/bin/velkdownloader";
        WriteProgram(program);
        WriteText(root / "usr/share/applications/velkdownloader.desktop", c.entry(root));
        const std::string dataDirs =
            (home.Root() / "empty").string() + ":" + root.string() + "/usr/share";
        setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
        if (c.onPath) {
            setenv("PATH", (program.parent_path().string() + ":" + path).c_str(), 1);
        }
        const fs::path applications = home.DataHome() / "applications";
        WriteText(applications / "velkdownloader.desktop",
                  EarlierHandlerEntry("/home/u/build/velkdownloader-cli"));
        WriteText(UrlHandlerEntryPath(), EarlierHandlerEntry("/home/u/build/velkdownloader"));
        const std::string others = "[Default Applications]\ntext/html=firefox.desktop\n";
        WriteText(MimeAppsListPath(),
                  others + "x-scheme-handler/velkdownloader=velkdownloader-handler.desktop\n");

        const UrlHandlerRegistration result = RegisterUrlHandler(program);
        setenv("PATH", path.c_str(), 1);
        EXPECT_TRUE(result.ok);
        EXPECT_FALSE(fs::exists(applications / "velkdownloader.desktop"));
        if (c.names) {
            EXPECT_EQ(result.systemEntry, root / "usr/share/applications/velkdownloader.desktop");
            EXPECT_FALSE(fs::exists(UrlHandlerEntryPath()));
            EXPECT_EQ(ReadText(MimeAppsListPath()),
                      others + "x-scheme-handler/velkdownloader=velkdownloader.desktop\n");
            EXPECT_EQ(result.removed.size(), 2u);
        } else {
            EXPECT_TRUE(result.systemEntry.empty());
            EXPECT_NE(ReadText(UrlHandlerEntryPath()).find("Exec=" + program.string() + " %u\n"),
                      std::string::npos);
            EXPECT_EQ(ReadText(MimeAppsListPath()),
                      others + "x-scheme-handler/velkdownloader=velkdownloader-handler.desktop\n");
        }
    }

    // An entry the user wrote under the package's name is theirs: it stays as it is.
    TempHome home;
    NoSystemEntries(home);
    const std::string edited =
        "[Desktop Entry]\nType=Application\nName=VelkDownloader\nExec=/usr/bin/velkdownloader "
        "%u\nMimeType=x-scheme-handler/velkdownloader;\nTerminal=false\n";
    const fs::path mine = home.DataHome() / "applications/velkdownloader.desktop";
    WriteText(mine, edited);
    EXPECT_TRUE(RegisterUrlHandler("/usr/bin/velkdownloader").ok);
    EXPECT_EQ(ReadText(mine), edited);
}

}  // namespace
