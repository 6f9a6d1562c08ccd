// Planning a resumed file of many small chunks: its running join is made and told of every chunk
// file the plan finds on disk, as the scheduler does before any task runs. Files of tens of
// thousands of chunks exist (a game of many gigabytes in 1 MiB chunks), and a plan that grew with
// the square of the count kept the download from starting for seconds. What follows the plan (the
// join handed over and let go of) is left out of the time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/TextUtil.h"
#include "engine/CombineEntry.h"
#include "engine/RunningJoin.h"

namespace {

void BM_PlanJoinOfManyChunks(benchmark::State& state) {
    const auto chunks = static_cast<uint32_t>(state.range(0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velk-plan-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    CombineEntry entry;
    entry.finishedPath = Utf8ToWide((folder / "game.bin").string());
    entry.chunkCount = chunks;
    std::vector<std::u16string> chunkPaths;
    for (uint32_t position = 0; position < chunks; ++position) {
        const std::string byte(1, static_cast<char>(position));
        chunkPaths.push_back(ChunkFileOfEntry(entry, position));
        std::ofstream(WideToUtf8(chunkPaths.back()), std::ios::binary) << byte;
        entry.chunkDigests.push_back(Md5Hex(byte));
        entry.chunkLengths.push_back(1);
    }

    for (auto _ : state) {
        auto join = std::make_unique<RunningJoin>(entry);
        for (const std::u16string& path : chunkPaths) {
            join->ChunkOnDisk(path);
        }
        state.PauseTiming();
        // Handed over with nothing joined, as a combine task would: no flush of every chunk file.
        join->TakeOver();
        join.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * chunks);
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_PlanJoinOfManyChunks)
    ->Arg(12500)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
