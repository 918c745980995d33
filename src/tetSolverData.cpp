/*
 * Keeps solver records in shared blocks that start with a count of the records still attached. A
 * record finds that count through its own slot number, so it stores no pointer to its block.
 */
#include "tetSolverData.h"

#include <atomic>
#include <new>

#include "engineMemory.h"

namespace {

// Ahead of a block's records; 16 bytes keep the records at the block's alignment.
struct alignas(16) BlockHeader {
    std::atomic<uint32_t> attached; // records not yet released
};
static_assert(sizeof(BlockHeader) == 16);

} // namespace

TetSolverData* allocateTetSolverData(uint32_t count) {
    void* block = engineAlloc(sizeof(BlockHeader) + uint64_t(count) * sizeof(TetSolverData), 16, "TetSolverData");
    if (!block) return nullptr;
    auto* header = new (block) BlockHeader{};
    header->attached.store(count, std::memory_order_relaxed);
    auto* records = reinterpret_cast<TetSolverData*>(header + 1);
    for (uint32_t i = 0; i < count; ++i) new (records + i) TetSolverData{0.0, 0.0, 0.0, -1, i};
    return records;
}

void releaseTetSolverData(void*& solverData) {
    auto* record = static_cast<TetSolverData*>(solverData);
    if (!record) return;
    solverData = nullptr;
    // Stepping back blockSlot records reaches the block's first record, and one header further its
    // start: from slot 2, that is two records and then 16 bytes.
    auto* header = reinterpret_cast<BlockHeader*>(record - record->blockSlot) - 1;
    if (header->attached.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    header->~BlockHeader();
    engineFree(header);
}
