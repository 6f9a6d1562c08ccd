// What the loader read from the chunk indexes on disk, and the store's details replies.
#include "app/FileOwners.h"
#include "app/ItemLifecycle.h"
#include "core/DebugPrintf.h"
#include "core/NormalisePath.h"

void ItemLifecycle::OnLocalDetails(LocalDetails& payload) {
    DownloadInfo* item = ItemForReport(LogNumberOf(payload), payload.gameName);
    if (item == nullptr || item->state == ItemState::Removing) {
        // A removal confirmed while the loader read must stand: copying the loader's record over
        // it would bring the item back to life after its row was gone.
        return;
    }
    if (item->state == ItemState::Failed && item->errorKind == ErrorKind::SharedFile) {
        // Stopped for another game's file before the loader came back: its copy may still hold
        // the places the record gave up, and the details were just had.
        Logger().Log(u"Local details for item %s arrived after it stopped", item->name);
        return;
    }
    if (payload.read && payload.info) {
        if (item->detailsReceived) {
            // The store's details overtook the loader; its copy dates from before them.
            Logger().Log(u"Local details for item %s arrived after its details", item->name);
        } else {
            // The loader's copy was taken when it was queued; the list may have been reordered
            // since, and the list's order is ours, not the copy's.
            const int32_t listPosition = item->listPosition;
            const uint32_t priority = item->priority;
            item->CopyFrom(*payload.info);
            item->listPosition = listPosition;
            item->priority = priority;
            if (Verifying(item->name)) {
                // Read before the verify was asked for: the item stays not completed until the
                // verify ends.
                item->completed = false;
            }
            Logger().Log(u"Local details for item %s fetched from file", item->name);
            if (!item->completed) {
                item->localDetailsLoaded = true;
                item->state = ItemState::Paused;
            }
            LayoutSegments(*item);
            UpdateRow(*item);
        }
    }
    if (!item->detailsReceived) {
        // A verify asked for them itself when it began; a second request would fetch every chunk
        // index again beside it.
        if (!Verifying(item->name)) {
            services_.store.RequestDetails(item->name, item->folder);
        }
        UpdateRow(*item);
        if (!item->completed) {
            item->state = ItemState::FetchingDetails;
        }
    }
}

bool ItemLifecycle::StopForSharedFile(DownloadInfo& item, const DownloadInfo& details) {
    const std::vector<FileOwnedElsewhere> shared = FilesOwnedElsewhere(item, details.files, items_);
    if (shared.empty()) {
        return false;
    }
    // Another game's file is in the way: nothing of this game is downloaded, and the other's
    // bytes, its chunk files and its verified state stay as they are. A folder of its own for
    // this game is no way out: its record, the installer's path and any files of it already on
    // the disk all name the shared folder, and the user chose that folder.
    const FileOwnedElsewhere& first = shared.front();
    const std::u16string& file = details.files[first.file].name;
    Logger().Warning(
        u"Game %s is not downloaded: its file %s would overwrite a file of game %s (%s)", item.name,
        file, first.owner->name, first.ownerFile);

    // A record that holds such a place itself (as an earlier version let it) gives it up, so the
    // place stays the other game's across restarts and reorderings; the disk is not touched.
    const std::vector<FileOwnedElsewhere> held = FilesOwnedElsewhere(item, item.files, items_);
    if (!held.empty()) {
        std::vector<bool> given(item.files.size(), false);
        for (const FileOwnedElsewhere& entry : held) {
            given[entry.file] = true;
            Logger().Warning(u"Game %s gives its file %s up to game %s", item.name,
                             item.files[entry.file].name, entry.owner->name);
        }
        std::vector<FileInfo> kept;
        for (size_t at = 0; at < item.files.size(); ++at) {
            if (!given[at]) {
                kept.push_back(std::move(item.files[at]));
            }
        }
        item.files = std::move(kept);
        item.completed = false;
        item.RecomputeTotals();
    }
    // Stored with the title the store just gave, so that the list and a removal can name it.
    PersistItem(item);
    item.sharedFile = file;
    item.sharedWithName = first.owner->name;
    item.sharedWithTitle = first.owner->title;
    verifying_.erase(item.name);
    LayoutSegments(item);
    MarkFailed(item, std::nullopt, ErrorKind::SharedFile);
    return true;
}

void ItemLifecycle::ApplyFullDetails(DownloadInfo& item, DownloadInfo& details) {
    item.icon = details.icon;
    for (FileInfo& fresh : details.files) {
        for (const FileInfo& known : item.files) {
            if (known.name != fresh.name) {
                continue;
            }
            // A file whose chunk index was not on the disk has no known timestamp: that says
            // nothing of a change, and the digests decide what of it must come again (a whole-file
            // check at the plan, or a verify's chunk by chunk check), rather than fetching it
            // all again.
            if (!known.timestamp.empty() && known.timestamp != fresh.timestamp) {
                fresh.restart = true;
                item.completed = false;
                details.RecomputeTotals();
            }
            break;
        }
    }
    if (Verifying(item.name)) {
        item.completed = false;
    }
    item.files = std::move(details.files);
    item.downloaded = details.downloaded;
    item.total = details.total;
    LayoutSegments(item);
    item.detailsReceived = true;
    PersistItem(item);
    if (!item.completed) {
        item.state = ItemState::Paused;
    }
    UpdateRow(item);
    SelectActiveItem();
    Logger().Log(u"Received full details for game: %s", item.name);
}

void ItemLifecycle::OnGameDetails(DetailsReply& reply) {
    const std::u16string& name = reply.gameName;
    if (reply.result == DetailsReply::kRefused && reply.unknownGame) {
        // A name that never was a game of the store leaves nothing behind. One the store offered
        // before (its files are known, or it is downloaded) keeps its record and its files: the
        // store may have withdrawn it for a while, and the user decides whether it goes.
        const DownloadInfo* item = FindItem(name);
        if (item != nullptr && (!item->files.empty() || item->completed)) {
            Logger().Warning(u"The store no longer knows the listed game %s", name);
            reply.result = DetailsReply::kFailed;
        }
    }
    if (reply.result == DetailsReply::kRefused) {
        Logger().Warning(u"Cannot fetch game details for game: %s. Server reply: %s", name,
                         reply.message);
        const int row = services_.rows.FindRow(name);
        if (row >= 0) {
            services_.rows.RemoveRow(row);
        }
        if (FindItem(name) != nullptr) {
            RemoveItemRecord(name);
        }
        AskUser(AskStyle::OkWarning, u"%s", reply.message);
        SelectActiveItem();
        return;
    }
    if (reply.result != DetailsReply::kSuccess) {
        Logger().Warning(u"Cannot fetch game details for game: %s.", name);
        DownloadInfo* item = FindItem(name);
        if (item != nullptr && item->state != ItemState::Removing) {
            if (item->completed) {
                item->state = ItemState::Completed;
                item->errorKind = ErrorKind::None;
            } else {
                item->state = ItemState::Failed;
                item->errorKind = ErrorKind::DetailsFailed;
            }
            if (item->title.empty()) {
                item->title = u"Id: " + item->name;
            }
            UpdateRow(*item);
        }
        SelectActiveItem();
        return;
    }
    DownloadInfo* item = FindItem(name);
    if (item == nullptr) {
        Logger().Error(u"Received details for not-cached game: %s", name);
        return;
    }
    if (item->state == ItemState::Removing) {
        return;
    }
    if ((reply.kind & DetailsReply::kTitleOnly) != 0) {
        item->title = reply.title;
        UpdateRow(*item);
        Logger().Log(u"Received title for game: %s", name);
    }
    if ((reply.kind & DetailsReply::kFinal) != 0) {
        if (reply.details) {
            if (!StopForSharedFile(*item, *reply.details)) {
                ApplyFullDetails(*item, *reply.details);
            }
        } else {
            Logger().Error(u"Full details for game %s came without their record", name);
        }
    }
}
