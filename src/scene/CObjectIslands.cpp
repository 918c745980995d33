// CObject: its set of islands, the per-frame queries over its tetrahedra (bounds, largest
// strain) and the reports of its tagged tetrahedra.
#include <algorithm>
#include <cfloat>

#include "collision/CCollider.h"
#include "solve/CIsland.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "core/captureLog.h"
#include "scene/CTet.h"
#include "core/CZEL.h"

// Keeps islandSet in ascending id order. A null or already listed island is ignored, and its
// tagged list is then not taken either. With ids 2, 5 and 9 listed, adding 7 stops at index 2, the
// 9 moves to index 3 and the 7 takes its place.
void CObject::addIsland(CIsland* island, CStaticTet* const* tagged, uint32_t taggedCount) {
    if (!island) return;
    uint32_t at = 0;
    while (at < islandSet.size() && islandSet[at]->id < island->id) ++at;
    if (at < islandSet.size() && islandSet[at] == island) return;
    // Room is reserved before the tagged table is touched, so a failed allocation here leaves both
    // the table and the set without the island.
    if (!islandSet.reserve(islandSet.size() + 1)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return;
    }
    if (taggedCount) taggedTets.insert(island, island->id, tagged, taggedCount);
    islandSet.pushBack(island);
    // Runs from the end downwards, so each entry is copied before its slot is overwritten; the
    // append above only makes the array one longer.
    for (uint32_t k = islandSet.size() - 1; k > at; --k) islandSet[k] = islandSet[k - 1];
    islandSet[at] = island;
    islandCacheValid = false;
}

void CObject::removeIsland(CIsland* island) {
    if (!island) return;
    taggedTets.remove(island, island->id);
    islandSet.removeIf([island](CIsland* i) { return i == island; });
    islandCacheValid = false;
}

// Copies the id-ordered set into the array the queries hand out. Later calls return at once until
// the set changes, so they also keep any order a sort has given it. After a failed allocation the
// cache stays marked stale and the next query tries again.
void CObject::buildIslandCache() {
    if (islandCacheValid) return;
    islandCache.clear();
    if (!islandCache.reserve(islandSet.size())) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return;
    }
    for (CIsland* island : islandSet) islandCache.pushBack(island);
    islandCacheValid = true;
}

Island** CObject::IslandsBegin() {
    buildIslandCache();
    return islandCache.begin();
}

Island** CObject::IslandsEnd() {
    buildIslandCache();
    return islandCache.end();
}

// Reorders the cache only, since the search in addIsland needs islandSet in id order. The cache
// stays valid, so IslandsBegin also walks in mesh number order until an island is added or
// removed.
void CObject::sortIslandCacheByMeshNumber() {
    buildIslandCache();
    // Stable, so islands of one mesh number stay in id order whatever the sort's history.
    std::stable_sort(islandCache.begin(), islandCache.end(), [](Island* a, Island* b) {
        return static_cast<CIsland*>(a)->meshNumber < static_cast<CIsland*>(b)->meshNumber;
    });
}

// For mesh numbers 1, 3, 3, 7, asking for 3 gives index 1 here and index 3 from IslandsUpperBound;
// asking for 4 gives index 3 from both, an empty range. The second call's sort leaves the sorted
// cache as it is, so the two pointers fit together.
Island** CObject::IslandsLowerBound(int32_t meshNumber) {
    sortIslandCacheByMeshNumber();
    return std::lower_bound(islandCache.begin(), islandCache.end(), meshNumber,
                            [](Island* a, int32_t n) { return static_cast<CIsland*>(a)->meshNumber < n; });
}

Island** CObject::IslandsUpperBound(int32_t meshNumber) {
    sortIslandCacheByMeshNumber();
    return std::upper_bound(islandCache.begin(), islandCache.end(), meshNumber,
                            [](int32_t n, Island* a) { return n < static_cast<CIsland*>(a)->meshNumber; });
}

namespace {

void widen(Vec3& lo, Vec3& hi, const Vec3& a, const Vec3& b) {
    lo = Vec3(std::min(lo.x, a.x), std::min(lo.y, a.y), std::min(lo.z, a.z));
    hi = Vec3(std::max(hi.x, b.x), std::max(hi.y, b.y), std::max(hi.z, b.z));
}

} // namespace

void CObject::GetBounds(Vec3* minimum, Vec3* maximum) {
    Vec3 lo = CZEL::emptyBoundsMin(), hi = CZEL::emptyBoundsMax();
    // The islands' boxes stand only when every island is current and together they hold every
    // node; a queued (stale) island or nodes outside the islands send us to the node positions.
    bool whole = true;
    uint64_t counted = 0;
    for (CIsland* island : islandSet) {
        if (island->flags & (ISLAND_QUEUED | ISLAND_DEAD)) {
            whole = false;
            break;
        }
        if (island->collider) {
            widen(lo, hi, island->collider->boxMin, island->collider->boxMax);
        } else {
            for (CStaticNode** n = island->nodesBegin(); n != island->nodesEnd(); ++n)
                widen(lo, hi, (*n)->position, (*n)->position);
        }
        counted += island->numNodes;
    }
    // Islands of 40 and 50 nodes in an object of 100 count 90, so the node positions are used and
    // the other ten are not missed.
    if (!whole || counted != nodes.size()) {
        // The loop may have widened the box by some islands before it stopped, so both corners
        // start afresh.
        lo = CZEL::emptyBoundsMin();
        hi = CZEL::emptyBoundsMax();
        for (CStaticNode* n : nodes) widen(lo, hi, n->position, n->position);
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
}

double CObject::GetMaxStrain(bool elastic) {
    double best = 0.0;
    for (CStaticTet* t : tets) {
        const double s = t->GetStrain(elastic);
        if (s > best) best = s; // a NaN never compares greater
    }
    return best;
}

// Stores the value as given; the two reports do nothing unless it lies in 1 to 15, a combination
// of the four kind bits.
void CObject::SetTagReportMode(int32_t mode) {
    int32_t rec[2] = {id, mode};
    scene->captureRecord(kCaptureObjectSetTagReportMode, sizeof rec, rec);
    tagReportMode = mode;
}

// Sums the list lengths without reading tags, whereas the reports skip entries now untagged, so
// they may visit fewer. The sum is capped at INT32_MAX.
int32_t CObject::GetNumTaggedTets() {
    int64_t n = 0;
    for (uint32_t i = 0; taggedTets.hasSlots() && i < taggedTets.capacity(); ++i) n += taggedTets.slot(i).count;
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

namespace {

// The record kinds in their fixed order.
constexpr int32_t kReportPositions = 0x1;
constexpr int32_t kReportVelocities = 0x2;
constexpr int32_t kReportStresses = 0x4;
constexpr int32_t kReportThresholds = 0x8;

double separationStressOf(const CStaticNode* n) {
    // The static test must come before the cast, because only a dynamic node is a CNode.
    return n->isStatic() ? 0.0 : resolvedSeparationStress(static_cast<const CNode*>(n)->resolvedFracture());
}

double thresholdOf(const CStaticNode* n) {
    return n->isStatic() ? 0.0 : static_cast<const CNode*>(n)->fracture().fractureThreshold;
}

// Walks the tagged tetrahedra in slot order, each island's in its list order. For the data
// report tetrahedra with a negative tag are skipped: their record would lie before the host's
// buffer.
template <class F>
void forEachTagged(const TaggedTetTable& table, bool skipNegative, F f) {
    for (uint32_t i = 0; table.hasSlots() && i < table.capacity(); ++i) {
        const TaggedTetTable::Entry& e = table.slot(i);
        for (uint32_t k = 0; e.island && k < e.count; ++k) {
            auto* t = static_cast<CTet*>(e.tets[k]);
            if (t->tag != TET_UNTAGGED && !(skipNegative && t->tag < 0)) f(t);
        }
    }
}

} // namespace

// The tag is the record's byte offset in the buffer. Positions and velocities take 12 doubles
// each, stresses and thresholds 4 each, so mode 5 writes 128 bytes with the stresses from byte 96.
// The host must space and align its tags to suit the mode.
void CObject::GetTaggedTetData(void* buffer) {
    const int32_t mode = tagReportMode;
    if (!buffer || mode < 1 || mode > 15) return;
    auto* base = static_cast<uint8_t*>(buffer);
    forEachTagged(taggedTets, true, [&](CTet* t) {
        auto* out = reinterpret_cast<double*>(base + t->tag);
        // Positions and velocities as all x, then all y, then all z of corners 0..3.
        auto vectors = [&](auto field) {
            for (int axis = 0; axis < 3; ++axis)
                for (CStaticNode* n : t->nodes) {
                    const Vec3& v = field(n);
                    *out++ = axis == 0 ? v.x : axis == 1 ? v.y : v.z;
                }
        };
        if (mode & kReportPositions) vectors([](CStaticNode* n) -> const Vec3& { return n->position; });
        if (mode & kReportVelocities) vectors([](CStaticNode* n) -> const Vec3& { return n->velocity; });
        if (mode & kReportStresses)
            for (CStaticNode* n : t->nodes) *out++ = separationStressOf(n);
        if (mode & kReportThresholds)
            for (CStaticNode* n : t->nodes) *out++ = thresholdOf(n);
    });
}

// Pointers are packed without gaps: mode 9 fills 0 to 3 with positions and 4 to 7 with thresholds,
// and the rest stay unset. Negative tags are passed on, as no address is formed from them.
void CObject::VisitTaggedTets(TaggedTetVisitor visitor) {
    const int32_t mode = tagReportMode;
    if (!visitor || mode < 1 || mode > 15) return;
    forEachTagged(taggedTets, false, [&](CTet* t) {
        const void* pointers[16];
        double copies[8];
        int k = 0, c = 0;
        if (mode & kReportPositions)
            for (CStaticNode* n : t->nodes) pointers[k++] = &n->position;
        if (mode & kReportVelocities)
            for (CStaticNode* n : t->nodes) pointers[k++] = &n->velocity;
        if (mode & kReportStresses)
            for (CStaticNode* n : t->nodes) {
                // Computed values have no field to point at, so they go into a local array that
                // lasts only for the visitor call.
                copies[c] = separationStressOf(n);
                pointers[k++] = &copies[c++];
            }
        if (mode & kReportThresholds)
            for (CStaticNode* n : t->nodes) {
                copies[c] = thresholdOf(n);
                pointers[k++] = &copies[c++];
            }
        visitor(t->tag, pointers);
    });
}
