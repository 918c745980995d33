/*
 * Copies state records to and from the bytes behind the corner block and screens whole arrays for
 * damage. A record's offset depends on the total tetrahedron count, so a wrong tetCount would
 * reach corner coordinates or another record.
 */
#include "TetNodesData.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// For tetCount 2 and n 1 the copy starts at byte 2 * 96 + 16 = 208. Nothing here checks n.
TetStateRecord readTetState(const double* data, int tetCount, int n) {
    TetStateRecord record;
    std::memcpy(&record,
                reinterpret_cast<const unsigned char*>(data) +
                    tetStateByteOffset(static_cast<size_t>(tetCount), static_cast<size_t>(n)),
                sizeof record);
    return record;
}

void writeTetState(double* data, int tetCount, int n, const TetStateRecord& record) {
    std::memcpy(reinterpret_cast<unsigned char*>(data) +
                    tetStateByteOffset(static_cast<size_t>(tetCount), static_cast<size_t>(n)),
                &record, sizeof record);
}

void fillAnimFlags(double* data, int tetCount, const uint32_t* faceFlags, const int32_t* islandIds,
                   const float* values) {
    if (!data || tetCount <= 0 || !faceFlags || !islandIds || !values) return;
    for (int n = 0; n < tetCount; ++n) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(data) +
                               tetStateByteOffset(static_cast<size_t>(tetCount), static_cast<size_t>(n));
        std::memcpy(bytes + offsetof(TetStateRecord, faceFlags), &faceFlags[n], sizeof(uint32_t));
        std::memcpy(bytes + offsetof(TetStateRecord, islandId), &islandIds[n], sizeof(int32_t));
        std::memcpy(bytes + offsetof(TetStateRecord, value), &values[n], sizeof(float));
    }
}

bool isSoundTetNodesData(const void* data, uint64_t count) {
    // The count is tested before the pointer, so an empty array is sound even when data is null.
    if (count % kTetNodesDoublesPerTet != 0) return false;
    if (count == 0) return true;
    if (!data) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const uint64_t tets = count / kTetNodesDoublesPerTet;
    for (uint64_t i = 0; i < tetCornerDoubleCount(tets); ++i) {
        double v;
        std::memcpy(&v, bytes + 8 * i, sizeof v);
        // The negated comparison rejects NaN as well as infinities, because NaN fails the <= test.
        if (!(std::fabs(v) <= FLT_MAX)) return false;
    }
    for (uint64_t n = 0; n < tets; ++n) {
        TetStateRecord record;
        std::memcpy(&record, bytes + tetStateByteOffset(tets, n), sizeof record);
        // The mask 0x1f covers flag bits 0 to 4. islandId is not tested, so any value passes.
        if ((record.faceFlags & ~uint32_t(0x1f)) != 0 || record.reserved != 0) return false;
        if (!(record.value >= 0.0f && record.value <= FLT_MAX)) return false;
    }
    return true;
}
