#pragma once
// The headless front end's command line:
//   velkdownloader-cli [--email E [--password-stdin | --password P]] [--connections N]
//                      [--limit-rate RATE] [--proxy URL [--proxy-password-stdin] | --no-proxy]
//                      [--folder DIR]
//                      [--verbose | --json]
//                      velkdownloader://GAME [...]
//   velkdownloader-cli list [--json]
//   velkdownloader-cli remove GAME [--delete-files]
//   velkdownloader-cli logout
//   velkdownloader-cli verify [--email E ...] [--connections N] [--limit-rate RATE]
//                      [--verbose] velkdownloader://GAME
//   velkdownloader-cli --version | --help
// The passwords themselves are read by cli/SecretInput.h. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ProxyServer.h"

enum class CliCommand {
    Download,  // the games of the URLs
    List,      // the games of the settings store
    Remove,    // one game of the list, as the window's row menu removes it
    Verify,    // one completed game's files checked and repaired, as the row menu's entry does
    Logout,    // the stored sign-in forgotten, as the window's Logout does
};

struct CliOptions {
    CliCommand command = CliCommand::Download;
    bool json = false;  // JSON lines on standard output instead of text (downloads and list)
    std::optional<std::string> email;
    std::optional<std::string> password;  // readable by every local user while we run
    bool passwordStdin = false;           // the password is the first line of standard input
    std::optional<uint32_t> connections;  // 1..20: this run only, the setting stays
    std::optional<uint64_t> limitRate;    // bytes per second (0: none): this run only
    // --proxy: this run's proxy, with its login (the password is never printed); --no-proxy:
    // none at all, whatever the settings and the environment say. The settings stay.
    std::optional<ProxyAddressWithLogin> proxy;
    // The proxy's password is the next line of standard input (after the sign-in's, when both
    // are read): --proxy names USER@HOST:PORT only, so no other user can read it in /proc.
    bool proxyPasswordStdin = false;
    bool noProxy = false;
    std::optional<std::string> folder;  // this run's downloads folder, the setting stays
    // How long the run waits for a store that does not answer the sign-in before it gives up.
    std::optional<uint32_t> storeWaitSeconds;
    bool verbose = false;
    std::vector<std::string> urls;      // as given, in order
    std::vector<std::u16string> games;  // the game name of each URL, same order
    std::u16string removeGame;          // remove: the game's name
    bool deleteFiles = false;           // remove: the game's own files go too
};

struct CliParse {
    std::optional<CliOptions> options;  // nothing: a usage error, explained in `error`
    std::string error;
    bool help = false;
    bool version = false;
};

CliParse ParseCliOptions(int argc, const char* const* argv);
// A speed limit as --limit-rate takes it: bytes per second, or kilobytes (K) or megabytes (M)
// of 1024 and 1024 * 1024 bytes; 0 for none. Nothing for anything else.
std::optional<uint64_t> ParseRate(const std::string& text);
const char* CliUsage();
