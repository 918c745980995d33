/*
 * Allocates, counts and destroys the per-worker records as one block whose record count sits in a
 * small header before the first record, so that destruction needs nothing but the pointer to the
 * records.
 */
#include "collision/OpcodeThreadData.h"

#include <new>

#include "core/CZEL.h"
#include "core/engineMemory.h"

namespace {
constexpr uint64_t kCountBytes = 8;
static_assert(alignof(OpcodeThreadData) <= 8);
} // namespace

OpcodeThreadData* OpcodeThreadData::createArray(int32_t n) {
    // A request for zero or fewer records still yields one, so the stored count is at least 1.
    if (n < 1) n = 1;
    // The count sits in the 8 bytes ahead of the records, which keeps them 8-byte aligned.
    void* block = engineAlloc(kCountBytes + uint64_t(n) * sizeof(OpcodeThreadData), 8, "OpcodeThreadData");
    if (!block) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    *static_cast<int64_t*>(block) = n;
    auto* records = reinterpret_cast<OpcodeThreadData*>(static_cast<unsigned char*>(block) + kCountBytes);
    for (int32_t i = 0; i < n; ++i) {
        new (records + i) OpcodeThreadData();
        records[i].threadIndex = i;
    }
    return records;
}

int32_t OpcodeThreadData::countOf(const OpcodeThreadData* records) {
    if (!records) return 0;
    return int32_t(*reinterpret_cast<const int64_t*>(reinterpret_cast<const unsigned char*>(records) - kCountBytes));
}

void OpcodeThreadData::destroyArray(OpcodeThreadData* records) {
    if (!records) return;
    const int32_t n = countOf(records);
    for (int32_t i = 0; i < n; ++i) records[i].~OpcodeThreadData();
    // The allocation starts at the count, so that address, not the first record's, goes back to
    // the allocator.
    engineFree(reinterpret_cast<unsigned char*>(records) - kCountBytes);
}
