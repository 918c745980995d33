/*
 * Checks that the records handed out by one allocateTetSolverData call share a single engine
 * memory block, which goes back only when the last of them is released, whatever the order or
 * thread. Both tests compare engineLiveBlocks with a reading taken at their start, so blocks that
 * were already live do not disturb the result.
 */
#include "tetSolverData.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engineMemory.h"

namespace {

TEST(TetSolverDataTest, RecordsOfOneBlockGoBackInAnyOrderAndTheBlockGoesWithTheLast) {
    const int64_t before = engineLiveBlocks();
    TetSolverData* records = allocateTetSolverData(3);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(engineLiveBlocks(), before + 1);
    void* held[3] = {records, records + 1, records + 2};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i].tetRecordIndex, -1);
    releaseTetSolverData(held[1]);
    releaseTetSolverData(held[0]);
    EXPECT_EQ(held[0], nullptr);
    EXPECT_EQ(held[1], nullptr);
    // Two of the three records are gone, including the one at the start of the array, yet the
    // block must still count as live.
    EXPECT_EQ(engineLiveBlocks(), before + 1);
    void* none = nullptr;
    releaseTetSolverData(none); // nothing attached: nothing happens
    releaseTetSolverData(held[2]);
    EXPECT_EQ(held[2], nullptr);
    EXPECT_EQ(engineLiveBlocks(), before);
}

TEST(TetSolverDataTest, RecordsReleasedFromSeveralThreadsAtOnceFreeTheirBlocksOnce) {
    const int64_t before = engineLiveBlocks();
    constexpr int kThreads = 4, kBlocks = 8, kPerBlock = 500;
    std::vector<void*> held;
    for (int b = 0; b < kBlocks; ++b) {
        TetSolverData* records = allocateTetSolverData(kPerBlock);
        ASSERT_NE(records, nullptr);
        for (int i = 0; i < kPerBlock; ++i) held.push_back(records + i);
    }
    EXPECT_EQ(engineLiveBlocks(), before + kBlocks);
    // Thread t releases every kThreads-th record: each block loses records on every thread.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&held, t] {
            // The strides interleave, so no two threads ever touch the same slot of held, which
            // the release sets to null.
            for (size_t i = size_t(t); i < held.size(); i += kThreads) releaseTetSolverData(held[i]);
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(engineLiveBlocks(), before);
}

} // namespace
