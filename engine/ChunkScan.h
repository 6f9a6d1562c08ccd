#pragma once
// One pass over a file that should hold a whole installer file (its finished file, or the file a
// repair works on): every chunk range against its digest from the chunk index and the whole file
// against the file's digest, both from the same bytes, read once in blocks (one block in memory,
// whatever the file's or a chunk's size). It says which chunks are damaged, so that only those
// are fetched again. Reads only; no shared state; any thread (the scheduler's, when it plans).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/BlockFile.h"
#include "engine/CombineEntry.h"

struct ChunkScan {
    enum class Outcome {
        kScanned,     // read to its end: `damaged` and `wholeMatches` tell the result
        kMissing,     // no regular file there
        kWrongSize,   // not of the file's size: it can't be mended chunk by chunk
        kUnreadable,  // could not be opened or read (logged)
        kStopped,     // `proceed` said no; nothing was decided
    };
    Outcome outcome = Outcome::kMissing;
    // Positions of the chunks whose bytes do not match their digests, in file order.
    std::vector<uint32_t> damaged;
    // The whole file matched the file's digest.
    bool wholeMatches = false;

    bool Intact() const { return outcome == Outcome::kScanned && damaged.empty() && wholeMatches; }
};

// Scans the file at `path` (file-system spelling) against `entry`'s chunk and file digests; the
// file must be `size` bytes. `proceed` is asked before every block; `progress` gets the bytes
// read so far after each one.
ChunkScan ScanChunks(const CombineEntry& entry, const std::string& path, uint64_t size,
                     const std::function<bool()>& proceed,
                     const std::function<void(uint64_t)>& progress,
                     size_t blockSize = kDiskBlockSize);
