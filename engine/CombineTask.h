#pragma once
// How a worker runs a combine task: for each file in order, join its chunks, check the whole
// file, delete its chunk files, posting the progress that the main window shows. Runs on the
// worker thread that holds the task; it posts to the window and touches no shared state. The
// download's end is reported by the scheduler once it has taken the task back, so that its
// bookkeeping is done before the window (or the command line, which then exits) hears of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/AppEvent.h"
#include "engine/BlockFile.h"
#include "engine/CombineEntry.h"
#include "engine/WorkerCheckPoint.h"

class DownloadInfo;
class RunningJoin;

// What the task's state and result become. The numbers are the worker task's own.
struct CombineTaskOutcome {
    enum State : uint32_t { kRunning = 1, kCompleted = 2, kFailed = 3 };
    enum Result : uint32_t {
        kNoResult = 0,
        kDiskProblem = 2,
        kBadDigest = 3,
        kMissingFiles = 4,
        // Every chunk matched and the whole file did not: see `inconsistentFile`.
        kIndexInconsistent = 5,
    };

    uint32_t state = kRunning;    // kRunning: stopped by an event before the end, goes back as is
    uint32_t result = kNoResult;  // with kFailed: the last file's failure
    WorkerStop stoppedBy = WorkerStop::kNone;
    // The file (its position) whose chunks all matched while the whole did not. Reported as the
    // task's result only when no other file failed: those failures may mend on a retry.
    std::optional<uint64_t> inconsistentFile;
};

struct CombineTaskOptions {
    size_t blockSize = kDiskBlockSize;
    // Beside each entry, the join that ran while its chunks arrived (or null); the combiner takes
    // its working file over. Empty: none for any entry.
    std::span<const std::shared_ptr<RunningJoin>> runningJoins;
};

// Runs the task's files in order. A file with chunks to repair is mended in place instead of
// joined (FileRepair.h); one the plan checked already is left as it is. Looks at the check point
// before every step, so a break or terminate stops it within one block; then the caller throws its
// own stop exception. A file goes under its finished name only after it passed its check. A file
// joined here whose every chunk passed but whose whole digest does not match is kept as it is, in
// its working file with a clean record: the index contradicts itself, another fetch would bring the
// same bytes, and a later attempt (once the store mends its index) checks it without a download.
CombineTaskOutcome RunCombineTask(std::u16string_view downloadName,
                                  std::span<const CombineEntry> entries, MessageTarget& window,
                                  const WorkerCheckPoint& checkPoint,
                                  const CombineTaskOptions& options = {});
// The same for every file of a download record.
CombineTaskOutcome RunCombineTask(const DownloadInfo& download, MessageTarget& window,
                                  const WorkerCheckPoint& checkPoint,
                                  const CombineTaskOptions& options = {});
