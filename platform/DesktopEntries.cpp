#include "platform/DesktopEntries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/KnownFolders.h"
#include "platform/ProgramPath.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSchemeMimeType = "x-scheme-handler/velkdownloader";
constexpr std::string_view kOwnHandlerFile = "velkdownloader-handler.desktop";
constexpr std::string_view kDefaultSection = "[Default Applications]";

using EntryKeys = std::vector<std::pair<std::string, std::string>>;

bool IsSchemeKeyLine(std::string_view trimmed) {
    const auto equals = trimmed.find('=');
    return equals != std::string_view::npos &&
           TrimEntry(trimmed.substr(0, equals)) == kSchemeMimeType;
}

std::string_view ValueOf(std::string_view trimmed) {
    return TrimEntry(trimmed.substr(trimmed.find('=') + 1));
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Sets our scheme's default handler in a mimeapps.list, keeping every other line as it was.
std::string WithDefaultHandler(const std::string& original, std::string_view handlerFile) {
    const std::string ours = std::string(kSchemeMimeType) + "=" + std::string(handlerFile);
    std::vector<std::string> result;
    bool inDefaults = false;
    bool seenDefaults = false;  // the first defaults section has begun...
    bool pastFirst = false;     // ...and ended
    bool written = false;
    size_t insertAt = 0;  // after the last non-blank line of the first defaults section
    for (const std::string& line : SplitLines(original)) {
        const std::string_view trimmed = TrimEntry(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            pastFirst = seenDefaults;
            inDefaults = trimmed == kDefaultSection;
            result.push_back(line);
            if (inDefaults && !seenDefaults) {
                seenDefaults = true;
                insertAt = result.size();
            }
            continue;
        }
        if (inDefaults && IsSchemeKeyLine(trimmed)) {
            // Replace the first entry for our scheme; a second one would only be ambiguous.
            if (!written) {
                result.push_back(ours);
                written = true;
            }
            continue;
        }
        result.push_back(line);
        if (inDefaults && !pastFirst && !trimmed.empty()) {
            insertAt = result.size();
        }
    }
    if (!written) {
        if (seenDefaults) {
            result.insert(result.begin() + static_cast<std::ptrdiff_t>(insertAt), ours);
        } else {
            if (!result.empty() && !TrimEntry(result.back()).empty()) {
                result.emplace_back();
            }
            result.emplace_back(kDefaultSection);
            result.push_back(ours);
        }
    }
    return JoinLines(result);
}

// Points the default that names `from` for our scheme at `to`; every other line stays.
std::string WithDefaultHandlerMoved(const std::string& original, std::string_view from,
                                    std::string_view to) {
    std::vector<std::string> result;
    bool inDefaults = false;
    for (const std::string& line : SplitLines(original)) {
        const std::string_view trimmed = TrimEntry(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            inDefaults = trimmed == kDefaultSection;
        } else if (inDefaults && IsSchemeKeyLine(trimmed) && ValueOf(trimmed) == from) {
            result.push_back(std::string(kSchemeMimeType) + "=" + std::string(to));
            continue;
        }
        result.push_back(line);
    }
    return JoinLines(result);
}

// Rewrites mimeapps.list (through a link, keeping its mode) with `change` applied.
template <class Change>
bool ChangeMimeAppsList(Change change) {
    const fs::path list = ResolveLink(MimeAppsListPath());
    mode_t mode = 0644;
    struct stat info {};
    if (stat(list.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    std::error_code error;
    const bool exists = fs::exists(list, error);
    const std::optional<std::string> original = ReadWholeFile(list);
    if (error || (exists && !original)) {
        return false;  // a list we can't read must not be replaced by one holding only our line
    }
    const std::string before = original.value_or(std::string());
    const std::string after = change(before);
    return (after == before && exists) || WriteFileAtomically(list, after, mode);
}

// A handler entry exactly as this program's versions write it: these keys and no others, so an
// entry the user has edited is theirs and stays.
bool IsOurHandlerEntry(const fs::path& path) {
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text) {
        return false;
    }
    const EntryKeys keys = DesktopEntryKeys(*text);
    const auto is = [&keys](std::string_view key, std::string_view value) {
        const std::optional<std::string> found = DesktopEntryValue(keys, key);
        return found && *found == value;
    };
    return keys.size() == 6 && is("Type", "Application") && is("Name", "VelkDownloader") &&
           DesktopEntryValue(keys, "Exec") && is("MimeType", std::string(kSchemeMimeType) + ";") &&
           is("NoDisplay", "true") && is("Terminal", "false");
}

bool ExecutableAt(const fs::path& candidate, const fs::path& program) {
    std::error_code error;
    return fs::equivalent(candidate, program, error) && !error;
}

// Whether an Exec's program, as the desktop would find it, is `program`.
bool ExecNames(const std::string& execProgram, const fs::path& shareFolder,
               const fs::path& program) {
    if (execProgram.empty()) {
        return false;
    }
    if (execProgram.front() == '/') {
        return ExecutableAt(execProgram, program);
    }
    if (execProgram.find('/') != std::string::npos) {
        return false;
    }
    // The package's bin folder beside its share folder (also a package unpacked into a root).
    if (ExecutableAt(shareFolder.parent_path() / "bin" / execProgram, program)) {
        return true;
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && ExecutableAt(fs::path(folder) / execProgram, program)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool RemoveFile(const fs::path& path, UrlHandlerRegistration& result) {
    std::error_code error;
    if (!fs::remove(path, error) || error) {
        result.ok = false;
        return false;
    }
    result.removed.push_back(path);
    return true;
}

}  // namespace

fs::path UrlHandlerEntryPath() {
    return DataHomeFolder() / "applications" / std::string(kOwnHandlerFile);
}

fs::path MimeAppsListPath() {
    return ConfigHomeFolder() / "mimeapps.list";
}

fs::path AutostartEntryPath() {
    return ConfigHomeFolder() / "autostart" / "VelkDownloader.desktop";
}

fs::path SystemUrlHandlerEntry(const fs::path& program) {
    for (const fs::path& share : DataDirFolders()) {
        const fs::path entry = share / "applications" / std::string(kPackageEntryName);
        const std::optional<std::string> text = ReadWholeFile(entry);
        if (!text) {
            continue;
        }
        const EntryKeys keys = DesktopEntryKeys(*text);
        const std::optional<std::string> mime = DesktopEntryValue(keys, "MimeType");
        const std::optional<std::string> exec = DesktopEntryValue(keys, "Exec");
        if (!mime || !exec ||
            (";" + *mime).find(";" + std::string(kSchemeMimeType) + ";") == std::string::npos) {
            continue;
        }
        const std::optional<std::vector<std::string>> arguments = ExecArguments(*exec);
        if (arguments && !arguments->empty() && ExecNames(arguments->front(), share, program)) {
            return entry;
        }
    }
    return {};
}

UrlHandlerRegistration RegisterUrlHandler(const fs::path& program) {
    UrlHandlerRegistration result;
    // Earlier versions wrote their handler under the package's own name, hiding its menu entry
    // for this user and, from the command-line program, taking the links away from the window.
    const fs::path shadow = DataHomeFolder() / "applications" / std::string(kPackageEntryName);
    if (IsOurHandlerEntry(shadow)) {
        RemoveFile(shadow, result);
    }
    result.systemEntry = SystemUrlHandlerEntry(program);
    if (!result.systemEntry.empty()) {
        // The package's entry serves; a handler entry of ours (from a run in a build folder)
        // would only send the links elsewhere. The default that named it goes to the package's.
        if (IsOurHandlerEntry(UrlHandlerEntryPath()) && RemoveFile(UrlHandlerEntryPath(), result)) {
            result.ok =
                ChangeMimeAppsList([](const std::string& text) {
                    return WithDefaultHandlerMoved(text, kOwnHandlerFile, kPackageEntryName);
                }) &&
                result.ok;
        }
        return result;
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=VelkDownloader\n"
        "Exec=" +
        QuoteExecArgument(program.string()) +
        " %u\n"
        "MimeType=" +
        std::string(kSchemeMimeType) +
        ";\n"
        // Only a handler: the menu entry is the package's, and a build folder needs none.
        "NoDisplay=true\n"
        "Terminal=false\n";
    const bool entryWritten = WriteFileAtomically(UrlHandlerEntryPath(), entry, 0644);
    const bool listWritten = ChangeMimeAppsList(
        [](const std::string& text) { return WithDefaultHandler(text, kOwnHandlerFile); });
    result.ok = entryWritten && listWritten && result.ok;
    return result;
}

bool SetRunAtStartup(bool on, const fs::path& program) {
    const fs::path path = AutostartEntryPath();
    if (!on) {
        std::error_code error;
        fs::remove(path, error);
        return !error;
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=VelkDownloader\n"
        "Exec=" +
        QuoteExecArgument(program.string(), true) +
        " /minimized\n"
        "Terminal=false\n";
    return WriteFileAtomically(path, entry, 0644);
}

bool IsRunAtStartup() {
    std::error_code error;
    return fs::is_regular_file(AutostartEntryPath(), error);
}

bool MendRunAtStartup(const fs::path& program) {
    const std::optional<std::string> text = ReadWholeFile(AutostartEntryPath());
    if (!text || program.empty()) {
        return false;
    }
    const EntryKeys keys = DesktopEntryKeys(*text);
    const std::optional<std::string> exec = DesktopEntryValue(keys, "Exec");
    const std::optional<std::vector<std::string>> arguments =
        exec ? ExecArguments(*exec) : std::nullopt;
    // Ours: the program and /minimized, as SetRunAtStartup writes it.
    if (!arguments || arguments->size() != 2 || (*arguments)[1] != "/minimized") {
        return false;
    }
    const fs::path named = (*arguments)[0];
    if (ProgramStillThere(named) || named == program) {
        return false;
    }
    return SetRunAtStartup(true, program);
}
