#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/KnownFolders.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace {

struct Locked {
    InstanceLock::Result result = InstanceLock::Result::Failed;
    UniqueFd fd;
    std::string error;
};

// Opens (or creates) `path` as a plain file of this user's and locks it without waiting.
Locked LockFile(const fs::path& path, int operation) {
    Locked locked;
    // O_NOFOLLOW: a symlink planted in place of the lock file must not make us create or lock
    // some other file of the user's.
    UniqueFd fd;
    do {
        fd.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    } while (!fd && errno == EINTR);
    if (!fd) {
        locked.error = path.string() + ": " + std::strerror(errno);
        return locked;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        locked.error = path.string() + ": not a plain file of this user's";
        return locked;
    }
    int rc = -1;
    do {
        rc = flock(fd.Get(), operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            locked.result = InstanceLock::Result::AlreadyRunning;
        } else {
            locked.error = path.string() + ": cannot lock: " + std::strerror(error);
        }
        return locked;
    }
    locked.result = InstanceLock::Result::First;
    locked.fd = std::move(fd);
    return locked;
}

// The settings folder, made private as the store makes it, for a first start on a fresh account.
void MakeSettingsFolder(const fs::path& folder) {
    std::error_code ignored;
    if (fs::is_directory(folder, ignored)) {
        return;
    }
    fs::create_directories(folder.parent_path(), ignored);
    if (mkdir(folder.c_str(), 0700) == 0) {
        chmod(folder.c_str(), 0700);  // a strict umask may have taken our own bits
    }
}

std::string NoRuntimeFolder() {
    return "no runtime folder of this user's own: XDG_RUNTIME_DIR is not set, and under /tmp "
           "neither /tmp/velkdownloader-" +
           std::to_string(getuid()) +
           " (made by someone else or open to others) nor a private folder in its place could be "
           "used";
}

}  // namespace

InstanceLock::~InstanceLock() {
    Release();
}

void InstanceLock::Release() {
    // Closing the only descriptor of a description drops its flock.
    guard_.Reset();
    fd_.Reset();
}

InstanceLock::Result InstanceLock::Fail(std::string error) {
    error_ = std::move(error);
    return Result::Failed;
}

fs::path InstanceLock::DefaultPath() {
    return Registry::DefaultPath().parent_path() / "velkdownloader.lock";
}

fs::path InstanceLock::RuntimeFolderPath() {
    const fs::path folder = RuntimeFolder();
    if (folder.empty()) {
        return {};
    }
    return folder / "velkdownloader.lock";
}

InstanceLock::Result InstanceLock::Acquire(const fs::path& file) {
    if (fd_) {
        return Result::First;
    }
    error_.clear();
    warning_.clear();
    earlierVersion_ = false;
    if (file.empty()) {
        return AcquireBesideStore();
    }
    Locked locked = LockFile(file, LOCK_EX);
    if (locked.result == Result::Failed) {
        return Fail(std::move(locked.error));
    }
    fd_ = std::move(locked.fd);
    return locked.result;
}

InstanceLock::Result InstanceLock::AcquireBesideStore() {
    const fs::path path = DefaultPath();
    MakeSettingsFolder(path.parent_path());
    Locked locked = LockFile(path, LOCK_EX);
    const fs::path runtime = RuntimeFolderPath();
    if (locked.result == Result::Failed) {
        // The settings folder can't hold a file (not a folder, read-only, full): then no process
        // can keep a store there either. The runtime folder's lock still keeps the programs of
        // this session apart, as it did before.
        if (runtime.empty()) {
            return Fail(locked.error + "; " + NoRuntimeFolder());
        }
        Locked fallback = LockFile(runtime, LOCK_EX);
        if (fallback.result == Result::Failed) {
            return Fail(locked.error + "; " + fallback.error);
        }
        if (fallback.result == Result::First) {
            warning_ = locked.error + "; locked " + runtime.string() + " in its place";
            fd_ = std::move(fallback.fd);
        }
        return fallback.result;
    }
    if (locked.result == Result::AlreadyRunning) {
        return Result::AlreadyRunning;
    }
    if (!runtime.empty()) {
        Locked guard = LockFile(runtime, LOCK_SH);
        if (guard.result == Result::AlreadyRunning) {
            earlierVersion_ = true;
            return Result::AlreadyRunning;  // our lock on the store goes with `locked`
        }
        // A guard that can't be had at all only costs the protection from earlier versions.
        guard_ = std::move(guard.fd);
    }
    fd_ = std::move(locked.fd);
    return Result::First;
}
