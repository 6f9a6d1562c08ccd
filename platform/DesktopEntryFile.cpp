#include "platform/DesktopEntryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/Trim.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The string escapes of a key file's value: \s \n \t \r \\.
std::string UnescapeValue(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                text += value[i];
        }
    }
    return text;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool WriteFileAtomically(const fs::path& path, std::string_view content, mode_t mode) {
    if (const auto existing = ReadWholeFile(path); existing && *existing == content) {
        return true;
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    // The name is appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict overlap in
    // the inlined `"." + string` form.
    std::string tempName = ".";
    tempName += path.filename().string();
    tempName += ".XXXXXX";
    std::string pattern = (path.parent_path() / tempName).string();
    UniqueFd fd(mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const bool ok =
        WriteAll(fd.Get(), content) && fchmod(fd.Get(), mode) == 0 && fsync(fd.Get()) == 0;
    if (!fd.Close() || !ok || rename(pattern.c_str(), path.c_str()) != 0) {
        unlink(pattern.c_str());
        return false;
    }
    return true;
}

fs::path ResolveLink(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

std::string_view TrimEntry(std::string_view text) {
    return Trim(text, " \t\r");
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string QuoteExecArgument(std::string_view argument, bool alwaysQuote) {
    // Characters that the desktop entry rules allow in an Exec argument only inside quotes.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = alwaysQuote || argument.empty() ||
                       argument.find_first_of(kReserved) != std::string_view::npos;
    std::string quoted;
    if (quote) {
        quoted += '"';
    }
    for (const char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';  // a lone "%" would start a field code
        }
    }
    if (quote) {
        quoted += '"';
    }
    // The Exec value is itself a string value of the key file, with its own escapes, applied on
    // top of the quoting above.
    std::string escaped;
    for (const char c : quoted) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::optional<std::vector<std::string>> ExecArguments(std::string_view value) {
    const std::string text = UnescapeValue(value);
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::string argument;
        if (text[i] == '"') {
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    argument += text[++i];
                } else if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    argument += text[i];
                }
            }
            if (!closed) {
                return std::nullopt;
            }
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
                argument += text[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::vector<std::pair<std::string, std::string>> DesktopEntryKeys(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inEntry = false;
    for (const std::string& line : SplitLines(text)) {
        const std::string_view trimmed = TrimEntry(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        if (trimmed.front() == '[') {
            inEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        const size_t equals = trimmed.find('=');
        if (!inEntry || equals == std::string_view::npos) {
            continue;
        }
        std::string key(TrimEntry(trimmed.substr(0, equals)));
        if (!DesktopEntryValue(keys, key)) {
            keys.emplace_back(std::move(key), std::string(TrimEntry(trimmed.substr(equals + 1))));
        }
    }
    return keys;
}

std::optional<std::string> DesktopEntryValue(
    const std::vector<std::pair<std::string, std::string>>& keys, std::string_view key) {
    for (const auto& [name, value] : keys) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}
