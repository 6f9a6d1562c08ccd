#pragma once
// Decides whether this process is the one writer of the user's settings store: an exclusive,
// non-blocking flock on a lock file beside the store (registry.sqlite3's folder). The lock sits
// with what it protects, so every process that shares the store meets it, whatever its
// environment says about runtime folders (a cron job, su, sudo -u, env -i). The owner keeps the
// object for the process's whole life; the kernel drops the lock when the process ends, even by
// a crash, so a stale file never blocks the next start. Used once, on the start-up thread.
//
// Earlier versions locked only a file in the runtime folder. While holding the store's lock we
// also hold a shared lock on that file: a running earlier version (which holds it exclusively)
// keeps us from starting, and an earlier version started beside us finds it taken and does not
// run as a second writer. Shared, so that programs of separate stores never meet there.
#include <filesystem>
#include <string>

#include "platform/UniqueFd.h"

class InstanceLock {
public:
    enum class Result {
        First,           // the lock is ours: this is the first instance
        AlreadyRunning,  // another process holds it
        Failed,          // anything else (no folder for it, unsafe file, I/O error)
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock beside the settings store (and the earlier versions' guard); with `file`,
    // exactly that file and nothing else. Only the first successful call holds it; calling
    // again while held returns First without reopening.
    Result Acquire(const std::filesystem::path& file = {});
    bool Held() const { return fd_.Valid(); }
    // After AlreadyRunning: the holder is an earlier version (it holds the runtime folder's
    // file), which takes no hand-off from us.
    bool HeldByEarlierVersion() const { return earlierVersion_; }
    // Why the last Acquire failed, for the user: what could not be had, and the system's reason.
    const std::string& Error() const { return error_; }
    // Set when the settings folder could not hold the lock and the runtime folder's file was
    // taken in its place (as earlier versions did): worth a line in the log.
    const std::string& Warning() const { return warning_; }
    // Drops the lock now (the destructor does it too).
    void Release();

    // <settings folder>/velkdownloader.lock, beside registry.sqlite3.
    static std::filesystem::path DefaultPath();
    // $RUNTIME/velkdownloader.lock, the earlier versions' lock; empty when there is no safe
    // runtime folder.
    static std::filesystem::path RuntimeFolderPath();

private:
    Result Fail(std::string error);
    Result AcquireBesideStore();

    UniqueFd fd_;
    UniqueFd guard_;  // the shared lock on the runtime folder's file, when one could be had
    bool earlierVersion_ = false;
    std::string error_;
    std::string warning_;
};
