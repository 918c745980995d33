// One object's simulated state as it travels between the scene node, the shape node, the
// cache and the animation files: 14 doubles per tetrahedron, first the 12 corner coordinates
// of every tetrahedron (tetrahedron n, corner c, axis a at double 12n + 3c + a, scene units),
// then one 16-byte TetStateRecord per tetrahedron, record n at byte 96T + 16n.
//
// The records live inside double storage, so they are only ever copied in and out with
// memcpy (never through a cast pointer). No ownership; callers own the buffers. Any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

inline constexpr int kTetNodesDoublesPerTet = 14; // 12 corner coordinates + one record
inline constexpr int kTetNodesCornerDoubles = 12;

struct TetStateRecord {
    uint32_t faceFlags; // bit f (0-3): face f (opposite corner f) freed by fracture, sticky;
                        // bit 4: a corner node differs from the node it was created with
    int32_t islandId;   // engine island holding the tetrahedron; 0 when it has none
    float value;        // squared norm of the total (elastic + plastic) strain
    uint32_t reserved;  // 0 in every array the system writes
};
static_assert(sizeof(TetStateRecord) == 16);
static_assert(offsetof(TetStateRecord, faceFlags) == 0);
static_assert(offsetof(TetStateRecord, islandId) == 4);
static_assert(offsetof(TetStateRecord, value) == 8);
static_assert(offsetof(TetStateRecord, reserved) == 12);
static_assert(sizeof(float) == 4);
// The stored bytes are little-endian; records are copied as native bytes.
static_assert(std::endian::native == std::endian::little);

// The layout's arithmetic, written once: every reader and writer of the arrays goes through
// these, since a slip here would corrupt caches and animation files without any error.
// Index of axis a (0-2) of corner c (0-3) of tetrahedron n: 12n + 3c + a.
inline constexpr size_t tetCornerIndex(size_t n, size_t c, size_t a = 0) {
    return kTetNodesCornerDoubles * n + 3 * c + a;
}
// Corner coordinates of tetCount tetrahedra, at the start of the array: 12T.
inline constexpr size_t tetCornerDoubleCount(size_t tetCount) { return kTetNodesCornerDoubles * tetCount; }
// Doubles of an array describing tetCount tetrahedra: 14T.
inline constexpr size_t tetNodesDoubleCount(size_t tetCount) { return kTetNodesDoublesPerTet * tetCount; }
// Byte offset of record n in an array describing tetCount tetrahedra: 96T + 16n.
inline constexpr size_t tetStateByteOffset(size_t tetCount, size_t n) {
    return tetCornerDoubleCount(tetCount) * sizeof(double) + n * sizeof(TetStateRecord);
}

// Tetrahedra described by an array of doubleCount doubles (trailing doubles ignored).
inline int tetCountOfNodesData(size_t doubleCount) { return static_cast<int>(doubleCount / kTetNodesDoublesPerTet); }

// False when count doubles at data (any alignment) cannot be an object's state as the system
// writes it: a count that is not a whole number of tetrahedra; a corner coordinate that is not
// finite or lies beyond single precision (the engine holds positions as floats, so no
// simulated position gets there); a record with face-flag bits past bit 4, a strain that is
// negative or not finite, or a reserved word that is not 0. Damaged cache or animation data is
// told from sound data this way, since neither file carries a checksum.
bool isSoundTetNodesData(const void* data, uint64_t count);

// Record n of an array describing tetCount tetrahedra; n must be in [0, tetCount).
TetStateRecord readTetState(const double* data, int tetCount, int n);
void writeTetState(double* data, int tetCount, int n, const TetStateRecord& record);

// Writes face-flag word n, island id n and strain n into record n for every n < tetCount,
// leaving each record's reserved word and the corners alone. Does nothing when a pointer is
// null or tetCount is not positive.
void fillAnimFlags(double* data, int tetCount, const uint32_t* faceFlags, const int32_t* islandIds,
                   const float* values);
