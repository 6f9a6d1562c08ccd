#include "platform/ProgramPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

bool IsRegularFile(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

fs::path StableProgramPath(const fs::path& exeLinkText) {
    const std::string text = exeLinkText.string();
    if (!text.ends_with(kDeletedSuffix) || IsRegularFile(exeLinkText)) {
        return exeLinkText;
    }
    return fs::path(text.substr(0, text.size() - kDeletedSuffix.size()));
}

fs::path CurrentProgramPath() {
    std::error_code error;
    const fs::path link = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : StableProgramPath(link);
}

bool ProgramStillThere(const fs::path& program) {
    return !program.empty() && IsRegularFile(program) && access(program.c_str(), X_OK) == 0;
}
