// Giving memory back: pages that glibc keeps for freed blocks in the middle of its heap
// leave the process.
#include "core/free_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <unistd.h>

namespace pallimor {
namespace {

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

#if defined(__GLIBC__)
TEST(FreeMemory, FreedBlocksInsideTheHeapGoBack) {
    constexpr size_t kBlock = size_t(64) << 10;  // below the size glibc maps on its own
    constexpr size_t kBlocks = 1024;             // 64 MiB
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(new char[kBlock]);
        std::memset(blocks.back().get(), 1, kBlock);
    }
    // The last block stays, so the freed ones are not at the heap's end, where glibc would
    // give them back by itself.
    auto pin = std::move(blocks.back());
    blocks.pop_back();
    blocks.clear();
    size_t before = residentBytes();
    returnFreeMemory();
    size_t after = residentBytes();
    EXPECT_LT(after + kBlocks * kBlock / 2, before) << before << " -> " << after;
}
#endif

}  // namespace
}  // namespace pallimor
