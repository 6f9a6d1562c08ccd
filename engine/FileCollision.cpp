#include "engine/FileCollision.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/BlockFile.h"
#include "engine/ChunkFiles.h"

namespace {

namespace fs = std::filesystem;

// Whether `inner` lies below the folder `outer`.
bool Below(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() + 1 && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

}  // namespace

std::string ResolvedFilePath(std::u16string_view folder, std::u16string_view name) {
    if (!IsSafeRelativeName(name)) {
        return {};
    }
    const std::optional<std::string> spelled = FittingPath(FinishedFilePath(folder, name));
    if (!spelled) {
        return {};
    }
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::path(*spelled), error);
    if (error) {
        // A folder on the way that can't be looked into: compare the spelling at least.
        resolved = fs::path(*spelled).lexically_normal();
    }
    return resolved.string();
}

bool ResolvedPathsCollide(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) {
        return false;
    }
    if (first == second || Below(first, second) || Below(second, first)) {
        return true;
    }
    const fs::path a(first);
    const fs::path b(second);
    if (a.parent_path() != b.parent_path()) {
        return false;
    }
    const std::string leafA = a.filename().string();
    const std::string leafB = b.filename().string();
    return IsFileOrWorkFileOf(leafA, leafB) || IsFileOrWorkFileOf(leafB, leafA);
}
