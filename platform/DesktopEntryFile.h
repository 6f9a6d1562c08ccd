#pragma once
// Reading and writing the small key files of the XDG desktop entry and mimeapps.list formats:
// whole-file reads, atomic replacement (a temporary file renamed into place, so a crash never
// leaves half a file), the Exec key's quoting, and the keys of an entry's [Desktop Entry] group.
// Stateless; any thread.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Replaces `path` by a file holding `content`: readers see the old file or the new one, never a
// part. Unchanged content is left alone.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

// The file a symlink points at (dotfiles repositories link them), else the path itself.
std::filesystem::path ResolveLink(const std::filesystem::path& path);

std::vector<std::string> SplitLines(const std::string& text);

// Blanks around a key file's keys and values (a file written on another system may end its lines
// with CR LF).
std::string_view TrimEntry(std::string_view text);

// One argument of an Exec key, quoted by the desktop entry rules when it needs quoting (or
// always, when asked) and escaped as the value of a string key. "%" becomes "%%".
std::string QuoteExecArgument(std::string_view argument, bool alwaysQuote = false);

// The arguments of an Exec value as written in the file: the string escapes undone, then split
// by the quoting rules above ("%%" stays as it is). Nothing when the quoting is broken.
std::optional<std::vector<std::string>> ExecArguments(std::string_view value);

// The keys of the [Desktop Entry] group, in file order, as written (no locale keys folded); the
// other groups, comments and blank lines are skipped. A key given twice keeps its first value.
std::vector<std::pair<std::string, std::string>> DesktopEntryKeys(const std::string& text);
std::optional<std::string> DesktopEntryValue(
    const std::vector<std::pair<std::string, std::string>>& keys, std::string_view key);
