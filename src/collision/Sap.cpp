/*
 * Sweep-and-prune broad phase: keeps one sorted list of box endpoints per axis between two
 * sentinels, and derives from it the set of overlapping box pairs and what the last update added
 * or removed. Handles are given out and given back between updates, but the lists change only in
 * updateBoxes, which purges marked boxes, slides known ones and merges new ones, in that order.
 * Each list word joins a quantised value to a handle, and each box stores the positions of its
 * words, so overlap tests compare positions rather than coordinates. SapBatch feeds a Sap with one
 * box per four indexed points.
 */
#include "collision/Sap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CZEL.h"
#include "core/assertion.h"
#include "core/engineMemory.h"

namespace {

constexpr uint32_t kUpperSentinel = 0x0000FFFFu; // value 0xFFFF, handle 0
constexpr uint32_t kInitialCapacity = 8;
constexpr uint32_t kMaxCapacity = SAP_MAX_BOXES + 1; // the sentinel box takes handle 0

// Chosen: the smallest half-width a world axis may have. An empty axis would give an infinite
// scale (and NaN values); with the floor every box simply lands on the same quantised value.
constexpr double kMinHalfWidth = 1e-9;

// A list word has the handle in its high 16 bits and the value in its low 16. Bit 0 of the value
// tells a maximum (odd) from a minimum (even): 0x0003000B is box 3's maximum at value 11. A
// minimum and a maximum therefore never have equal values.
inline uint32_t valueOf(uint32_t word) { return word & 0xFFFFu; }
inline uint16_t handleOf(uint32_t word) { return uint16_t(word >> 16); }
inline bool isMax(uint32_t word) { return (word & 1u) != 0; }

// Value first, then handle: a deterministic order for edges of equal value.
inline uint32_t sortKey(uint32_t word) { return (valueOf(word) << 16) | handleOf(word); }

} // namespace

Sap::Sap(const Vec3& worldMin, const Vec3& worldMax) : worldMin_(worldMin), worldMax_(worldMax) {
    computeScale();
    initBoxPool();
}

Sap::~Sap() {
    engineFree(boxes_);
    for (uint32_t*& list : endpoints_) engineFree(list);
}

void Sap::computeScale() {
    const double mins[3] = {worldMin_.x, worldMin_.y, worldMin_.z};
    const double maxs[3] = {worldMax_.x, worldMax_.y, worldMax_.z};
    for (int a = 0; a < 3; ++a) {
        double width = maxs[a] - mins[a];
        // Written as a negated comparison so that a NaN width takes the floor as well.
        if (!(width >= 2.0 * kMinHalfWidth)) width = 2.0 * kMinHalfWidth;
        // Quantised steps per length unit: an axis 100 units wide gives 655.35.
        scale_[a] = (1.0 / width) * 65535.0;
    }
}

bool Sap::setBounds(const Vec3& worldMin, const Vec3& worldMax) {
    // The negated tests also refuse a box with a NaN bound; the old bounds and scale then stay in
    // force.
    if (!(worldMax.x > worldMin.x) || !(worldMax.y > worldMin.y) || !(worldMax.z > worldMin.z)) {
        ZEL_ASSERT(false, "Sap::setBounds: empty world box");
        return false;
    }
    worldMin_ = worldMin;
    worldMax_ = worldMax;
    // Only the scale changes here. Boxes already in the lists keep the values quantised with the
    // old bounds until a record moves them.
    computeScale();
    return true;
}

void Sap::initBoxPool() {
    boxCapacity_ = kInitialCapacity;
    boxesInLists_ = 0;
    pendingRemovals_ = 0;
    boxes_ = static_cast<SapBox*>(engineAlloc(kInitialCapacity * sizeof(SapBox), 16, nullptr));
    for (uint32_t*& list : endpoints_)
        list = static_cast<uint32_t*>(engineAlloc(2 * kInitialCapacity * sizeof(uint32_t), 16, nullptr));
    // A partial set of blocks is of no use, so all are given back. With a null pool and an empty
    // free list, addBox then fails through growBoxPool, and updateBoxes returns at once.
    if (!boxes_ || !endpoints_[0] || !endpoints_[1] || !endpoints_[2]) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        engineFree(boxes_);
        for (uint32_t*& list : endpoints_) {
            engineFree(list);
            list = nullptr;
        }
        boxes_ = nullptr;
        boxCapacity_ = 0;
        freeHead_ = 0;
        return;
    }
    std::memset(boxes_, 0, kInitialCapacity * sizeof(SapBox));
    SapBox& sentinel = boxes_[0];
    // Box 0 spans the full range on each axis, with value 0 at position 0 and 0xFFFF at the last
    // position. The loops that slide and merge endpoints stop at these words and so need no bounds
    // check, and handle 0 is left to mean "no box".
    for (int a = 0; a < 3; ++a) {
        sentinel.minPos[a] = 0;
        sentinel.maxPos[a] = 1;
        endpoints_[a][0] = 0;
        endpoints_[a][1] = kUpperSentinel;
    }
    sentinel.state = SAP_BOX_IN_LISTS;
    // Free boxes are chained through minPos[0], with 0 ending the chain: at the initial capacity
    // of 8 it runs 1, 2, ... 7, 0.
    for (uint32_t h = 1; h < kInitialCapacity; ++h) {
        boxes_[h].minPos[0] = uint16_t(h + 1 < kInitialCapacity ? h + 1 : 0);
        boxes_[h].state = SAP_BOX_FREE;
    }
    freeHead_ = 1;
}

bool Sap::growBoxPool() {
    if (!boxes_ || boxCapacity_ >= kMaxCapacity) return false;
    const uint32_t oldCapacity = boxCapacity_;
    const uint32_t newCapacity = std::min(oldCapacity * 2, kMaxCapacity);
    auto* pool = static_cast<SapBox*>(engineRealloc(boxes_, uint64_t(newCapacity) * sizeof(SapBox)));
    if (!pool) return false;
    // Stored at once, because the old block is gone after a successful realloc. boxCapacity_ keeps
    // its old value until all three lists have grown too, so a failure halfway leaves the usable
    // range unchanged.
    boxes_ = pool;
    for (uint32_t*& list : endpoints_) {
        auto* grown = static_cast<uint32_t*>(engineRealloc(list, uint64_t(2) * newCapacity * sizeof(uint32_t)));
        if (!grown) return false; // the pool is larger than needed; the lists are still valid
        list = grown;
    }
    std::memset(boxes_ + oldCapacity, 0, (newCapacity - oldCapacity) * sizeof(SapBox));
    for (uint32_t h = oldCapacity; h < newCapacity; ++h) {
        boxes_[h].minPos[0] = uint16_t(h + 1 < newCapacity ? h + 1 : 0);
        boxes_[h].state = SAP_BOX_FREE;
    }
    boxCapacity_ = newCapacity;
    // The free list can simply be replaced, since addBox grows the pool only when it is empty.
    // Growing from 8 to 16 chains handles 8 to 15.
    freeHead_ = uint16_t(oldCapacity);
    return true;
}

uint16_t Sap::addBox(void* client) {
    if (freeHead_ == 0) {
        if (boxCapacity_ >= kMaxCapacity) {
            ZEL_ASSERT(false, "Sap::addBox: more than %u boxes", SAP_MAX_BOXES);
            CZEL::instance().setError(ZEL_ERROR_SAP_PAIRS_FULL);
            return 0;
        }
        if (!growBoxPool()) {
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            return 0;
        }
    }
    const uint16_t h = freeHead_;
    SapBox& box = boxes_[h];
    freeHead_ = box.minPos[0];
    box.minPos[0] = 0;
    box.minPos[1] = 1;
    box.client = client;
    // The box has a handle but no endpoints yet; the first record for it in updateBoxes places it
    // in the lists.
    box.state = SAP_BOX_TAKEN;
    return h;
}

void Sap::removeBox(uint16_t handle) {
    if (handle == 0 || handle >= boxCapacity_ ||
        (boxes_[handle].state != SAP_BOX_TAKEN && boxes_[handle].state != SAP_BOX_IN_LISTS)) {
        ZEL_ASSERT(false, "Sap::removeBox: handle %u is not a live box", unsigned(handle));
        return;
    }
    SapBox& box = boxes_[handle];
    // A box that was never placed has no endpoints, so its handle can be reused immediately. A
    // placed one is only marked: its words stay in the lists, and its handle out of circulation,
    // until the next updateBoxes purges it.
    if (box.state == SAP_BOX_TAKEN) {
        box.minPos[0] = freeHead_;
        box.state = SAP_BOX_FREE;
        freeHead_ = handle;
    } else {
        box.state = SAP_BOX_MARKED;
        ++pendingRemovals_;
    }
}

void Sap::quantize(const double scaled[3], uint16_t out[3], uint16_t maxBit) {
    for (int a = 0; a < 3; ++a) {
        double s = scaled[a];
        // The negated test sends NaN to 0 too, and both clamps come before the cast, which is
        // undefined for values out of range. Boxes outside the world collapse onto its border. On
        // an axis from 0 to 100, coordinate 50 scales to 32767.5, which becomes 32766 as a minimum
        // and 32767 as a maximum.
        if (!(s > 0.0)) s = 0.0;
        if (s > kMaxScaled) s = kMaxScaled;
        out[a] = uint16_t((uint32_t(s) & ~1u) | maxBit);
    }
}

void Sap::quantizePoint(const Vec3& p, uint16_t out[3], uint16_t maxBit) const {
    const double scaled[3] = {(p.x - worldMin_.x) * scale_[0], (p.y - worldMin_.y) * scale_[1],
                              (p.z - worldMin_.z) * scale_[2]};
    quantize(scaled, out, maxBit);
}

void Sap::quantizeBox(const double scaledMin[3], const double scaledMax[3], uint16_t outMin[3], uint16_t outMax[3]) {
    quantize(scaledMin, outMin, 0);
    quantize(scaledMax, outMax, 1);
    // An inverted box would put its minimum after its maximum in the list. The minimum is pulled
    // down to the even value just below the maximum: 10 and 7 become 6 and 7.
    for (int a = 0; a < 3; ++a)
        if (outMin[a] > outMax[a]) outMin[a] = uint16_t(outMax[a] & ~1u);
}

void Sap::quantizeWorldBox(const Vec3& lo, const Vec3& hi, uint16_t outMin[3], uint16_t outMax[3]) const {
    const double scaledMin[3] = {(lo.x - worldMin_.x) * scale_[0], (lo.y - worldMin_.y) * scale_[1],
                                 (lo.z - worldMin_.z) * scale_[2]};
    const double scaledMax[3] = {(hi.x - worldMin_.x) * scale_[0], (hi.y - worldMin_.y) * scale_[1],
                                 (hi.z - worldMin_.z) * scale_[2]};
    quantizeBox(scaledMin, scaledMax, outMin, outMax);
}

bool Sap::boxesOverlapOnOtherAxes(uint16_t a, uint16_t b, int skippedAxis) const {
    const SapBox& A = boxes_[a];
    const SapBox& B = boxes_[b];
    for (int k = 0; k < 3; ++k) {
        if (k == skippedAxis) continue;
        // Positions stand in for values because the lists are sorted and a minimum never ties with
        // a maximum.
        if (A.maxPos[k] < B.minPos[k] || B.maxPos[k] < A.minPos[k]) return false;
    }
    return true;
}

bool Sap::overlapsOnXY(uint16_t a, uint16_t b) const { return boxesOverlapOnOtherAxes(a, b, 2); }

void Sap::addPair(uint16_t a, uint16_t b) {
    if (uint32_t(currentPairs_.size()) >= pairLimit_) {
        CZEL::instance().setError(ZEL_ERROR_SAP_PAIRS_FULL);
        return;
    }
    const uint32_t key = pairKey(a, b);
    if (currentPairs_.contains(key)) return;
    if (!currentPairs_.insert(key)) return; // out of memory: reported by the set
    // The two change sets hold the net effect of an update, so opposite changes cancel. A box
    // moving diagonally may start to overlap another on x while its old y still applies, then lose
    // it on y: the pair is added and removed, and neither set reports it.
    if (removedPairs_.contains(key))
        removedPairs_.remove(key);
    else if (!addedPairs_.insert(key))
        pairChangesLost_ = true;
}

void Sap::removePair(uint16_t a, uint16_t b) {
    const uint32_t key = pairKey(a, b);
    // Pairs that are not current are ignored, so callers may name any two boxes without testing
    // them for overlap first.
    if (!currentPairs_.remove(key)) return;
    if (addedPairs_.contains(key))
        addedPairs_.remove(key);
    else if (!removedPairs_.insert(key))
        pairChangesLost_ = true;
}

void Sap::resetPairSet(IntHashSet& set) {
    if (set.capacity() > 8) {
        set.clear();
        return;
    }
    // Small tables are emptied in place: a quiet update must not touch the allocator.
    while (set.size() > 0) {
        // Slot value 0 means empty. The scan starts again after each removal, so it does not
        // depend on where remove leaves the remaining keys.
        for (uint32_t i = 0; i < set.capacity(); ++i) {
            if (set.slot(i) != 0) {
                set.remove(set.slot(i));
                break;
            }
        }
    }
}

void Sap::setPosition(uint16_t handle, int axis, uint32_t word, uint32_t pos) {
    if (isMax(word))
        boxes_[handle].maxPos[axis] = uint16_t(pos);
    else
        boxes_[handle].minPos[axis] = uint16_t(pos);
}

void Sap::joinActive(Array<uint16_t>& set, uint16_t handle) {
    boxes_[handle].activeSlot = uint16_t(set.size());
    set.pushBack(handle);
}

void Sap::leaveActive(Array<uint16_t>& set, uint16_t handle) {
    // The last member fills the gap, which makes leaving constant-time but does not keep the
    // order: {4, 7, 9} without 4 becomes {9, 7}. A box has a single activeSlot, so it may be in
    // only one active set at a time.
    const uint16_t slot = boxes_[handle].activeSlot;
    const uint16_t last = set.back();
    set[slot] = last;
    boxes_[last].activeSlot = slot;
    set.popBack();
}

void Sap::updateBoxes(uint32_t count, const SapAabb* records) {
    if (!boxes_) return;
    resetPairSet(addedPairs_);
    resetPairSet(removedPairs_);
    // Every scratch list the update fills is sized first, so that a refusal leaves the lists
    // as they were: new boxes stay taken, removed ones marked, moved ones where they were.
    if (!newBoxes_.reserve(count) || !edges_.reserve(2 * count) || !activeA_.reserve(boxCapacity_) ||
        !activeB_.reserve(boxCapacity_)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return;
    }
    // Purging comes first, while boxesInLists_ still counts the marked boxes, because the purge
    // finds the end of the lists from it. Moves and insertions then meet live boxes only.
    if (pendingRemovals_ != 0) {
        purgeRemovedBoxes();
        boxesInLists_ -= pendingRemovals_;
        pendingRemovals_ = 0;
    }

    newBoxes_.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t h = records[i].handle;
        const uint8_t state = (h != 0 && h < boxCapacity_) ? boxes_[h].state : uint8_t(SAP_BOX_FREE);
        if (state == SAP_BOX_TAKEN) {
            if (!newBoxes_.pushBack(uint16_t(i))) {
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                continue;
            }
            boxes_[h].state = SAP_BOX_IN_LISTS; // a repeat of the handle is now a move
            // Position 0 belongs to the lower sentinel, so a placed box has a minimum position of
            // at least 1. Zero marks a box accepted earlier in this batch but not merged yet; a
            // second record for it falls through to the assertion and the first one counts.
            boxes_[h].minPos[0] = 0;            // ... of a box not placed yet: see below
        } else if (state == SAP_BOX_IN_LISTS && boxes_[h].minPos[0] != 0) {
            moveBox(records[i]);
        } else {
            ZEL_ASSERT(false, "Sap::updateBoxes: handle %u is not a box that can be updated", unsigned(h));
        }
    }
    if (newBoxes_.size() != 0) {
        batch_ = records;
        insertNewBoxes();
        // Raised only after the merge, which reads boxesInLists_ as the number of boxes already in
        // the lists.
        boxesInLists_ += newBoxes_.size();
        batch_ = nullptr;
    }
}

// Moves one endpoint of box h on axis a from pos to newValue, one place per neighbour whose
// value is strictly beyond it (equal values are never passed). A passed endpoint of the opposite
// kind (a maximum for a moving minimum and vice versa) of a box overlapping h on the other axes
// starts (growing) or ends (shrinking) a pair.
uint32_t Sap::slide(uint16_t h, int a, uint32_t pos, uint32_t newValue, bool endpointIsMax, bool down) {
    uint32_t* L = endpoints_[a];
    const int step = down ? -1 : 1;
    const bool grows = down != endpointIsMax; // a minimum moving down or a maximum moving up
    for (;;) {
        const uint32_t w = L[pos + step];
        const uint32_t v = valueOf(w);
        // The strict comparison also ends the loop at the sentinels: no new value lies below 0 or
        // above 0xFFFF.
        if (down ? !(v > newValue) : !(v < newValue)) break;
        const uint16_t b = handleOf(w);
        if (isMax(w) != endpointIsMax && boxesOverlapOnOtherAxes(h, b, a)) {
            if (grows)
                addPair(h, b);
            else
                removePair(h, b);
        }
        L[pos] = w;
        setPosition(b, a, w, pos);
        pos += step;
    }
    // The moving endpoint is written once, at its final place. Until the caller stores the
    // returned position, the box's own entry on this axis is stale, which does no harm because the
    // overlap test skips this axis.
    L[pos] = (uint32_t(h) << 16) | newValue;
    return pos;
}

void Sap::moveBox(const SapAabb& r) {
    const uint16_t h = r.handle;
    SapBox& A = boxes_[h];
    const uint16_t mins[3] = {r.minX, r.minY, r.minZ};
    const uint16_t maxs[3] = {r.maxX, r.maxY, r.maxZ};
    // Axes in order x, y, z: the overlap tests of a later axis see this box's new positions on
    // the axes already done and the old ones on the rest.
    for (int a = 0; a < 3; ++a) {
        // Growing moves run before shrinking ones, so the box's minimum never passes its own
        // maximum. Going from 10..21 to 30..41, the maximum slides up to 41 first and then the
        // minimum to 30; the other way round, the minimum would cross 21 and treat the box as its
        // own neighbour.
        const uint32_t* L = endpoints_[a];
        const int32_t dMin = int32_t(mins[a]) - int32_t(valueOf(L[A.minPos[a]]));
        const int32_t dMax = int32_t(maxs[a]) - int32_t(valueOf(L[A.maxPos[a]]));
        if (dMin < 0) A.minPos[a] = uint16_t(slide(h, a, A.minPos[a], mins[a], false, true));
        if (dMax > 0) A.maxPos[a] = uint16_t(slide(h, a, A.maxPos[a], maxs[a], true, false));
        if (dMin > 0) A.minPos[a] = uint16_t(slide(h, a, A.minPos[a], mins[a], false, false));
        if (dMax < 0) A.maxPos[a] = uint16_t(slide(h, a, A.maxPos[a], maxs[a], true, true));
    }
}

void Sap::purgeRemovedBoxes() {
    // Position 0 and this one are the sentinels, with two words per box between them. Three boxes
    // put it at 7, and dropping one box moves it to 5.
    const uint32_t top = 2 * boxesInLists_ + 1; // the upper sentinel's position
    for (int a = 0; a < 3; ++a) {
        uint32_t* L = endpoints_[a];
        const bool sweep = a == 2;
        uint32_t dropped = 0;
        for (uint32_t pos = 1; pos < top; ++pos) {
            const uint32_t w = L[pos];
            const uint16_t h = handleOf(w);
            // The mark must survive until the last axis, since each list is compacted by looking
            // it up again.
            const bool marked = boxes_[h].state == SAP_BOX_MARKED;
            if (marked) {
                ++dropped;
            } else if (dropped != 0) {
                L[pos - dropped] = w;
                setPosition(h, a, w, pos - dropped);
            }
            if (!sweep) continue;
            // On the last axis the walk is also a sweep that reports every pair of a marked box:
            // pairs exist only between boxes overlapping on all axes, so each pair's later
            // minimum finds the other box active.
            if (marked) {
                if (!isMax(w)) {
                    // A marked box loses its pairs with kept and marked boxes alike, whereas a
                    // kept box below needs checking against marked ones only, as two kept boxes
                    // stay paired.
                    for (uint32_t i = 0; i < activeA_.size(); ++i) removePair(activeA_[i], h);
                    for (uint32_t i = 0; i < activeB_.size(); ++i) removePair(activeB_[i], h);
                    joinActive(activeB_, h);
                } else {
                    leaveActive(activeB_, h);
                    SapBox& box = boxes_[h];
                    // The box is freed at its maximum on the last axis, the last of its six words
                    // to be visited. Only now may minPos[0] turn from a list position into the
                    // free-list link.
                    box.minPos[0] = freeHead_;
                    box.state = SAP_BOX_FREE;
                    box.client = nullptr;
                    freeHead_ = h;
                }
            } else {
                if (!isMax(w)) {
                    for (uint32_t i = 0; i < activeB_.size(); ++i) removePair(activeB_[i], h);
                    joinActive(activeA_, h);
                } else {
                    leaveActive(activeA_, h);
                }
            }
        }
        L[top - dropped] = kUpperSentinel;
        boxes_[0].maxPos[a] = uint16_t(top - dropped);
    }
    activeA_.clear();
    activeB_.clear();
}

void Sap::insertNewBoxes() {
    const uint32_t k = newBoxes_.size();
    const uint32_t n = boxesInLists_;
    if (!edges_.reserve(2 * k)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return;
    }
    for (int a = 0; a < 3; ++a) {
        edges_.clear();
        for (uint32_t i = 0; i < k; ++i) {
            const SapAabb& r = batch_[newBoxes_[i]];
            const uint16_t mins[3] = {r.minX, r.minY, r.minZ};
            const uint16_t maxs[3] = {r.maxX, r.maxY, r.maxZ};
            edges_.pushBack((uint32_t(r.handle) << 16) | mins[a]);
            edges_.pushBack((uint32_t(r.handle) << 16) | maxs[a]);
        }
        std::sort(edges_.begin(), edges_.end(), [](uint32_t x, uint32_t y) { return sortKey(x) > sortKey(y); });

        uint32_t* L = endpoints_[a];
        const bool sweep = a == 2;
        // The merge runs in place from the top down, r reading old words and w writing, so no old
        // word is overwritten before it is read. With an old box 10..21 and a new one 16..31, w
        // starts at 4 and r at 2: 31 goes to 4, 21 moves to 3, 16 goes to 2 and 10 stays at 1.
        uint32_t w = 2 * (n + k);
        uint32_t r = 2 * n;
        L[w + 1] = kUpperSentinel;
        boxes_[0].maxPos[a] = uint16_t(w + 1);
        for (uint32_t e = 0; e < 2 * k; ++e) {
            const uint32_t edge = edges_[e];
            const uint16_t nh = handleOf(edge);
            // The lower sentinel's value 0 stops this loop. Once the last new edge is placed, w
            // equals r, so the old words below it are already where they belong.
            while (valueOf(L[r]) > valueOf(edge)) {
                const uint32_t old = L[r];
                const uint16_t oh = handleOf(old);
                L[w] = old;
                setPosition(oh, a, old, w);
                --w;
                --r;
                if (!sweep) continue;
                // Downward sweep on the last axis: old boxes whose maximum has been passed are
                // active until their minimum is; only pairs with a new box are new.
                if (isMax(old)) {
                    // Going down, a box is active from its maximum to its minimum, so meeting a
                    // maximum while another box is active means that they overlap on z. The x and
                    // y positions are already final, which is why the sweep waits for the last
                    // axis. Here activeA_ holds old boxes and activeB_ new ones.
                    for (uint32_t i = 0; i < activeB_.size(); ++i)
                        if (overlapsOnXY(activeB_[i], oh)) addPair(activeB_[i], oh);
                    joinActive(activeA_, oh);
                } else {
                    leaveActive(activeA_, oh);
                }
            }
            L[w] = edge;
            setPosition(nh, a, edge, w);
            --w;
            if (!sweep) continue;
            if (isMax(edge)) {
                // A new box is tested against both sets, since it may overlap old boxes as well as
                // others from the same batch.
                for (uint32_t i = 0; i < activeA_.size(); ++i)
                    if (overlapsOnXY(activeA_[i], nh)) addPair(activeA_[i], nh);
                for (uint32_t i = 0; i < activeB_.size(); ++i)
                    if (overlapsOnXY(activeB_[i], nh)) addPair(activeB_[i], nh);
                joinActive(activeB_, nh);
            } else {
                leaveActive(activeB_, nh);
            }
        }
    }
    // Old boxes can still be active here, because the sweep ends at the lowest new edge and may
    // never reach their minimum.
    activeA_.clear();
    activeB_.clear();
}

SapBatch::SapBatch(Sap* sap, uint32_t userValue, Vec3* points, int32_t count, uint16_t* indices, void* callerRecords)
    : sap_(sap), userValue_(userValue), points_(points), count_(count > 0 ? count : 0), indices_(indices),
      records_(nullptr), caller_(static_cast<unsigned char*>(callerRecords)) {
    if (count_ == 0) return;
    records_ = static_cast<SapAabb*>(engineAlloc(uint64_t(count_) * sizeof(SapAabb), 2, "SapAabb"));
    if (!records_) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        count_ = 0;
        return;
    }
    for (int32_t i = 0; i < count_; ++i) {
        std::memset(&records_[i], 0, sizeof(SapAabb));
        records_[i].handle = sap_->addBox(nullptr);
        // Records from i on have no box, so the count is cut to those that do, and update and
        // removeBox never reach the rest.
        if (records_[i].handle == 0) { // refused: keep the boxes that got handles
            count_ = i;
            break;
        }
    }
}

SapBatch::~SapBatch() {
    // The batch owns the three arrays handed to its constructor and frees them even when it ended
    // up with no records.
    engineFree(points_);
    engineFree(indices_);
    engineFree(caller_);
    engineFree(records_);
}

void SapBatch::update() {
    for (int32_t i = 0; i < count_; ++i) {
        const uint16_t* idx = indices_ + 4 * i;
        // Each box encloses four points named by consecutive indices. fmin and fmax return the
        // other operand when one is NaN, so a later valid point replaces a NaN coordinate.
        Vec3 lo = points_[idx[0]], hi = points_[idx[0]];
        for (int c = 1; c < 4; ++c) {
            const Vec3& p = points_[idx[c]];
            lo = Vec3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
            hi = Vec3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
        }
        uint16_t qmin[3], qmax[3];
        sap_->quantizeWorldBox(lo, hi, qmin, qmax);
        SapAabb& r = records_[i];
        r.minX = qmin[0];
        r.minY = qmin[1];
        r.minZ = qmin[2];
        r.maxX = qmax[0];
        r.maxY = qmax[1];
        r.maxZ = qmax[2];
    }
    // The constructor left the boxes taken but unplaced, so the first call inserts them and later
    // calls move them. Even an empty batch calls this, which purges marked boxes and resets the
    // change sets.
    sap_->updateBoxes(uint32_t(count_), records_);
}

void SapBatch::removeBox(int32_t i) {
    if (count_ == 0 || i < 0 || i >= count_) return;
    sap_->removeBox(records_[i].handle);
    // The records, the index quadruples and the caller's 32-byte records run in parallel, so all
    // close the same gap: removing box 1 of 5 shifts three entries down. Later boxes therefore
    // change index, while the points stay put because the indices refer to them by number.
    const int32_t tail = count_ - i - 1;
    std::memmove(records_ + i, records_ + i + 1, size_t(tail) * sizeof(SapAabb));
    std::memmove(indices_ + 4 * i, indices_ + 4 * (i + 1), size_t(tail) * 4 * sizeof(uint16_t));
    if (caller_) std::memmove(caller_ + 32 * i, caller_ + 32 * (i + 1), size_t(tail) * 32);
    --count_;
}
