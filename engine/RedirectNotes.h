#pragma once
// The files whose link was found redirected in this run, so that the log names where a file's
// bytes come from once, not once for each of its chunks. Any thread (the workers); a lock of its
// own, never held while anything else is.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class RedirectNotes {
public:
    // True the first time it is asked about file `fileId` of `game`, false every time after.
    bool FirstFor(const std::u16string& game, int64_t fileId);

private:
    std::mutex lock_;
    std::set<std::pair<std::u16string, int64_t>> noted_;
};
