#include "app/FileOwners.h"

#include "engine/FileCollision.h"

namespace {

using Items = std::vector<std::unique_ptr<DownloadInfo>>;

std::vector<std::string> Resolved(const DownloadInfo& record, const std::vector<FileInfo>& files) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const FileInfo& file : files) {
        paths.push_back(ResolvedFilePath(record.folder, file.name));
    }
    return paths;
}

bool AnyCollides(const std::string& path, const std::vector<std::string>& others) {
    for (const std::string& other : others) {
        if (ResolvedPathsCollide(path, other)) {
            return true;
        }
    }
    return false;
}

size_t PositionOf(const DownloadInfo* record, const Items& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].get() == record) {
            return i;
        }
    }
    return items.size();  // not listed: after every listed one
}

// Of two records that both hold a place, whether `first` keeps it.
bool GoesFirst(const DownloadInfo& first, const DownloadInfo& second, const Items& items) {
    if (first.completed != second.completed) {
        return first.completed;
    }
    return PositionOf(&first, items) < PositionOf(&second, items);
}

// For each of `paths`, the first other listed record holding a place it would meet (and which
// of its files), among those `owns` lets keep it.
template <class Owns>
std::vector<FileOwnedElsewhere> Collisions(const DownloadInfo& item,
                                           const std::vector<std::string>& paths,
                                           const Items& items, Owns owns) {
    std::vector<FileOwnedElsewhere> found;
    std::vector<bool> taken(paths.size(), false);
    for (const auto& other : items) {
        if (other.get() == &item || other->name == item.name) {
            continue;
        }
        const std::vector<std::string> theirs = Resolved(*other, other->files);
        for (size_t file = 0; file < paths.size(); ++file) {
            if (taken[file]) {
                continue;
            }
            for (size_t at = 0; at < theirs.size(); ++at) {
                if (ResolvedPathsCollide(paths[file], theirs[at]) && owns(file, *other)) {
                    found.push_back(FileOwnedElsewhere{file, other.get(), other->files[at].name});
                    taken[file] = true;
                    break;
                }
            }
        }
    }
    return found;
}

}  // namespace

std::vector<FileOwnedElsewhere> FilesOwnedElsewhere(const DownloadInfo& item,
                                                    const std::vector<FileInfo>& files,
                                                    const Items& items) {
    const std::vector<std::string> paths = Resolved(item, files);
    const std::vector<std::string> held = Resolved(item, item.files);
    return Collisions(item, paths, items, [&](size_t file, const DownloadInfo& other) {
        // A place the item's record does not hold yet is the other's outright; one both hold
        // goes to the one that goes first.
        return !AnyCollides(paths[file], held) || GoesFirst(other, item, items);
    });
}

std::vector<FileOwnedElsewhere> FilesHeldElsewhere(const DownloadInfo& item, const Items& items) {
    return Collisions(item, Resolved(item, item.files), items,
                      [](size_t, const DownloadInfo&) { return true; });
}
