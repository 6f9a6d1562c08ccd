#include "engine/FileRepair.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/DebugPrintf.h"
#include "core/TextUtil.h"
#include "engine/ChunksRemover.h"
#include "engine/FileVerifier.h"
#include "engine/JoinedPrefix.h"
#include "platform/CrashPoint.h"

namespace {

using Kind = FileRepairOutcome::Kind;

FileRepairOutcome Ended(Kind kind) {
    return FileRepairOutcome{kind, WorkerStop::kNone};
}

FileRepairOutcome Stopped(WorkerStop stop) {
    return FileRepairOutcome{Kind::kStopped, stop};
}

// Copies the chunk file at `chunkPath` into `fd` at `offset`, a block at a time.
FileRepairOutcome CopyChunk(const std::string& chunkPath, int fd, uint64_t offset, uint64_t length,
                            const WorkerCheckPoint& checkPoint, size_t blockSize) {
    const OpenedFile chunk = OpenForReading(chunkPath);
    if (!chunk.fd || chunk.size != length) {
        return Ended(Kind::kMissingChunk);
    }
    const auto buffer = std::make_unique<uint8_t[]>(blockSize);
    uint64_t done = 0;
    while (done < length) {
        if (done > 0) {
            if (const WorkerStop stop = checkPoint.Pass(); stop != WorkerStop::kNone) {
                return Stopped(stop);
            }
        }
        const auto want = static_cast<size_t>(std::min<uint64_t>(length - done, blockSize));
        if (ReadFull(chunk.fd.Get(), buffer.get(), want) != static_cast<ssize_t>(want)) {
            return Ended(Kind::kMissingChunk);
        }
        if (!WriteAllAt(fd, offset + done, buffer.get(), want)) {
            Logger().Warning(u"Cannot write into %s: %s", Utf8ToWide(chunkPath), ErrorText(errno));
            return Ended(Kind::kDiskProblem);
        }
        done += want;
    }
    return Ended(Kind::kRepaired);
}

}  // namespace

FileRepairOutcome RepairFile(std::u16string_view downloadName, uint64_t fileId,
                             const CombineEntry& entry, MessageTarget& window,
                             const WorkerCheckPoint& checkPoint, size_t blockSize) {
    const std::u16string name(downloadName);
    const size_t block = blockSize == 0 ? 1 : blockSize;
    CombineEntry repairing = entry;
    repairing.finishedPath = RepairingFileOfEntry(entry);
    const std::optional<std::string> finished = FittingPath(entry.finishedPath);
    const std::optional<std::string> working = FittingPath(repairing.finishedPath);
    if (!finished || !working) {
        return Ended(Kind::kDiskProblem);
    }
    const OpenedFile file = OpenForUpdating(*working);
    if (!file.fd) {
        Logger().Warning(u"Cannot open %s to repair it: %s", repairing.finishedPath,
                         ErrorText(file.error));
        // Gone: the next plan finds the file missing and fetches it whole.
        return Ended(file.status == OpenedFile::Status::kMissing ? Kind::kMissingChunk
                                                                 : Kind::kDiskProblem);
    }

    for (const uint32_t position : entry.repairChunks) {
        if (const WorkerStop stop = checkPoint.Pass(); stop != WorkerStop::kNone) {
            return Stopped(stop);
        }
        uint64_t offset = 0;
        for (uint32_t before = 0; before < position; ++before) {
            offset += entry.ChunkLength(before);
        }
        const uint64_t length = entry.ChunkLength(position);
        const std::u16string chunkPath = ChunkFileOfEntry(entry, position);
        const std::optional<std::string> spelled = FittingPath(chunkPath);
        // Checked once more right before it is written: chunk files are not flushed one by one,
        // and one that a crash or anything else damaged must not go into the file.
        if (!spelled || !ChunkFileMatches(*spelled, length, entry.ChunkDigest(position))) {
            Logger().Warning(u"Chunk file %s is missing or damaged; it is downloaded again.",
                             chunkPath);
            if (spelled) {
                ::unlink(spelled->c_str());
            }
            return Ended(Kind::kMissingChunk);
        }
        const FileRepairOutcome copied =
            CopyChunk(*spelled, file.fd.Get(), offset, length, checkPoint, block);
        if (copied.kind != Kind::kRepaired) {
            return copied;
        }
        CrashPoint("chunk-patched");
        Logger().Log(u"Chunk %u of %s written into its place.", position, entry.finishedPath);
    }
    if (::fdatasync(file.fd.Get()) != 0) {
        Logger().Warning(u"Cannot flush %s: %s", repairing.finishedPath, ErrorText(errno));
        return Ended(Kind::kDiskProblem);
    }

    window.Post(FileProgressReset{
        .gameName = name, .fileId = fileId, .reason = FileProgressReset::Reason::kFileJoined});
    FileVerifier verifier(repairing, block);
    WorkerStop stop = WorkerStop::kNone;
    for (;;) {
        stop = checkPoint.Pass();
        if (stop != WorkerStop::kNone || !verifier.Step()) {
            break;
        }
        window.Post(CheckProgress{
            .gameName = name, .fileId = fileId, .byteCount = verifier.BytesChecked()});
    }
    window.Post(CheckProgress{.gameName = name, .fileId = fileId, .byteCount = kAllBits});
    if (stop != WorkerStop::kNone) {
        return Stopped(stop);
    }
    if (!verifier.Matches()) {
        // Every chunk matched its digest, so the index contradicts itself: fetching again would
        // bring the same bytes. The file stays under its repairing name, never finished.
        Logger().Warning(
            u"%s: every chunk matches its digest, but the whole file does not match the file's "
            u"digest %s. The store's data for it is inconsistent; the file is kept as %s.",
            entry.finishedPath, entry.fileDigest, repairing.finishedPath);
        ChunksRemover(entry).Step();  // their bytes are in the repairing file
        return Ended(Kind::kInconsistent);
    }
    CrashPoint("repair-checked");
    if (std::rename(working->c_str(), finished->c_str()) != 0) {
        Logger().Warning(u"Cannot move %s to %s: %s", repairing.finishedPath, entry.finishedPath,
                         ErrorText(errno));
        return Ended(Kind::kDiskProblem);
    }
    SyncParentFolder(*finished);
    ChunksRemover(entry).Step();
    Logger().Log(u"%s repaired: %u chunks written, the whole file matches its digest.",
                 entry.finishedPath, static_cast<uint32_t>(entry.repairChunks.size()));
    return Ended(Kind::kRepaired);
}
