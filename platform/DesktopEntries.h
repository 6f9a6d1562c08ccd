#pragma once
// The program's place in the desktop session, kept in XDG desktop entries:
//   - the handler of velkdownloader:// URLs. The package installs velkdownloader.desktop for the
//     whole system (the menu entry and the handler at once); a window program that such an entry
//     names leaves the user's files alone. Run from elsewhere (a build folder), it registers
//     itself as $XDG_DATA_HOME/applications/velkdownloader-handler.desktop - a name that never
//     shadows the package's entry - made the default handler in $XDG_CONFIG_HOME/mimeapps.list.
//     An installed window removes that entry again and points the default back at the
//     package's. The command-line program never registers: a link clicked in a browser must
//     open the window.
//   - starting with the session: $XDG_CONFIG_HOME/autostart/VelkDownloader.desktop, present
//     exactly while it is on.
// Files are replaced atomically (temporary file + rename), so a crash never leaves half a file.
// Called on the start-up and user-interface thread; holds no state.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DesktopEntryFile.h"

struct UrlHandlerRegistration {
    // The system-wide entry that names the program; empty when none does.
    std::filesystem::path systemEntry;
    // Entries of ours taken away: one that earlier versions wrote under the package's name
    // (shadowing its menu entry), or our own handler entry once a system one names the program.
    std::vector<std::filesystem::path> removed;
    bool ok = true;  // false when a file could not be written or removed
};

// Makes `program` (the window program) the velkdownloader:// handler unless a system entry
// names it, keeping every other line and section of an existing mimeapps.list, and mends what
// earlier versions left in the user's applications folder.
UrlHandlerRegistration RegisterUrlHandler(const std::filesystem::path& program);

// The entry in a folder of XDG_DATA_DIRS that starts `program` for velkdownloader:// links:
// velkdownloader.desktop whose Exec names the program, by its full path, or by its name found
// on PATH or in the bin folder beside that share folder. Empty when there is none.
std::filesystem::path SystemUrlHandlerEntry(const std::filesystem::path& program);

// Creates (on) or removes (off) the autostart entry, which starts the program with /minimized.
bool SetRunAtStartup(bool on, const std::filesystem::path& program);
bool IsRunAtStartup();
// An autostart entry of ours whose program is gone (a path that no longer exists, or the
// kernel's "... (deleted)" that an earlier version wrote after an upgrade) is written again for
// `program`. True when it was rewritten.
bool MendRunAtStartup(const std::filesystem::path& program);

// Paths of the files, for the curious and for tests.
inline constexpr std::string_view kPackageEntryName = "velkdownloader.desktop";
std::filesystem::path UrlHandlerEntryPath();  // our own handler entry
std::filesystem::path MimeAppsListPath();
std::filesystem::path AutostartEntryPath();
