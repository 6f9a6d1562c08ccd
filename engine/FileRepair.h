#pragma once
// Mends a finished file in place: the chunks that a check found damaged come back from the store
// as verified chunk files (the ordinary chunk tasks), and this step writes each one over its
// range of the file, then checks the whole file against its digest. While it is mended the file
// goes by its repairing name (finished path + ".repairing", see RepairingFileOfEntry), so that
// nothing takes it for finished before it has passed that check; only then does it take its
// finished name back. Run by the worker thread that runs the combine task; it posts the check's
// progress and touches the entry's own files only.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/AppEvent.h"
#include "engine/BlockFile.h"
#include "engine/CombineEntry.h"
#include "engine/WorkerCheckPoint.h"

struct FileRepairOutcome {
    enum class Kind {
        kRepaired,      // every damaged chunk written, the whole file matched: finished again
        kStopped,       // a stop event between two blocks; the repairing file stays as it is
        kMissingChunk,  // a chunk file is missing or does not match its digest (deleted)
        kDiskProblem,   // the repairing file could not be opened, written or renamed
        // every chunk matched, yet the whole file does not: the store's index contradicts
        // itself; the repairing file is kept as it is
        kInconsistent,
    };
    Kind kind = Kind::kDiskProblem;
    WorkerStop stoppedBy = WorkerStop::kNone;
};

// Writes the chunk files of `entry.repairChunks` into the repairing file and checks it; `fileId`
// names the file in the progress posted for `downloadName`.
FileRepairOutcome RepairFile(std::u16string_view downloadName, uint64_t fileId,
                             const CombineEntry& entry, MessageTarget& window,
                             const WorkerCheckPoint& checkPoint, size_t blockSize = kDiskBlockSize);
