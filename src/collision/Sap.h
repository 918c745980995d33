// Incremental sweep-and-prune broad phase over axis-aligned boxes quantised to 16 bits per
// axis: per axis a sorted endpoint list, and across updates the set of overlapping box pairs
// with the pairs that started and stopped overlapping in the last update.
//
// Ownership: the Sap owns its box pool, endpoint lists, pair sets and sweep scratch (engine
// allocator); client pointers stored per box are the client's. Threads: not locked; one thread
// at a time (the scene's collision pass or the task that holds a collider).
// Limits: list positions are 16 bits, so at most SAP_MAX_BOXES boxes can exist at once; a
// further addBox is refused with an assertion and error 10. Sweep scratch grows as needed.
// Design note: overlap on the other axes is decided from list positions, never coordinates, so
// a move that passes a neighbour only compares a few 16-bit numbers. Pair keys are
// (smaller handle << 16) | larger handle; handle 0 is the sentinel box and never a pair member.
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "core/IntHashSet.h"
#include "zel.h"

// Most boxes that may exist at once: the upper sentinel's position 2n + 1 must fit in 16 bits.
constexpr uint32_t SAP_MAX_BOXES = 32767;

// One box of an update batch: quantised values, minima even and maxima odd.
struct SapAabb {
    uint16_t handle;
    uint16_t minX, minY, minZ;
    uint16_t maxX, maxY, maxZ;
};
static_assert(sizeof(SapAabb) == 14);
static_assert(alignof(SapAabb) == 2);

struct SapBox {
    uint16_t minPos[3];  // position of the minimum endpoint per axis list; minPos[0] links free boxes
    uint16_t maxPos[3];  // position of the maximum endpoint per axis list
    void* client;        // the client's object for this box
    uint16_t activeSlot; // slot in an active set during a sweep (scratch)
    uint8_t state;       // SapBoxState
};

enum SapBoxState : uint8_t {
    SAP_BOX_FREE = 0,
    SAP_BOX_TAKEN = 1, // handed out, not yet in the lists
    SAP_BOX_IN_LISTS = 2,
    SAP_BOX_MARKED = 3, // in the lists, leaves them at the next update
};

class Sap {
public:
    Sap(const Vec3& worldMin, const Vec3& worldMax);
    ~Sap();
    Sap(const Sap&) = delete;
    Sap& operator=(const Sap&) = delete;

    // Replaces the world box. Refused (false, nothing changed) when an axis is empty or not a
    // number. Endpoints already in the lists keep their values until their boxes move.
    bool setBounds(const Vec3& worldMin, const Vec3& worldMax);

    // A new handle in the state "taken"; its box enters the lists with the first update that
    // carries it. 0 when SAP_MAX_BOXES boxes exist (assertion, error 10) or memory ran out
    // (error 2).
    uint16_t addBox(void* client);

    // A taken box is free at once; a box in the lists is marked and leaves them (reporting its
    // pairs as removed) at the next update. Invalid or repeated handles are reported by an
    // assertion and ignored.
    void removeBox(uint16_t handle);

    // Largest scaled coordinate a quantised value keeps: even, so that a maximum's value (bit 0
    // set) is at most 65533 and every value stays below the upper sentinel's. A box reaching past
    // it has left the world box.
    static constexpr double kMaxScaled = 65532.0;

    // Quantised values of a point already scaled by (p - worldMin) * scale, per axis clamped to
    // [0, kMaxScaled] (below 0 or not a number: 0) with bit 0 = maxBit.
    static void quantize(const double scaled[3], uint16_t out[3], uint16_t maxBit);
    // The same from world coordinates.
    void quantizePoint(const Vec3& p, uint16_t out[3], uint16_t maxBit) const;
    // A box's record values from its scaled corners: quantize with maxBit 0 and 1, and on an axis
    // where the minimum comes out above the maximum (a box that holds no point, such as the box of
    // nodes none of which has a number for a coordinate) the minimum drops to the maximum's cell.
    // The sweeps rely on every box's minimum lying below its maximum in the lists.
    static void quantizeBox(const double scaledMin[3], const double scaledMax[3], uint16_t outMin[3],
                            uint16_t outMax[3]);
    // The same from world coordinates.
    void quantizeWorldBox(const Vec3& lo, const Vec3& hi, uint16_t outMin[3], uint16_t outMax[3]) const;

    // Applies a batch (each handle at most once, taken or in the lists and not marked), and
    // refreshes addedPairs and removedPairs. A batch of moves that adds no box and removes no
    // box allocates nothing unless the pair sets must grow.
    void updateBoxes(uint32_t count, const SapAabb* records);

    // Most pairs currentPairs may hold; a pair beyond it is dropped with error 10.
    void setPairLimit(uint32_t limit) { pairLimit_ = limit; }
    uint32_t pairLimit() const { return pairLimit_; }

    const IntHashSet& currentPairs() const { return currentPairs_; }
    const IntHashSet& addedPairs() const { return addedPairs_; }
    const IntHashSet& removedPairs() const { return removedPairs_; }
    // True once since a started or ended pair could not be entered in addedPairs or removedPairs
    // (memory refused): a client that mirrors the pairs compares its copy with currentPairs.
    bool takePairChangesLost() {
        const bool lost = pairChangesLost_;
        pairChangesLost_ = false;
        return lost;
    }

    void* client(uint16_t handle) const { return boxes_[handle].client; }
    SapBoxState state(uint16_t handle) const { return SapBoxState(boxes_[handle].state); }
    uint32_t boxCapacity() const { return boxCapacity_; }
    // The free list of box records: the first free handle (0 when none is free) and the handle
    // after a free one (0 ends the list). The self-test walks it.
    uint16_t freeHead() const { return freeHead_; }
    uint16_t nextFreeBox(uint16_t handle) const { return boxes_[handle].minPos[0]; }
    uint32_t boxesInLists() const { return boxesInLists_; }
    // Boxes removed since the last update that went through (their pairs are still listed).
    bool removalsPending() const { return pendingRemovals_ != 0; }
    const Vec3& worldMin() const { return worldMin_; }
    const Vec3& worldMax() const { return worldMax_; }
    const double* scale() const { return scale_; }

    static uint32_t pairKey(uint16_t a, uint16_t b) {
        return a < b ? (uint32_t(a) << 16) | b : (uint32_t(b) << 16) | a;
    }

    // Position-based overlap of two boxes in the lists on every axis but `skippedAxis`.
    bool boxesOverlapOnOtherAxes(uint16_t a, uint16_t b, int skippedAxis) const;

private:
    void initBoxPool();
    bool growBoxPool();
    void computeScale();
    void addPair(uint16_t a, uint16_t b);
    void removePair(uint16_t a, uint16_t b);
    void resetPairSet(IntHashSet& set);
    void purgeRemovedBoxes();
    void moveBox(const SapAabb& r);
    uint32_t slide(uint16_t h, int a, uint32_t pos, uint32_t newValue, bool endpointIsMax, bool down);
    void insertNewBoxes();
    void setPosition(uint16_t handle, int axis, uint32_t word, uint32_t pos);
    bool overlapsOnXY(uint16_t a, uint16_t b) const;

    // Active sets of a sweep: handles with their slot kept in SapBox::activeSlot.
    void joinActive(Array<uint16_t>& set, uint16_t handle);
    void leaveActive(Array<uint16_t>& set, uint16_t handle);

    Vec3 worldMin_, worldMax_;
    double scale_[3]; // 65535 / (worldMax - worldMin) per axis
    IntHashSet currentPairs_;
    IntHashSet addedPairs_;
    IntHashSet removedPairs_;
    uint32_t* endpoints_[3] = {}; // (handle << 16) | value, 2 * boxCapacity words each
    SapBox* boxes_ = nullptr;
    uint32_t boxesInLists_ = 0; // boxes whose endpoints are in the lists (marked ones too)
    uint32_t boxCapacity_ = 0;  // records in the pool, the sentinel box 0 included
    uint32_t pendingRemovals_ = 0;
    uint16_t freeHead_ = 0; // first free handle, 0 when the pool is full
    uint32_t pairLimit_ = 0xFFFFFFFFu;
    bool pairChangesLost_ = false;

    // Scratch kept between updates so that steady state allocates nothing.
    Array<uint16_t> newBoxes_; // record indices of the batch's new boxes
    const SapAabb* batch_ = nullptr;
    Array<uint32_t> edges_;   // endpoints of the new boxes on one axis
    Array<uint16_t> activeA_; // live / old boxes of a sweep
    Array<uint16_t> activeB_; // marked / new boxes of a sweep
};

// A client that owns a group of boxes, each the bounding box of four indexed points of a
// shared point array; it serves the sweep-and-prune self-test.
// Ownership: takes over the point array, the index array and the caller records (engine
// allocator blocks) and frees them with its own SapAabb array; its handles die with the Sap.
class SapBatch {
public:
    SapBatch(Sap* sap, uint32_t userValue, Vec3* points, int32_t count, uint16_t* indices, void* callerRecords);
    ~SapBatch();
    SapBatch(const SapBatch&) = delete;
    SapBatch& operator=(const SapBatch&) = delete;

    // Boxes the four points of every box and applies them to the Sap in one update.
    void update();
    // Releases box i's handle and closes the gap in the per-box arrays.
    void removeBox(int32_t i);

    int32_t count() const { return count_; }
    const SapAabb* records() const { return records_; }
    uint32_t userValue() const { return userValue_; }

private:
    Sap* sap_;
    uint32_t userValue_;
    Vec3* points_;
    int32_t count_;
    uint16_t* indices_; // four per box
    SapAabb* records_;
    unsigned char* caller_; // 32 bytes per box
};
