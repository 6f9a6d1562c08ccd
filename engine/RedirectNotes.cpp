#include "engine/RedirectNotes.h"

bool RedirectNotes::FirstFor(const std::u16string& game, int64_t fileId) {
    std::lock_guard<std::mutex> guard(lock_);
    return noted_.emplace(game, fileId).second;
}
