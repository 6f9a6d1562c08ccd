#pragma once
// Which listed game a file on disk belongs to when the installers of two games name the same
// place ("common/setup.bin" in one downloads folder). A game's file belongs to it once its record
// holds the file: the download of another game must not write over it and a removal of another
// game must not delete it. Records that both hold one place (left so by a version without this
// care) give it to the game that goes first: a completed game before one that is not, then the
// earlier in the list's insertion order. A game being removed keeps its files until the engine
// has released it. Pure functions over the lifecycle's records; user-interface thread.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/DownloadInfo.h"

struct FileOwnedElsewhere {
    size_t file = 0;                      // position among the files asked about
    const DownloadInfo* owner = nullptr;  // the listed game the place belongs to
    std::u16string ownerFile;             // the owner's name for it
};

// The files among `files` (as they would lie in `item`'s folder) that would meet a file owned by
// another of `items`; at most one entry per file.
std::vector<FileOwnedElsewhere> FilesOwnedElsewhere(
    const DownloadInfo& item, const std::vector<FileInfo>& files,
    const std::vector<std::unique_ptr<DownloadInfo>>& items);

// The files of `item`'s record that another of `items` also holds, whichever goes first: what a
// removal of `item` with its files must leave on the disk.
std::vector<FileOwnedElsewhere> FilesHeldElsewhere(
    const DownloadInfo& item, const std::vector<std::unique_ptr<DownloadInfo>>& items);
