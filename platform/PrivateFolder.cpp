#include "platform/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

PrivateFolderResult MakePrivateFolder(const fs::path& folder) {
    PrivateFolderResult result;
    std::error_code error;
    if (!folder.parent_path().empty()) {
        fs::create_directories(folder.parent_path(), error);
    }
    if (mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits of our own; nobody else could reach it meanwhile.
        chmod(folder.c_str(), 0700);
        result.outcome = PrivateFolderResult::Outcome::Private;
        return result;
    }
    if (errno != EEXIST) {
        result.error = std::strerror(errno);
        return result;
    }
    // Followed if it is a link: a user may keep the folder on another disk, and it is theirs to
    // tighten all the same.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        result.error = "not a folder";
        return result;
    }
    if ((info.st_mode & 0077) == 0) {
        result.outcome = PrivateFolderResult::Outcome::Private;
        return result;
    }
    if (info.st_uid != geteuid()) {
        result.outcome = PrivateFolderResult::Outcome::NotOurs;
        return result;
    }
    if (chmod(folder.c_str(), info.st_mode & 0700) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    result.outcome = PrivateFolderResult::Outcome::Tightened;
    result.previousMode = info.st_mode & 07777;
    return result;
}
