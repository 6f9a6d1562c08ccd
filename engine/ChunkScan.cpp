#include "engine/ChunkScan.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/DebugPrintf.h"
#include "core/TextUtil.h"
#include "engine/Md5Context.h"

ChunkScan ScanChunks(const CombineEntry& entry, const std::string& path, uint64_t size,
                     const std::function<bool()>& proceed,
                     const std::function<void(uint64_t)>& progress, size_t blockSize) {
    ChunkScan scan;
    const OpenedFile file = OpenForReading(path);
    if (!file.fd) {
        if (file.status == OpenedFile::Status::kMissing) {
            return scan;
        }
        Logger().Warning(u"Cannot read %s to check it: %s", Utf8ToWide(path),
                         ErrorText(file.error));
        scan.outcome = ChunkScan::Outcome::kUnreadable;
        return scan;
    }
    if (file.size != size) {
        scan.outcome = ChunkScan::Outcome::kWrongSize;
        return scan;
    }

    const size_t step = std::max<size_t>(blockSize, 1);
    const auto buffer = std::make_unique<uint8_t[]>(step);
    Md5Context whole;
    Md5Context chunk;
    uint32_t position = 0;
    uint64_t leftInChunk = entry.ChunkLength(0);
    uint64_t done = 0;
    // A chunk ends where its length is used up; one of no bytes (an index may list 0..-1 for an
    // empty file) ends at once.
    const auto closeFinishedChunks = [&] {
        while (position < entry.chunkCount && leftInChunk == 0) {
            chunk.Finalize();
            if (chunk.HexDigest() != entry.ChunkDigest(position)) {
                scan.damaged.push_back(position);
            }
            chunk.Restart();
            ++position;
            leftInChunk = entry.ChunkLength(position);
        }
    };
    closeFinishedChunks();
    while (done < size) {
        if (proceed && !proceed()) {
            scan.outcome = ChunkScan::Outcome::kStopped;
            return scan;
        }
        const auto want = static_cast<size_t>(std::min<uint64_t>(size - done, step));
        const ssize_t got = ReadFull(file.fd.Get(), buffer.get(), want);
        if (got != static_cast<ssize_t>(want)) {
            const std::u16string why = got < 0 ? ErrorText(errno) : u"it ended early";
            Logger().Warning(u"Cannot read %s to check it: %s", Utf8ToWide(path), why);
            scan.outcome = ChunkScan::Outcome::kUnreadable;
            return scan;
        }
        // The block split at chunk ends; bytes past the last chunk (an index whose chunks fall
        // short of the size) count for the whole file only.
        size_t at = 0;
        while (at < want) {
            if (position >= entry.chunkCount) {
                whole.Update(buffer.get() + at, want - at);
                break;
            }
            const auto piece = static_cast<size_t>(std::min<uint64_t>(leftInChunk, want - at));
            Md5Context::UpdateBoth(chunk, whole, buffer.get() + at, piece);
            at += piece;
            leftInChunk -= piece;
            closeFinishedChunks();
        }
        done += want;
        if (progress) {
            progress(done);
        }
    }
    // Chunks the file's size did not reach are damaged too (an index that does not add up).
    for (; position < entry.chunkCount; ++position) {
        scan.damaged.push_back(position);
    }
    DropCachedPages(file.fd.Get());
    whole.Finalize();
    scan.wholeMatches = whole.HexDigest() == entry.fileDigest;
    scan.outcome = ChunkScan::Outcome::kScanned;
    return scan;
}
