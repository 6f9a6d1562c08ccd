#pragma once
// Whether the files of two games would meet on disk. Two games may name the same path for an
// installer file ("common/setup.bin"), and their downloads folders may be one folder spelt two
// ways (through a link, with "." or ".." in it); a download, a join or a removal for one of them
// would then write over or delete the other's bytes. Path work that reads the file system only
// to follow links; no shared state, any thread.
#include <string>
#include <string_view>

// The finished path of `name` (a safe relative name) in `folder`, as the file system resolves
// it: the links of the part that exists followed, "." and ".." taken away. Empty when the name
// is unsafe or the path can't name a file.
std::string ResolvedFilePath(std::u16string_view folder, std::u16string_view name);

// Whether files at two resolved paths would touch each other's bytes: the same file, one standing
// where the other needs a folder, or one being a work file of the other (its chunk files, its
// half-joined file...; see IsFileOrWorkFileOf). Empty paths collide with nothing.
bool ResolvedPathsCollide(const std::string& first, const std::string& second);
