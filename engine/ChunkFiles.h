#pragma once
// Where a file's chunk index, finished file and chunk files live. Every path is the plain
// concatenation of a folder and a file's relative name (which may hold "/"), then NormalisePath.
//   chunk index          data folder + name + ".crc"
//   finished file        record folder + name
//   verified chunk file  record folder + name + ".chunk" + N
//   partial chunk file   record folder + name + ".chunk" + N + "_downloading"
// N is the chunk id in decimal. Names come from the network: callers check them with
// IsSafeRelativeName before building a path from them. Stateless; any thread.
#include <cstdint>
#include <string>
#include <string_view>

// A relative file name that stays inside its folder: not empty, not absolute, no "." or ".."
// segment, no empty segment, no backslash, no control character or NUL, at most 1024 units.
bool IsSafeRelativeName(std::u16string_view name);

// Whether every folder that `name` (a safe relative name) passes through below `folder` is a real
// folder or does not exist yet. A symbolic link there would carry what is written for the name
// out of `folder`; such a name is not written to.
bool FoldersOfNameStayInside(std::u16string_view folder, std::u16string_view name);

// Each game keeps its chunk indexes in a folder of its own below the data folder, so that two
// games whose files have the same name never read or replace each other's index. Empty when
// `game` is not one safe folder name (see IsSafeRelativeName; no "/", no leading dot).
// Indexes stored straight in the data folder, by file name alone, are an earlier layout's; they
// are still read (ChunkIndex.h), never written.
std::u16string GameIndexFolder(std::u16string_view dataFolder, std::u16string_view game);
// The name of a game's index of `name`, relative to the data folder; empty as above.
std::u16string GameIndexName(std::u16string_view game, std::u16string_view name);

std::u16string ChunkIndexPath(std::u16string_view dataFolder, std::u16string_view name);
// Whether the file called `leaf` in a folder is the file called `base` there or one of the work
// files the engine keeps beside it: its chunk files ("<base>.chunk<N>", "_downloading" after a
// partial one), the half-joined file, the file under repair and the join's state.
bool IsFileOrWorkFileOf(std::string_view leaf, std::string_view base);

std::u16string FinishedFilePath(std::u16string_view recordFolder, std::u16string_view name);
// `chunkId` is the id text as the index wrote it, or a number.
std::u16string VerifiedChunkPath(std::u16string_view recordFolder, std::u16string_view name,
                                 std::u16string_view chunkId);
std::u16string VerifiedChunkPath(std::u16string_view recordFolder, std::u16string_view name,
                                 int64_t chunkId);
std::u16string PartialChunkPath(std::u16string_view recordFolder, std::u16string_view name,
                                std::u16string_view chunkId);
std::u16string PartialChunkPath(std::u16string_view recordFolder, std::u16string_view name,
                                int64_t chunkId);
