#pragma once
// A folder of the program's own that only its user may list or enter: the settings store's and
// the data folder (chunk indexes, icons, the log) name the user's games and hold the sign-in. New
// folders are made 0700; one that exists with more open permissions is tightened when it belongs
// to the user, and left as it is otherwise (a folder shared on purpose by an administrator).
// Missing parents are made with the usual permissions: they are the user's general folders
// (~/.local/share), not ours. Any thread.
#include <sys/types.h>
#include <filesystem>
#include <string>

struct PrivateFolderResult {
    enum class Outcome {
        Private,    // made now, or already 0700 or closer
        Tightened,  // it was open to others and is 0700 now
        NotOurs,    // it belongs to another user: left as it is
        Failed,     // it could not be made, or not changed
    };
    Outcome outcome = Outcome::Failed;
    mode_t previousMode = 0;  // Tightened: the permission bits it had
    std::string error;        // Failed: why
};

PrivateFolderResult MakePrivateFolder(const std::filesystem::path& folder);
