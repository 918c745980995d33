#include "contact/CContactIsland.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <new>

#include "contact/CContact.h"
#include "solve/CIsland.h"
#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "scene/CStaticTet.h"
#include "scene/CTet.h"
#include "solve/coarseSpace.h"
#include "contact/contactForceModel.h"
#include "contact/contactGeometry.h"
#include "contact/contactThresholds.h"
#include "core/eigenSym3.h"
#include "core/engineMemory.h"
#include "solve/islandPasses.h"
#include "solve/islandSystem.h"
#include "prefetchLines.h"
#include "core/vec3Ops.h"

namespace {

// Bytes of n entries of T rounded up to the pool's 16-byte granule, so that each list cut from
// one block starts where the pool's own blocks would.
template <class T>
uint64_t scratchBytes(uint64_t n) {
    return (n * sizeof(T) + 15) & ~uint64_t(15);
}

// The next list of n entries of T from `cursor` (within a block sized with scratchBytes), which
// moves past it.
template <class T>
T* cutScratch(uint8_t*& cursor, uint64_t n) {
    T* list = reinterpret_cast<T*>(cursor);
    cursor += scratchBytes<T>(n);
    return list;
}

CIsland* memberIsland(const CStaticNode* node) { return node->island; }

// A contact island's members in the order of their islands' addresses, to find the member an
// island is by bisection; `order` holds room for one index a member.
class MembersByIsland {
public:
    MembersByIsland(const Array<CIsland*>& islands, uint32_t* order) : islands_(islands), begin_(order) {
        end_ = begin_ + islands.size();
        for (uint32_t m = 0; m < islands.size(); ++m) begin_[m] = m;
        std::sort(begin_, end_, [&](uint32_t a, uint32_t b) { return before_(islands_[a], islands_[b]); });
    }
    // The member index of `island`, -1 when it is none of them.
    int32_t find(const CIsland* island) const {
        const uint32_t* at = std::lower_bound(begin_, end_, island,
                                              [&](uint32_t m, const CIsland* x) { return before_(islands_[m], x); });
        return at != end_ && islands_[*at] == island ? int32_t(*at) : -1;
    }

private:
    const Array<CIsland*>& islands_;
    uint32_t* begin_;
    uint32_t* end_;
    std::less<const CIsland*> before_;
};

// The member index last found for an island, asked before a search: one side of consecutive
// contacts (in the order of the tetrahedron ids) mostly lies in the same island, and a
// tetrahedron's corners nearly always do.
struct RecentMember {
    const CIsland* island = nullptr;
    int32_t member = -1;
    bool known = false;

    int32_t of(const CIsland* x, const MembersByIsland& members) {
        if (!known || x != island) {
            island = x;
            member = members.find(x);
            known = true;
        }
        return member;
    }
};

// CContactIsland::isFreeNode, here so that freeMask, which the linking asks for every contact,
// tests its eight corners inline instead of through eight calls.
bool freeIn(const CContactIsland* k, const CStaticNode* node) {
    if (node->flags & kNodeNotFree) return false;
    const CIsland* island = memberIsland(node);
    return island && island->contactIsland == k;
}

// The node pairs one linking has met, numbered in the order it met them, so that a candidate met
// before (neighbouring contacts share most of their corner pairs, and nine in ten candidates
// repeat) is recognised with one probe instead of a walk over the node's contact-neighbour list:
// after its first meeting a pair is in the lists, which only grow while linking. The first
// meeting still asks the list. The pairs are kept in a list, and their numbers in an open-
// addressing table (linear probing, a power of two of 4-byte slots, at most half full): for a
// contact island of a thousand contacts both stay in the first-level cache while the linking
// probes a dozen times per contact. Both from the solver's temporary memory; without room the
// caller walks the lists. The list may start in room the caller gives (the coarse level's block),
// which it never releases.
// Pairs the linking's list starts with room for: about 1.4 distinct pairs per contact in a
// settling pile, up to 4.5 in small contact islands (the list grows then).
uint64_t firstPairCapacity(uint32_t contacts) { return 2 * uint64_t(contacts) + 16; }

// Bytes of the cross-block cache's corner pairs: 16 entries a contact.
uint64_t cornerPairBytes(uint32_t contacts) { return 16ull * sizeof(uint16_t) * contacts; }

// Bytes of the cross-block cache as the linking lays it out in the coarse level's block: the
// corner pairs (16 per contact), then the list of pairs with room for half a pair a contact past
// its first capacity. The shot pile's fractured contact island links about two pairs a contact
// (13,797 for 6,925 contacts, at times past the first capacity); a list that outgrew the block
// moved to the pool at twice its size, below the system's block.
uint64_t crossBlockCacheBytes(uint32_t contacts) {
    return ((cornerPairBytes(contacts) + 15) & ~uint64_t(15)) +
           sizeof(CContactIsland::CrossPair) * (firstPairCapacity(contacts) + contacts / 2);
}

class LinkedPairs {
public:
    using CrossPair = CContactIsland::CrossPair;
    static constexpr uint32_t kNone = CContactIsland::CrossBlockCache::kNone;

    // `room` (may be null) holds roomPairs pairs: the list starts there when they are at least
    // as many as it would start with from the pool.
    LinkedPairs(CSolver& solver, uint32_t contacts, CrossPair* room = nullptr, uint64_t roomPairs = 0)
        : solver_(solver) {
        uint32_t slots = 64;
        while (slots < 4 * uint64_t(contacts) && slots < (1u << 26)) slots *= 2;
        const uint64_t first = firstPairCapacity(contacts);
        if (room && roomPairs >= first) {
            pairs_ = room;
            room_ = room;
            capacity_ = uint32_t(std::min<uint64_t>(roomPairs, 1u << 26));
        } else if (!growPairs(first)) {
            drop();
            return;
        }
        if (!growTable(slots)) drop();
    }
    ~LinkedPairs() { drop(); }
    LinkedPairs(const LinkedPairs&) = delete;
    LinkedPairs& operator=(const LinkedPairs&) = delete;

    // True when the pair was met before; otherwise enters it. `number` is the pair's number (its
    // place in the list), kNone once the pairs could not grow: the table and the list are then
    // dropped, and every pair answers false from then on.
    bool testAndEnter(CNode* p, CNode* d, uint32_t& number) {
        number = kNone;
        if (!table_) return false;
        if ((count_ == capacity_ && !growPairs(2 * capacity_)) ||
            (2 * (count_ + 1) > mask_ + 1 && !growTable(2 * (mask_ + 1)))) {
            drop();
            return false;
        }
        uint32_t* slot = find(p, d);
        if (*slot != 0) {
            number = *slot - 1;
            return true;
        }
        pairs_[count_].nodes[0] = p;
        pairs_[count_].nodes[1] = d;
        number = count_++;
        *slot = count_;
        return false;
    }

    // Whether every pair met is numbered (nothing was dropped).
    bool intact() const { return table_ != nullptr; }
    // Hands the list of pairs over to the caller, who releases it.
    CrossPair* takePairs(uint32_t& count) {
        CrossPair* pairs = pairs_;
        count = count_;
        pairs_ = nullptr;
        drop();
        return pairs;
    }

private:
    uint32_t* find(const CNode* p, const CNode* d) const {
        const uint64_t h = (reinterpret_cast<uintptr_t>(p) >> 3) * 0x9e3779b97f4a7c15ull ^
                           (reinterpret_cast<uintptr_t>(d) >> 3) * 0xc2b2ae3d27d4eb4full;
        for (uint64_t i = h >> shift_;; i = (i + 1) & mask_) {
            uint32_t* slot = &table_[i];
            if (*slot == 0) return slot;
            const CrossPair& pair = pairs_[*slot - 1];
            if (pair.nodes[0] == p && pair.nodes[1] == d) return slot;
        }
    }

    bool growPairs(uint64_t capacity) {
        if (capacity > (1u << 26)) return false;
        auto* fresh = static_cast<CrossPair*>(solver_.getTempMemory(capacity * sizeof(CrossPair)));
        if (!fresh) return false;
        if (pairs_) {
            std::copy_n(pairs_, count_, fresh);
            if (pairs_ != room_) solver_.releaseTempMemory(pairs_);
        }
        pairs_ = fresh;
        capacity_ = uint32_t(capacity);
        return true;
    }

    bool growTable(uint64_t slots) {
        auto* fresh =
            slots <= (1u << 26) ? static_cast<uint32_t*>(solver_.getTempMemory(slots * sizeof(uint32_t))) : nullptr;
        if (!fresh) return false;
        std::fill_n(fresh, slots, 0u);
        if (table_) solver_.releaseTempMemory(table_);
        table_ = fresh;
        mask_ = uint32_t(slots - 1);
        shift_ = 64;
        for (uint64_t n = slots; n > 1; n >>= 1) --shift_;
        for (uint32_t k = 0; k < count_; ++k) *find(pairs_[k].nodes[0], pairs_[k].nodes[1]) = k + 1;
        return true;
    }

    void drop() {
        if (table_) solver_.releaseTempMemory(table_);
        if (pairs_ && pairs_ != room_) solver_.releaseTempMemory(pairs_);
        table_ = nullptr;
        pairs_ = nullptr;
        count_ = capacity_ = 0;
    }

    CSolver& solver_;
    CrossPair* pairs_ = nullptr;
    CrossPair* room_ = nullptr; // the caller's room, never released here
    uint32_t* table_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t mask_ = 0;
    uint32_t shift_ = 64;
};

// The linking finds each contact, its tetrahedra and their corners cold (the contact pass read
// them on other threads or long before, and in a tall pile they no longer fit the cache), and it
// reads little of each, so the misses are most of its time. They are fetched in stages ahead: the
// contact's tetrahedron pointers eight contacts ahead, the tetrahedra's flags and corner lists
// four ahead, the corners' flags and island (freeMask) and their contact-neighbour lists (the
// linking's lookups) two ahead. A static tetrahedron's corners are never free.
void fetchContactTets(const CContact* c) {
    keepFetchHints();
    __builtin_prefetch(&c->tet0);
    __builtin_prefetch(&c->tet1);
}

void fetchCornerLists(const CContact* c) {
    keepFetchHints();
    for (const CStaticTet* t : {c->tet0, c->tet1}) {
        __builtin_prefetch(&t->flags);
        __builtin_prefetch(&t->nodes[0]);
        __builtin_prefetch(&t->nodes[3]);
    }
}

void fetchLinkedCorners(const CContact* c) {
    keepFetchHints();
    for (const CStaticTet* t : {c->tet0, c->tet1}) {
        if (t->isStatic()) continue;
        for (const CStaticNode* n : t->nodes) {
            __builtin_prefetch(&n->flags);
            __builtin_prefetch(&n->island);
            __builtin_prefetch(&static_cast<const CNode*>(n)->contactNeighbours);
        }
    }
}

} // namespace

CriticalSection& solvedContactsLock() {
    static CriticalSection lock;
    return lock;
}

CriticalSection& contactNeighbourLock() {
    static CriticalSection lock;
    return lock;
}

CContactIsland::CContactIsland(CScene* owner) {
    flags = 0;
    scene = owner;
    link = nullptr; // sort key 0
    userData = 0;
}

CContactIsland::~CContactIsland() {
    for (CIsland* island : islands) island->contactIsland = nullptr;
}

void* CContactIsland::allocate() { return engineAlloc(sizeof(CContactIsland), 8, "CContactIsland"); }

void CContactIsland::operator delete(void* p) { engineFree(p); }

void CContactIsland::setupSubSteps() {
    if (!scene->IsGroupTimeScaleEnabled()) {
        subStepCount = 1;
        return;
    }
    int32_t minSkip = 0x7fffffff, minK = 0x7fffffff;
    bool due = false;
    for (CIsland* island : islands) {
        const CObject* object = island->object;
        // A member of no object, of a plain group, driven this step or whose second multiplier k2
        // is below 2 makes the contact island one sub-step.
        const TimeScaleCode code = object ? timeScaleCode(*island) : TimeScaleCode{0, 0, false, 0, false};
        if (code.group >= 0 || (object->flags & kObjectDriven) || code.k2 < 2) {
            subStepCount = 1;
            return;
        }
        if (island->skipCounter > 0 && island->skipCounter < minSkip) minSkip = island->skipCounter;
        if (!code.secondHold) flags |= CONTACT_ISLAND_COASTING;
        if (island->skipCounter == 0) due = true;
        if (code.k2 < minK) minK = code.k2;
    }
    subStepCount = due ? static_cast<int8_t>(minSkip < minK ? minSkip : minK) : 0;
}

void CContactIsland::countDownSkips() {
    for (CIsland* island : islands)
        if (island->skipCounter > 0) --island->skipCounter;
}

void CContactIsland::setResidualRatios(double value) {
    for (CIsland* island : islands) island->residualRatio = value;
}

void CContactIsland::markMembersSolved() {
    for (CIsland* island : islands) {
        island->skipCounter = static_cast<int8_t>(subStepCount - 1);
        if (flags & CONTACT_ISLAND_COASTING)
            island->setFlagsAtomic(ISLAND_COASTING);
        else
            island->clearFlagsAtomic(ISLAND_COASTING);
    }
}

void CContactIsland::selectSolverSettings() {
    const CIsland* chosen = nullptr;
    for (const CIsland* island : islands)
        if (!chosen || island->stiffnessMeasure > chosen->stiffnessMeasure) chosen = island;
    const CMaterial* m = chosen ? chosen->material : nullptr;
    // chosen: an island without a material (no tetrahedra) takes the scene's default.
    if (!m) m = static_cast<const CMaterial*>(scene->GetDefaultMaterial());
    if (!m) return;
    settings = m->solver;
}

bool CContactIsland::isFreeNode(const CStaticNode* node) const { return freeIn(this, node); }

uint8_t CContactIsland::freeMask(const CContact& contact) const {
    const CStaticTet* t0 = contact.tet0;
    const CStaticTet* t1 = contact.tet1;
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= uint32_t(freeIn(this, t0->nodes[i])) << i | uint32_t(freeIn(this, t1->nodes[i])) << (i + 4);
    return uint8_t(mask);
}

int CContactIsland::linkCandidates(const CContact& c, LinkPair out[kMaxLinkPairs]) const {
    return linkCandidates(c, freeMask(c), out);
}

int CContactIsland::linkCandidates(const CContact& c, uint8_t mask, LinkPair out[kMaxLinkPairs], uint8_t* corners) {
    CNode* nodes[2][4];
    uint8_t index[2][4];
    int count[2] = {0, 0};
    for (int i = 0; i < 4; ++i) {
        if ((mask >> i) & 1) {
            index[0][count[0]] = uint8_t(i);
            nodes[0][count[0]++] = static_cast<CNode*>(c.tet0->nodes[i]);
        }
        if ((mask >> (i + 4)) & 1) {
            index[1][count[1]] = uint8_t(i);
            nodes[1][count[1]++] = static_cast<CNode*>(c.tet1->nodes[i]);
        }
    }
    int n = 0;
    for (int side = 0; side < 2; ++side)
        for (int a = 0; a < count[side]; ++a) {
            CNode* p = nodes[side][a];
            for (int b = 0; b < count[1 - side]; ++b) {
                CNode* d = nodes[1 - side][b];
                if (d->id >= p->id) continue;
                if (p->island == d->island && p->neighbours.contains(d)) continue;
                if (corners)
                    corners[n] =
                        side == 0 ? uint8_t(4 * index[0][a] + index[1][b]) : uint8_t(4 * index[0][b] + index[1][a]);
                out[n++] = {p, d};
            }
        }
    return n;
}

void CContactIsland::computeContactMasks() {
    contactMasks.clear();
    // Refused: the fill computes each mask where it needs it.
    if (!contactMasks.reserveExact(contacts.size())) return;
    for (const CContact* c : contacts) contactMasks.pushBack(freeMask(*c));
}

bool CContactIsland::linkContactNeighbours(bool cacheCrossBlocks) {
    contactNeighbourEntries = 0;
    releaseCrossBlocks();
    CSolver& solver = *scene->solver();
    const uint32_t count = contacts.size();
    // In the coarse level's block when it has room: the corner pairs first, the list of pairs
    // after them. Otherwise from the pool, taken before the pairs, so that the system's block later
    // takes the place of the pair table in the pool instead of stretching it further.
    const uint64_t cornerBytes = cornerPairBytes(count);
    uint8_t* room = nullptr;
    uint64_t roomBytes = 0;
    if (cacheCrossBlocks && count > 0 && coarseBlock && cornerBytes <= coarseBlockBytes) {
        crossBlocks.cornerPairs = reinterpret_cast<uint16_t*>(coarseBlock);
        const uint64_t listStart = (cornerBytes + 15) & ~uint64_t(15);
        if (listStart < coarseBlockBytes) {
            room = coarseBlock + listStart;
            roomBytes = coarseBlockBytes - listStart;
        }
    } else if (cacheCrossBlocks && count > 0) {
        crossBlocks.cornerPairs = static_cast<uint16_t*>(solver.getTempMemory(cornerBytes));
    }
    LinkedPairs linked(solver, count, reinterpret_cast<CrossPair*>(room), roomBytes / sizeof(CrossPair));
    // The free masks are kept for the fill (computeContactMasks), gathered in the same pass.
    contactMasks.clear();
    const bool keepMasks = contactMasks.reserveExact(count);
    LinkPair pairs[kMaxLinkPairs];
    uint8_t corners[kMaxLinkPairs];
    for (uint32_t index = 0; index < count; ++index) {
        if (index + 8 < count) fetchContactTets(contacts[index + 8]);
        if (index + 4 < count) fetchCornerLists(contacts[index + 4]);
        if (index + 2 < count) fetchLinkedCorners(contacts[index + 2]);
        uint16_t* cornerPairs = crossBlocks.cornerPairs ? crossBlocks.cornerPairs + 16 * index : nullptr;
        if (cornerPairs) std::fill_n(cornerPairs, 16, uint16_t(0));
        const uint8_t mask = freeMask(*contacts[index]);
        if (keepMasks) contactMasks.pushBack(mask);
        const int n = linkCandidates(*contacts[index], mask, pairs, corners);
        for (int i = 0; i < n; ++i) {
            CNode* p = pairs[i].p;
            CNode* d = pairs[i].d;
            uint32_t number;
            const bool met = linked.testAndEnter(p, d, number);
            if (cornerPairs && number < 0xffffu) cornerPairs[corners[i]] = uint16_t(number + 1);
            // A pair met before in this linking is in the lists already.
            if (met || p->contactNeighbours.contains(d)) continue;
            if (!p->contactNeighbours.pushBack(d) || !d->contactNeighbours.pushBack(p)) {
                releaseContactNeighbours();
                return false;
            }
            contactNeighbourEntries += 2;
        }
    }
    // The numbers name the list's pairs only while nothing was dropped.
    if (crossBlocks.cornerPairs && linked.intact())
        crossBlocks.pairs = linked.takePairs(crossBlocks.pairCount);
    else
        releaseCrossBlocks();
    return true;
}

void CContactIsland::releaseCrossBlocks() {
    CSolver& solver = *scene->solver();
    if (crossBlocks.pairs && !inCoarseBlock(crossBlocks.pairs)) solver.releaseTempMemory(crossBlocks.pairs);
    if (crossBlocks.cornerPairs && !inCoarseBlock(crossBlocks.cornerPairs))
        solver.releaseTempMemory(crossBlocks.cornerPairs);
    crossBlocks = CrossBlockCache{};
}

uint64_t CContactIsland::coarseFactorBound() const {
    const uint32_t m = islands.size();
    uint32_t order[kCoarseMaxMembers];
    const MembersByIsland byIsland(islands, order);
    uint32_t firstCoupled[kCoarseMaxMembers];
    for (uint32_t a = 0; a < m; ++a) firstCoupled[a] = a;
    RecentMember recent[2]; // per side of the contacts
    // A free corner's island is always a member.
    const auto memberOf = [&](int side, const CStaticNode* node) {
        return uint32_t(recent[side].of(memberIsland(node), byIsland));
    };
    // The linking pairs the free corners of tet0 with those of tet1 (linkCandidates): every pair of
    // their members may couple. A member repeated by the next corner is listed once (coupling a
    // pair again changes nothing). The first pass over the contacts' corners in the Step: it
    // fetches them ahead as the linking does, and leaves them in the cache for the linking.
    const uint32_t contactCount = contacts.size();
    for (uint32_t index = 0; index < contactCount; ++index) {
        if (index + 8 < contactCount) fetchContactTets(contacts[index + 8]);
        if (index + 4 < contactCount) fetchCornerLists(contacts[index + 4]);
        if (index + 2 < contactCount) fetchLinkedCorners(contacts[index + 2]);
        const CContact* c = contacts[index];
        uint32_t members[2][4];
        int count[2] = {0, 0};
        const CStaticTet* tets[2] = {c->tet0, c->tet1};
        for (int side = 0; side < 2; ++side)
            for (const CStaticNode* node : tets[side]->nodes) {
                if (!freeIn(this, node)) continue;
                const uint32_t member = memberOf(side, node);
                if (count[side] == 0 || members[side][count[side] - 1] != member) members[side][count[side]++] = member;
            }
        for (int i = 0; i < count[0]; ++i)
            for (int j = 0; j < count[1]; ++j) {
                const uint32_t a = members[0][i], b = members[1][j];
                uint32_t& first = firstCoupled[std::max(a, b)];
                first = std::min(first, std::min(a, b));
            }
    }
    return coarseSpaceBytes(m, uint32_t(nodeTotal), coarseFactorEntries(firstCoupled, m));
}

void CContactIsland::takeCoarseBlock() {
    // A block still named here went back with its solve (or goes with the pool at the step's end).
    coarseBlock = nullptr;
    coarseBlockBytes = 0;
    coarseLevelBytes = 0;
    if (!usesCoarseSpace(islands.size()) || nodeTotal <= 0) return;
    // Room for the cross-block cache too where the coarse level needs less (small contact islands
    // of many contacts): it lies here instead of in blocks below the system's.
    coarseLevelBytes = coarseFactorBound();
    const uint64_t bytes = std::max(coarseLevelBytes, crossBlockCacheBytes(contacts.size()));
    coarseBlock = static_cast<uint8_t*>(scene->solver()->getTempMemory(bytes));
    coarseBlockBytes = coarseBlock ? bytes : 0;
}

void CContactIsland::fitCoarseBlock() {
    if (!coarseBlock) return;
    uint64_t used = coarseLevelBytes;
    if (inCoarseBlock(crossBlocks.cornerPairs)) used = std::max<uint64_t>(used, cornerPairBytes(contacts.size()));
    if (inCoarseBlock(crossBlocks.pairs)) {
        const auto* end = reinterpret_cast<const uint8_t*>(crossBlocks.pairs + crossBlocks.pairCount);
        used = std::max<uint64_t>(used, uint64_t(end - coarseBlock));
    }
    used = (used + 15) & ~uint64_t(15);
    if (used >= coarseBlockBytes) return;
    scene->solver()->shrinkTempMemory(coarseBlock, used);
    coarseBlockBytes = used;
}

uint64_t CContactIsland::coarseStorageBytes() const {
    return coarseBlock ? coarseBlockBytes : coarseSpaceBytes(islands.size(), uint32_t(nodeTotal));
}

void CContactIsland::releaseCoarseBlock() {
    if (coarseBlock) scene->solver()->releaseTempMemory(coarseBlock);
    coarseBlock = nullptr;
    coarseBlockBytes = 0;
}

void CContactIsland::releaseContactNeighbours() {
    for (CContact* c : contacts)
        for (CStaticTet* t : {c->tet0, c->tet1})
            for (CStaticNode* n : t->nodes)
                if (isFreeNode(n)) static_cast<CNode*>(n)->contactNeighbours.release();
    contactNeighbourEntries = 0;
    releaseCrossBlocks();
}

namespace {

// The resting loads' limits and shares (kRestingScaleLimit, kPressedLimit, kWedgedSupports, ...) are
// in contactThresholds.h. A body's loads are explicit, sized every solve from its contacts' overlap
// volumes, so they shift between its contacts as those volumes jitter: beyond kPressedLimit the
// weight goes down through the dampers and the creep loads.

// The most overlap volume through which a body lying on a free one presses onto it, from that one's
// supports (`supports`: the volume of the contacts it lies on that carry a load) and the volume of all
// the contacts it touches (`touching`): no limit from a tenth of `touching` on, and below it a reach
// that falls smoothly to the supports' own volume, supports / (1 - supports / (touching / 10)). A
// body's loads are shared out by volume whatever the body under a contact can pass on; one held mostly
// by its walls passes on little, and the upper body's loads shift onto its other supports. No limit
// for a body lying on nothing, nor for one hanging on corners that do not move (they hold it).
double wedgedReach(double supports, double touching) {
    const double limit = kWedgedSupports * touching;
    return supports > 0 && supports < limit ? supports / (1.0 - supports / limit) : DBL_MAX;
}

// The share of its resting load that a contact between two free bodies carries, by |g . n| / |g|
// (`tilt`): 1 within 45 degrees of upright, 0 beyond 50, linear in between. Cracks run along the
// cells' 45 degree faces, and a piece lying on one jitters to either side of 45 degrees: with a sharp
// edge there its loads came and went from Step to Step. Chosen: 5 degrees, so that a jitter of a
// degree changes a load by a fifth at most, while steeper sides (a pit's, 59 degrees and more) stay
// walls. A wall (leanOnWalls) takes the rest, 1 - supportShare, so support passes to wall by degrees.
double supportShare(double tilt) {
    const double share = (tilt - kFreeSupportNone) / (kFreeSupportFull - kFreeSupportNone);
    return share >= 1 ? 1.0 : share > 0 ? share : 0.0;
}

// Steep supports beside a body (walls) push back where its resting loads, lying along slanted
// supports' normals, would also push it sideways; the loads are then sized together with the walls'
// to carry `weight` (force units) along gravity. Sets `scale`, `lambda` and `wallLoads` and returns
// true when walls take part; not where they would push the body down by over half its support.
// `touch` starts the body's contact sides, `sum` and `up` are its loads at scale 1 and their part
// against gravity, `perShare` its weight per volume of the contacts it lies on.
bool leanOnWalls(CContact* const* contacts, double* wallLoads, int32_t touch, const int32_t* touches, const Vec3& sum,
                 double up, double weight, double perShare, const Vec3& down, double& lambda, double& scale) {
    const Vec3 side = sum + down * up;
    const double sideLength = std::sqrt(dot(side, side));
    if (!(sideLength > 0) || !(up > 0)) return false;
    const Vec3 against(-side.x / sideLength, -side.y / sideLength, -side.z / sideLength);
    // p . against and p . down of the push p on the body's side, for a wall, and the wall's share
    // of the contact (1 - supportShare); 0 otherwise.
    auto wall = [&](int32_t t, double& across, double& along) {
        const CContact* c = contacts[t / 2];
        const double s = (t & 1) ? -1.0 : 1.0; // tet0 is pushed along the normal, tet1 against it
        const Vec3& n = c->normal;
        across = s * dot(n, against);
        along = s * dot(n, down);
        return across >= kWallAlignment ? 1.0 - supportShare(std::fabs(along)) : 0.0;
    };
    // Sums of V (p . against)^2, of V (p . against)(p . up) and of V (p . against), V the overlap
    // volume times the wall's share.
    double square = 0, lift = 0, reach = 0;
    for (int32_t t = touch; t >= 0; t = touches[t]) {
        double across, along;
        const double share = wall(t, across, along);
        if (!(share > 0)) continue;
        const double v = share * contacts[t / 2]->overlapVolume;
        square += v * across * across;
        lift -= v * across * along;
        reach += v * across;
    }
    if (!(square > 0)) return false;
    // The joint solution: the loads at `joint` (of the loads at scale 1) and the walls' loads
    // mu V (p . against) with mu = joint x sideLength / square, which cancel the other loads'
    // sideways push; along gravity all of them hold joint x (up + sideLength x lift / square), the
    // weight. A wall pushes at most as hard per volume as the body's supports do on the whole
    // (perShare), so a wall only just touched takes a share f as small as its overlap and the loads
    // change smoothly as it comes and goes. The loads blend f of the joint solution with 1 - f of the
    // loads alone, so friction holds the rest on every face (sized with the walls' share of the push
    // instead, the remainder pushed the body into the wall harder than down its supports).
    const double full = up + sideLength * lift / square;
    if (!(full >= kWallLeastLift * up)) return false;
    const double f = std::min(1.0, perShare * reach / (weight / full * sideLength));
    const double limit = kRestingScaleLimit * perShare;
    const double joint = std::min(weight / full, limit);
    scale = std::min((1 - f) * scale + f * joint, limit);
    lambda = scale / perShare;
    const double mu = f * joint * sideLength / square;
    for (int32_t t = touch; t >= 0; t = touches[t]) {
        double across, along;
        const double share = wall(t, across, along);
        if (share > 0) wallLoads[t / 2] += mu * share * contacts[t / 2]->overlapVolume * across;
    }
    return true;
}

// Two slopes whose line of meeting is inclined span only the directions across that line (short of
// kSpanReach): there the loads balance the weight's part across it, each factor held within its
// bounds (falling back to the single factor swapped the loads whenever the smaller contact's volume
// swung across the limit), and friction holds the part along the line, as it holds a body on one slope.

// Per-contact factors mu_c >= 0 for the loads w_c N_c of a body whose supports are not one plane
// (N_c: the unit direction the load pushes the body, w_c = V_c |g . n_c| / |g|), so that their
// sum is `target` along `up` in the directions the supports span: mu_c = N_c . b with M b =
// target up, M = sum w_c N_c N_c^T inverted on its spread directions (the forces of least size
// that balance). False, leaving the body's one factor for all its loads, when the supports lie
// in one plane (there a single factor already gives the load along the plane's normal, and
// friction holds the rest) or, where the supports span a direction within 5 degrees of `up`, when a
// factor would be negative or above `limit`. Where they span only two directions away from `up`
// (kSpanReach: slopes meeting askew) each factor is held within [0, limit]: a contact off both
// slopes (a sliver at an edge) takes no load, instead of turning the whole body's loads over to
// the single factor.
bool balancedLoads(const double* w, const Vec3* N, uint32_t count, const Vec3& up, double target, double limit,
                   double* mu) {
    double a[6] = {0, 0, 0, 0, 0, 0}; // xx, xy, xz, yy, yz, zz
    for (uint32_t c = 0; c < count; ++c) {
        a[0] += w[c] * N[c].x * N[c].x;
        a[1] += w[c] * N[c].x * N[c].y;
        a[2] += w[c] * N[c].x * N[c].z;
        a[3] += w[c] * N[c].y * N[c].y;
        a[4] += w[c] * N[c].y * N[c].z;
        a[5] += w[c] * N[c].z * N[c].z;
    }
    double e[12];
    eigenSym3Core(a[0], a[1], a[2], a[3], a[4], a[5], e);
    const double largest = std::max({e[0], e[1], e[2]});
    if (!(largest > 0)) return false;
    Vec3 b(0, 0, 0);
    int32_t spread = 0;
    double reach = 0; // of up, squared, within the directions the supports span
    for (int k = 0; k < 3; ++k) {
        if (!(e[k] > kSpreadRatio * largest)) continue;
        ++spread;
        const Vec3 u(e[3 + 3 * k], e[4 + 3 * k], e[5 + 3 * k]);
        const double along = dot(u, up);
        reach += along * along;
        const double s = target * along / e[k];
        b = b + u * s;
    }
    if (spread < 2) return false;
    const bool askew = !(reach >= kSpanReach);
    for (uint32_t c = 0; c < count; ++c) {
        mu[c] = dot(N[c], b);
        if (askew) mu[c] = std::clamp(mu[c], 0.0, limit);
        if (!(mu[c] >= 0 && mu[c] <= limit)) return false;
    }
    return true;
}

// The footing's thresholds (kFootingSpread, kFootingPeak, kFootingSpeed, ...) and the landing lift's
// (kSkinRest, kSkinTime, kSkinSpeed, kSkinLeast, kSkinPressed) are in contactThresholds.h; their
// records in docs/offsetTowers.md and docs/contactSkin.md. A stack's bodies move with the settling
// of those above them and need the footing through it (kFootingSpeed). The footing's moment to
// balance is that of what a body carries, set off its middle (kFootingCarried).

// The footing's exponential field (footingFactors): factors f_c = 1 + share (F_c - 1) with F_c
// proportional to exp(b . d_c) (d_c the contacts' offsets along the `spread` axes), the loads' sum
// unchanged and their resultant at `off`. False, leaving f as it is, where Newton's method does not
// reach `off` (at or beyond the supports' edge). Sums in the contacts' order.
template <class Across>
bool exponentialFooting(const double* w, const Vec3* p, uint32_t count, Across across, const Vec3* axes, int32_t spread,
                        const Vec3& off, double total, double share, double* f) {
    auto coords = [&](uint32_t c, double& x, double& y) {
        const Vec3 d = across(p[c]);
        x = dot(d, axes[0]);
        y = spread > 1 ? dot(d, axes[1]) : 0.0;
    };
    const double ox = dot(off, axes[0]), oy = spread > 1 ? dot(off, axes[1]) : 0.0;
    // log sum w_c exp(b . d_c) - b . off, shifted by the largest exponent; its gradient g and Hessian h.
    auto objective = [&](double bx, double by, double* g, double* h) {
        double top = -DBL_MAX;
        for (uint32_t c = 0; c < count; ++c) {
            double x, y;
            coords(c, x, y);
            top = std::max(top, bx * x + by * y);
        }
        double z = 0, mx = 0, my = 0, sxx = 0, sxy = 0, syy = 0;
        for (uint32_t c = 0; c < count; ++c) {
            double x, y;
            coords(c, x, y);
            const double q = w[c] * std::exp(bx * x + by * y - top);
            z += q;
            mx += q * x;
            my += q * y;
            sxx += q * x * x;
            sxy += q * x * y;
            syy += q * y * y;
        }
        mx /= z;
        my /= z;
        if (g) {
            g[0] = mx - ox;
            g[1] = my - oy;
        }
        if (h) {
            h[0] = sxx / z - mx * mx;
            h[1] = sxy / z - mx * my;
            h[2] = syy / z - my * my;
        }
        return std::log(z) + top - bx * ox - by * oy;
    };
    double bx = 0, by = 0;
    double value = objective(bx, by, nullptr, nullptr);
    bool reached = false;
    for (int32_t it = 0; it < kFootingIterations; ++it) {
        double g[2], h[3];
        objective(bx, by, g, h);
        if (g[0] * g[0] + g[1] * g[1] < kFootingReach * kFootingReach) {
            reached = true;
            break;
        }
        double dx, dy;
        if (spread > 1) {
            const double det = h[0] * h[2] - h[1] * h[1];
            if (!(det > 0)) break;
            dx = -(h[2] * g[0] - h[1] * g[1]) / det;
            dy = -(-h[1] * g[0] + h[0] * g[1]) / det;
        } else {
            if (!(h[0] > 0)) break;
            dx = -g[0] / h[0];
            dy = 0;
        }
        double step = 1;
        bool moved = false;
        for (int32_t k = 0; k < kFootingHalvings; ++k, step *= 0.5) {
            const double next = objective(bx + step * dx, by + step * dy, nullptr, nullptr);
            if (next < value) {
                bx += step * dx;
                by += step * dy;
                value = next;
                moved = true;
                break;
            }
        }
        if (!moved) break;
    }
    if (!reached) return false;
    double hi = -DBL_MAX, lo = DBL_MAX;
    for (uint32_t c = 0; c < count; ++c) {
        double x, y;
        coords(c, x, y);
        hi = std::max(hi, bx * x + by * y);
        lo = std::min(lo, bx * x + by * y);
    }
    if (!(hi - lo <= kFootingSpan)) return false;
    double z = 0;
    for (uint32_t c = 0; c < count; ++c) {
        double x, y;
        coords(c, x, y);
        f[c] = std::exp(bx * x + by * y - hi);
        z += w[c] * f[c];
    }
    for (uint32_t c = 0; c < count; ++c) f[c] = 1 + share * (f[c] * total / z - 1);
    return true;
}

// The footing of a body lying on one plane: per-contact factors f_c >= 0 of the loads w_c (their
// size at a common factor, at the contacts' points p_c) such that the loads' sum stays the same
// and their moment about `centre` (where the weight the body stands for acts) vanishes. Shared by
// overlap volume alone, the loads lie where the body has sunk in, not under its weight, and a body
// lying a little tilted kept a moment that turned it until the overlaps put the load under its
// centre. Where the centre lies strictly inside the supports the factors follow an exponential
// pressure field (exponentialFooting): every load stays pressed and the resultant reaches the
// centre even beyond the supports' middle third. Elsewhere (the centre at or beyond the supports'
// edge) they follow a linear field, 1 + b . (p_c - mean), of which only as much is taken as keeps
// every load at or above none, so a body whose centre is beyond its supports tips as before.
// `share` (0 to 1) is the most of the fit taken. `depth` (the overlaps' thickness) gives the footing
// a stiffness against a tilt: the centre moves by `tilt` times the thickness's slope across the
// supports, so a lean pushes back on the side that sank; the loads' moment alone holds no tilt, and
// a stack resting on its creep loads leaned by degrees. Only for a slow body on level supports
// (RestingLoadPass::sizeLoads); taken more widely, the bodies of the demo's pile slept later.
void footingFactors(const double* w, const Vec3* p, const double* depth, uint32_t count, const Vec3& centre,
                    const Vec3& down, double share, double tilt, double* f) {
    for (uint32_t c = 0; c < count; ++c) f[c] = 1.0;
    double total = 0;
    Vec3 mean(0, 0, 0);
    for (uint32_t c = 0; c < count; ++c) {
        total += w[c];
        mean = mean + p[c] * w[c];
    }
    if (!(total > 0)) return;
    mean = mean / total;
    // Offsets across gravity: d = (I - down down^T)(p - mean).
    auto across = [&](const Vec3& v) {
        const Vec3 d = v - mean;
        const double a = dot(d, down);
        return d - down * a;
    };
    double s[6] = {0, 0, 0, 0, 0, 0}; // xx, xy, xz, yy, yz, zz of sum w d d^T
    for (uint32_t c = 0; c < count; ++c) {
        const Vec3 d = across(p[c]);
        s[0] += w[c] * d.x * d.x;
        s[1] += w[c] * d.x * d.y;
        s[2] += w[c] * d.x * d.z;
        s[3] += w[c] * d.y * d.y;
        s[4] += w[c] * d.y * d.z;
        s[5] += w[c] * d.z * d.z;
    }
    double e[12];
    eigenSym3Core(s[0], s[1], s[2], s[3], s[4], s[5], e);
    const double largest = std::max({e[0], e[1], e[2]});
    if (!(largest > 0)) return;
    Vec3 off = across(centre);
    if (tilt != 0) {
        // The thickness's slope across the supports (weighted least squares), moving the centre.
        double mid = 0;
        for (uint32_t c = 0; c < count; ++c) mid += w[c] * depth[c];
        mid /= total;
        Vec3 slope(0, 0, 0);
        for (int k = 0; k < 3; ++k) {
            if (!(e[k] > kFootingSpread * largest)) continue;
            const Vec3 u(e[3 + 3 * k], e[4 + 3 * k], e[5 + 3 * k]);
            double sum = 0;
            for (uint32_t c = 0; c < count; ++c) sum += w[c] * (depth[c] - mid) * dot(across(p[c]), u);
            slope = slope + u * (sum / e[k]);
        }
        off = off + slope * tilt;
    }
    // b = total x S^+ (centre - mean) across gravity, over the directions the supports spread along.
    Vec3 axes[2];
    int32_t spread = 0;
    Vec3 b(0, 0, 0);
    for (int k = 0; k < 3; ++k) {
        if (!(e[k] > kFootingSpread * largest)) continue;
        const Vec3 u(e[3 + 3 * k], e[4 + 3 * k], e[5 + 3 * k]);
        const double t = total * dot(u, off) / e[k];
        b = b + u * t;
        if (spread < 2) axes[spread++] = u;
    }
    double pull = 0, push = 0; // the most the field takes off a load and adds to one, as shares of it
    for (uint32_t c = 0; c < count; ++c) {
        const Vec3 d = across(p[c]);
        f[c] = dot(d, b);
        pull = std::max(pull, -f[c]);
        push = std::max(push, f[c]);
    }
    if (spread > 0 && exponentialFooting(w, p, count, across, axes, spread, off, total, share, f)) return;
    const double taken = std::min({share, pull > 0 ? 1 / pull : 1.0, push > 0 ? (kFootingPeak - 1) / push : 1.0});
    for (uint32_t c = 0; c < count; ++c) f[c] = 1 + taken * f[c];
}

// What a contact's creep load (takeUpCreep) pushes along gravity, force units: its damper's 981 M V /
// Vsum times the approach it holds, times |g . n|.
double creepForce(const CContact& c, const ContactTotals& totals, const Vec3& down) {
    if (!(c.creepApproach != 0) || !(totals.contactVolume > 0)) return 0.0;
    const double g = std::fabs(dot(c.normal, down));
    return kNormalScale * totals.totalMass * c.overlapVolume / totals.contactVolume * c.creepApproach * g;
}

// The centre of mass of an island's tetrahedra, and the squared speed of their fastest corner.
Vec3 centreOfMass(const CIsland& island, double& fastest2) {
    double mass = 0;
    Vec3 sum(0, 0, 0);
    fastest2 = 0;
    for (const CStaticTet* t : island.tets) {
        if (t->isStatic()) continue;
        const double m = static_cast<const CTet*>(t)->mass * 0.25;
        for (const CStaticNode* n : t->nodes) {
            sum = sum + n->position * m;
            const Vec3& v = n->velocity;
            fastest2 = std::max(fastest2, dot(v, v));
        }
        mass += 4 * m;
    }
    return mass > 0 ? sum / mass : Vec3(0, 0, 0);
}

} // namespace

ContactTotals CContactIsland::computeTotals() const {
    double mass = 0;
    for (const CIsland* island : islands) mass += island->mass;
    ContactTotals totals = contactTotals(mass, contacts.begin(), static_cast<int32_t>(contacts.size()));
    totals.memberCount = static_cast<int32_t>(islands.size());
    // The stiffness 981 M H is shared out by volume among the contacts that hold up a body, those with
    // a wholly free side; one with none (a tetrahedron hanging on corners that do not move, against a
    // resting or fixed body) carries no load and keeps its share of every contact's volume
    // (computeContactCoefficients). Counted in the sum, its overlap thinned out the stiffness of all
    // the others, and with it their creep loads.
    double held = 0;
    for (uint32_t i = 0; i < contacts.size(); ++i)
        if (!(contacts[i]->flags & CONTACT_GLUED) && movableSides(contactMask(i)) != 0)
            held += contacts[i]->overlapVolume;
    if (held > 0) {
        totals.contactVolume = held;
        totals.inverseContactVolume = 1.0 / held;
    }
    return totals;
}

namespace {

// A body of the contact island as the resting loads see it: one member island.
struct RestingBody {
    double load;   // weight it stands for, force units
    double share;  // volume of the contacts it lies on (or presses onto an immovable side)
    double loaded; // volume of those that carry a load, or press it onto an immovable side
    double up;     // -g component of its loads at lambda 1
    Vec3 sum;      // its loads at lambda 1
    int32_t above; // contacts through which a body not yet visited lies on it
    int32_t first; // its first contact, -1 none
    int32_t touch; // its first touch (2 x contact + side of the contact it is on), -1 none
    bool visited;
    double touching; // volume of all contacts its tetrahedra touch, movable or hanging on still corners
    bool onFree;     // it lies on a free body through some contact
    double carrying; // volume of the contacts through which free bodies lie on it
    double steep;    // the part of `carrying` through contacts beyond kSquareSupports
    double pressed;  // what those bodies press onto it along gravity, force units
    Vec3 pressedAt;  // the sum of those presses times their contacts' points
    double creep;    // what their creep loads push it down with (creepForce), force units
    Vec3 creepAt;    // the sum of those pushes times their contacts' points
    // Fastest landing lift it may take (units/s): its own (skinPush), DBL_MAX where it lies on
    // free bodies alone (`withSupports`), 0 none; then the least of everything lying on it, up
    // the pile (liftTogether).
    double liftCap;
    bool withSupports; // lies on no side that never moves: lifted with its supports, if at all
    double beside;     // volume of the upright contacts (within kSinCellTiltBand) it touches free bodies through
};

// A contact as the resting loads see it: which body it holds up, and on what.
struct RestingHold {
    int32_t upper, lower; // member indices; lower -1 for an immovable side
    int32_t next;         // the upper body's next contact
    double volume;
    double side;    // +1: the load pushes the upper body along the normal, -1: against it
    double carries; // the share of its resting load it carries (supportShare), 0 none
};

// How one body's loads came out (RestingLoadPass::sizeLoads).
struct BodyLoads {
    double lambda;   // the supports' spread (SupportPlane::spread); 0 when the loads carry nothing
    double scale;    // the factor of the body's loads, per contact volume
    double slopeTan; // tan of the tilt of the loads' sum off gravity (kTiltedSupport and beyond: a slope)
    bool balanced;   // the scratch factors hold a factor per loaded contact (balancedLoads)
    bool footed;     // the scratch factors hold the footing's (footingFactors)
};

// The steps of CContactIsland::computeRestingScales over one contact island, in the order it calls
// them: findTouching, collectHolds, limitWedgedReach, visitTopDown. The working lists are cut from
// one block of the solver's temporary memory that the caller holds (blockBytes): as heap arrays
// they were eight blocks taken and freed per solve on whichever thread solved, about 100 bytes a
// contact, whose freed space each thread's heap kept for itself. Each list's room is its most
// entries (a body enters `ready` once; a body's loaded contacts are at most all).
class RestingLoadPass {
public:
    static uint64_t blockBytes(uint32_t members, uint32_t count) {
        return scratchBytes<RestingBody>(members) + 2 * scratchBytes<uint32_t>(members) +
               scratchBytes<RestingHold>(count) + scratchBytes<int32_t>(2 * uint64_t(count)) +
               3 * scratchBytes<double>(count) + 2 * scratchBytes<Vec3>(count) + scratchBytes<double>(members);
    }

    RestingLoadPass(CContactIsland& k, const ContactEnvironment& env, const ContactTotals& totals, uint8_t* block)
        : k_(k), env_(env), totals_(totals), count_(k.contacts.size()), members_(k.islands.size()),
          down_(env.gravity.x / env.gravityLength, env.gravity.y / env.gravityLength,
                env.gravity.z / env.gravityLength),
          toContact_(totals.contactVolume / (totals.totalMass * env.gravityLength)), cursor_(block),
          bodies_(cutScratch<RestingBody>(cursor_, members_)),
          byIsland_(k.islands, cutScratch<uint32_t>(cursor_, members_)),
          holds_(cutScratch<RestingHold>(cursor_, count_)),
          touches_(cutScratch<int32_t>(cursor_, 2 * uint64_t(count_))), ready_{cutScratch<uint32_t>(cursor_, members_)},
          loadWeights_{cutScratch<double>(cursor_, count_)}, loadDirections_{cutScratch<Vec3>(cursor_, count_)},
          loadPoints_(cutScratch<Vec3>(cursor_, count_)), loadDepths_(cutScratch<double>(cursor_, count_)),
          factors_(cutScratch<double>(cursor_, count_)), reach_(cutScratch<double>(cursor_, members_)) {
        for (uint32_t m = 0; m < members_; ++m) {
            bodies_[m] = RestingBody{};
            bodies_[m].load = k.islands[m]->mass * env.gravityLength;
            bodies_[m].first = bodies_[m].touch = -1;
        }
    }

    void findTouching();
    void collectHolds();
    void limitWedgedReach();
    void visitTopDown();
    void liftTogether();

private:
    bool flickers(const CContact* c, const int32_t* sides) const;
    void addHold(RestingBody& b, const RestingHold& h, const Vec3& n) const;
    bool settleHold(uint32_t i, const int32_t* touched, uint8_t mask);
    void gatherLoads(const RestingBody& b);
    BodyLoads sizeLoads(uint32_t next, bool hangs);
    void shapeFooting(uint32_t next, bool walls);
    Vec3 skinPush(RestingBody& b, const Vec3& along) const;
    void passLoadsOn(uint32_t next, const BodyLoads& loads);
    template <class Relax>
    void relaxOverLoadedHolds(Relax relax);

    CContactIsland& k_;
    const ContactEnvironment env_;
    const ContactTotals& totals_;
    const uint32_t count_;   // contacts
    const uint32_t members_; // member islands, one body each
    const Vec3 down_;        // unit gravity
    // kn = 981 M H V / Vsum: a load of scale x V |g . n| / |g| (force units) is lambda_c x |g . n| /
    // 981 x kn with lambda_c = scale x Vsum / (M |g|).
    const double toContact_;
    uint8_t* cursor_; // the scratch block, past the lists cut so far
    RestingBody* const bodies_;
    const MembersByIsland byIsland_;
    RestingHold* const holds_;
    // Per contact side: first the member whose movable side it is (-1 none; glued contacts none),
    // then, once the contact is linked, the body's next touch (-1 none).
    int32_t* const touches_;
    // Bodies nothing unvisited lies on, in the order they became so; when none is left but some
    // body is unvisited (bodies lying on each other), the first unvisited in member order.
    CContactIsland::TempList<uint32_t> ready_;
    // One body's loaded contacts for balancedLoads and footingFactors: load weights, directions,
    // points, overlap thicknesses and factors.
    CContactIsland::TempList<double> loadWeights_;
    CContactIsland::TempList<Vec3> loadDirections_;
    Vec3* const loadPoints_;
    double* const loadDepths_;
    double* const factors_;
    // Per body: the most volume through which a body lying on it presses onto it (wedgedReach).
    double* const reach_;
};

// The volume of all contacts each body's tetrahedra touch, against which a flickering contact is
// a sliver or not, and over which a body hanging on corners that do not move shares its weight
// out. The tetrahedra hanging on those corners count as well: their contacts carry no load, but
// they touch what the body leans on (counted without them, a sliver took a block's whole weight).
void RestingLoadPass::findTouching() {
    RecentMember recent[2]; // per side of the contacts
    for (uint32_t i = 0; i < count_; ++i) {
        const CContact* c = k_.contacts[i];
        const uint8_t mask = movableSides(k_.contactMask(i));
        int32_t* const sides = touches_ + 2 * i;
        const bool glued = (c->flags & CONTACT_GLUED) != 0;
        const int32_t owners[2] = {glued ? -1 : recent[0].of(c->tet0->island, byIsland_),
                                   glued ? -1 : recent[1].of(c->tet1->island, byIsland_)};
        sides[0] = (mask & 0x0f) ? owners[0] : -1;
        sides[1] = (mask & 0xf0) ? owners[1] : -1;
        for (int s = 0; s < 2; ++s) {
            const bool movable = sides[s] >= 0 && sides[s] != sides[1 - s];
            const bool hanging = sides[s] < 0 && owners[s] >= 0 && owners[s] != owners[1 - s];
            if (movable || hanging) bodies_[uint32_t(owners[s])].touching += c->overlapVolume;
        }
    }
}

// A sliver that flickers (re-made right after letting go for the second time in a row: it
// touches and lets go every other Step) neither carries a load nor enters the balance of the
// body's loads, which it moved every other Step. A contact simply made or re-made once (a body
// landing, an edge it rocks onto) counts at once, and so does a flickering contact that is no
// sliver: both carry real weight.
bool RestingLoadPass::flickers(const CContact* c, const int32_t* sides) const {
    if (!(c->flags & CONTACT_LET_GO) || !(c->flags & CONTACT_FLICKERS) || (c->flags & CONTACT_PERSISTENT)) return false;
    for (int s = 0; s < 2; ++s)
        if (sides[s] >= 0 && !(c->overlapVolume < kFlickeringSliver * bodies_[uint32_t(sides[s])].touching))
            return false;
    return true;
}

// Counts a hold of body b (normal n) into the volumes it lies on and its loads at lambda 1.
void RestingLoadPass::addHold(RestingBody& b, const RestingHold& h, const Vec3& n) const {
    const Vec3& down = down_;
    b.share += h.volume;
    b.loaded += h.lower < 0 ? h.volume : h.carries * h.volume;
    if (!(h.carries > 0)) return;
    const double g = dot(down, n);
    const double w = h.carries * h.volume * std::fabs(g) * h.side; // the load along n at lambda 1
    const Vec3 load = n * w;
    b.sum = b.sum + load;
    b.up -= dot(load, down);
}

// Links every contact into the touch lists of the bodies on its sides and, where it holds a body
// up, into that body's holds.
void RestingLoadPass::collectHolds() {
    for (uint32_t i = 0; i < count_; ++i) {
        RestingHold& h = holds_[i];
        h.upper = h.lower = -1;
        h.carries = 0;
        const CContact* c = k_.contacts[i];
        const uint8_t mask = movableSides(k_.contactMask(i));
        const int32_t touched[2] = {touches_[2 * i], touches_[2 * i + 1]};
        if ((c->flags & CONTACT_GLUED) || mask == 0 || flickers(c, touched)) continue;
        // Every body touches the contacts whose side it is on (a body touching itself none).
        for (int s = 0; s < 2; ++s) {
            touches_[2 * i + uint32_t(s)] = -1;
            if (touched[s] < 0 || touched[s] == touched[1 - s]) continue;
            RestingBody& b = bodies_[uint32_t(touched[s])];
            touches_[2 * i + uint32_t(s)] = b.touch;
            b.touch = int32_t(2 * i) + s;
        }
        if (!settleHold(i, touched, mask)) {
            if (mask == 0xff && touched[0] >= 0 && touched[1] >= 0 && touched[0] != touched[1])
                for (int s = 0; s < 2; ++s) bodies_[uint32_t(touched[s])].beside += c->overlapVolume;
            continue;
        }
        RestingBody& b = bodies_[uint32_t(h.upper)];
        h.next = b.first;
        b.first = int32_t(i);
        if (h.lower >= 0) {
            RestingBody& lower = bodies_[uint32_t(h.lower)];
            ++lower.above;
            lower.carrying += c->overlapVolume;
            const double g = dot(down_, c->normal);
            if (g * g < kSquareSupports) lower.steep += c->overlapVolume;
            b.onFree = true;
        }
        addHold(b, h, c->normal);
    }
}

// Sets which body contact i holds up (`touched`: the members on its sides, `mask` its movable
// sides), on what, and the share of its load it carries; false when it holds no body up.
bool RestingLoadPass::settleHold(uint32_t i, const int32_t* touched, uint8_t mask) {
    RestingHold& h = holds_[i];
    const CContact* c = k_.contacts[i];
    const Vec3& down = down_;
    const Vec3& n = c->normal;
    const double g = dot(down, n);
    // The load pushes tet0 along the normal and tet1 against it.
    double side; // +1: tet0's body is held up, -1: tet1's
    if (mask == 0xff) {
        const int32_t m0 = touched[0], m1 = touched[1];
        if (m0 < 0 || m1 < 0 || m0 == m1 || !(std::fabs(g) >= kSinCellTiltBand)) return false;
        side = g < 0 ? 1.0 : -1.0;
        h.upper = side > 0 ? m0 : m1;
        h.lower = side > 0 ? m1 : m0;
        h.carries = supportShare(std::fabs(g));
    } else {
        side = (mask & 0x0f) ? 1.0 : -1.0;
        h.upper = touched[side > 0 ? 0 : 1];
        if (h.upper < 0) return false;
        h.carries = side * g < 0 ? 1.0 : 0.0; // otherwise it presses the body onto the immovable side
        // Such a contact counts among the volumes the body lies on at any tilt, and so does one
        // that presses it down (carrying nothing): the loads are sized over those volumes, so it
        // changes them only through the factor's limit (kRestingScaleLimit).
    }
    h.volume = c->overlapVolume;
    h.side = side;
    return true;
}

// What a body lying on a free body can press onto it is what that body's own supports pass on
// (wedgedReach): a contact onto a body held mostly by its walls counts with no more volume than
// that reach, and the upper body's loads are sized over the volumes so counted.
void RestingLoadPass::limitWedgedReach() {
    for (uint32_t m = 0; m < members_; ++m) {
        const RestingBody& b = bodies_[m];
        const bool hangs = (k_.islands[m]->flags & (ISLAND_TOUCHES_RESTING | ISLAND_HAS_FIXED_NODE)) != 0;
        reach_[m] = hangs ? DBL_MAX : wedgedReach(b.loaded, b.touching);
    }
    for (uint32_t m = 0; m < members_; ++m) {
        RestingBody& b = bodies_[m];
        bool cut = false;
        for (int32_t i = b.first; i >= 0; i = holds_[uint32_t(i)].next) {
            RestingHold& h = holds_[uint32_t(i)];
            if (h.lower >= 0 && h.volume > reach_[uint32_t(h.lower)]) {
                h.volume = reach_[uint32_t(h.lower)];
                cut = true;
            }
        }
        if (!cut) continue;
        b.share = b.loaded = b.up = 0;
        b.sum = Vec3(0, 0, 0);
        for (int32_t i = b.first; i >= 0; i = holds_[uint32_t(i)].next)
            addHold(b, holds_[uint32_t(i)], k_.contacts[uint32_t(i)]->normal);
    }
}

// Visits the bodies from the top of each pile down (a body once nothing unvisited lies on it;
// among bodies lying on each other the first in member order, the load it would receive back
// from them dropped), sizing each one's loads and passing what it presses on to the bodies below.
void RestingLoadPass::visitTopDown() {
    for (uint32_t m = 0; m < members_; ++m)
        if (bodies_[m].above == 0) ready_.pushBack(m);
    uint32_t taken = 0, firstUnvisited = 0;
    for (uint32_t visitedCount = 0; visitedCount < members_; ++visitedCount) {
        while (taken < ready_.size() && bodies_[ready_[taken]].visited) ++taken;
        while (bodies_[firstUnvisited].visited) ++firstUnvisited;
        const uint32_t next = taken < ready_.size() ? ready_[taken++] : firstUnvisited;
        RestingBody& b = bodies_[next];
        b.visited = true;
        if (b.up < kSquareSupports * b.loaded)
            b.load = std::min(b.load, kPressedLimit * k_.islands[next]->mass * env_.gravityLength);
        // A body hanging on corners that do not move (a resting part of its own object, or fixed
        // nodes) is held by them as well: the contacts it lies on carry only their share, by volume,
        // of all the contacts it touches. Counted as its only supports, a sliver it came to lie on
        // took its whole weight and what lay on it.
        const bool hangs =
            (k_.islands[next]->flags & (ISLAND_TOUCHES_RESTING | ISLAND_HAS_FIXED_NODE)) && b.touching > b.share;
        if (hangs) b.load *= b.share / b.touching;
        if (!(b.share > 0)) continue;
        passLoadsOn(next, sizeLoads(next, hangs));
    }
}

// Lists body b's loaded contacts (weights, directions, points and thicknesses) for balancedLoads and
// footingFactors.
void RestingLoadPass::gatherLoads(const RestingBody& b) {
    const Vec3& down = down_;
    loadWeights_.clear();
    loadDirections_.clear();
    for (int32_t i = b.first; i >= 0; i = holds_[uint32_t(i)].next) {
        const RestingHold& h = holds_[uint32_t(i)];
        if (!(h.carries > 0)) continue;
        const Vec3& n = k_.contacts[uint32_t(i)]->normal;
        loadWeights_.pushBack(h.carries * h.volume * std::fabs(dot(down, n)));
        loadPoints_[loadDirections_.size()] = k_.contacts[uint32_t(i)]->point;
        loadDepths_[loadDirections_.size()] = k_.contacts[uint32_t(i)]->thickness;
        loadDirections_.pushBack(n * h.side);
    }
}

// Sizes the loads of body `next` (which lies on some volume): one factor by least squares along
// gravity, or a factor each (balancedLoads), or with wall loads (leanOnWalls), or shaped by the
// footing (footingFactors); sets the body's support plane.
BodyLoads RestingLoadPass::sizeLoads(uint32_t next, bool hangs) {
    const Vec3& down = down_;
    RestingBody& b = bodies_[next];
    const double sum2 = dot(b.sum, b.sum);
    double lambda = b.up > 0 && sum2 > 0 ? std::min(b.loaded * b.up / sum2, kRestingScaleLimit) : 0.0;
    double scale = lambda * b.load / b.share;
    const double sumLength = std::sqrt(sum2);
    gatherLoads(b);
    const Vec3 up(-down.x, -down.y, -down.z);
    const bool balanced = lambda > 0 && balancedLoads(loadWeights_.begin(), loadDirections_.begin(),
                                                      loadWeights_.size(), up, b.loaded, kRestingScaleLimit, factors_);
    const bool walls = !balanced && lambda > 0 &&
                       leanOnWalls(k_.contacts.begin(), k_.wallLoads.begin(), b.touch, touches_, b.sum, b.up,
                                   b.load * b.loaded / b.share, b.load / b.share, down, lambda, scale);
    // A body lying on level supports and touching nothing but them and the bodies it carries (few of
    // those through steep contacts): its loads also balance the moment of its weight and of what it
    // carries (shapeFooting).
    const bool footed = !balanced && !hangs && lambda > 0 && lambda <= kPlanarSpread &&
                        b.up >= kSquareSupports * b.loaded && !(b.steep > kFootingSteepCarry * b.carrying) &&
                        b.loaded + b.carrying >= kFootingTouch * b.touching;
    if (footed) shapeFooting(next, walls);
    k_.bodyPlanes[next] = SupportPlane{lambda, sumLength > 0 ? b.sum / sumLength : Vec3(0, 0, 0)};
    // Lifted out of a landing's overshoot, as far as what lies on it lets it (liftTogether), where
    // the lift knows what each contact it touches does (kFootingTouch): a side it lies on, a body
    // it carries, an upright side it moves along; not where a contact outside every hold (a
    // flickering sliver) takes a part: lifted so in the Step it landed, a brittle gem cracked 9
    // faces, not 24.
    if (lambda > 0 && sumLength > 0 && !hangs && b.share + b.carrying + b.beside >= kFootingTouch * b.touching &&
        k_.skinPushes.size() == members_)
        k_.skinPushes[next] = skinPush(b, k_.bodyPlanes[next].normal);
    const double slopeTan = b.up > 0 && sumLength > b.up ? std::sqrt(sumLength * sumLength - b.up * b.up) / b.up : 0.0;
    return BodyLoads{lambda, scale, slopeTan, balanced, footed};
}

// The footing factors of body `next`'s gathered loads (footingFactors), about the centre of its
// weight and of what the bodies it carries press onto it, in full once it moves slower than
// kFootingSpeed. The creep loads push beside the resting loads, on this body and on those it
// carries: the centre moves so that all of them balance the moment together. A body lying on a
// free body or touching walls takes the footing as far as it carries others (kFootingCarried),
// and a stacked one a stiffness against tilting on its supports (kFootingTilt).
void RestingLoadPass::shapeFooting(uint32_t next, bool walls) {
    const RestingBody& b = bodies_[next];
    double fastest2;
    const Vec3 own = centreOfMass(*k_.islands[next], fastest2);
    const double weight = k_.islands[next]->mass * env_.gravityLength;
    const double whole = weight + b.pressed;
    Vec3 centre = own;
    if (whole > 0) {
        const Vec3 moment = own * weight + b.pressedAt;
        centre = moment / whole;
        Vec3 shift(0, 0, 0);
        for (int32_t i = b.first; i >= 0; i = holds_[uint32_t(i)].next) {
            const CContact* c = k_.contacts[uint32_t(i)];
            shift = shift + (c->point - centre) * creepForce(*c, totals_, down_);
        }
        shift = shift - b.creepAt + centre * b.creep;
        centre = centre - shift / whole;
    }
    const bool stacked = b.onFree || b.carrying > 0;
    const double carried = stacked || walls ? std::clamp(b.pressed / whole / kFootingCarried, 0.0, 1.0) : 1.0;
    const double share = carried * std::clamp(2.0 - std::sqrt(fastest2) / kFootingSpeed, 0.0, 1.0);
    footingFactors(loadWeights_.begin(), loadPoints_, loadDepths_, loadWeights_.size(), centre, down_, share,
                   stacked ? kFootingTilt : 0.0, factors_);
}

// Whether tetrahedron t stands still for the Step: static, or all four corners fixed or asleep and
// still (a passive body's, a sleeping one's; a driven one moves its fixed corners).
bool heldForGood(const CStaticTet* t) {
    if (t->isStatic()) return true;
    for (const CStaticNode* n : t->nodes)
        if (!(n->flags & kNodeNotFree) || !(dot(n->velocity, n->velocity) == 0)) return false;
    return true;
}

// The speed at which body b is lifted out of its landing's overshoot into the sides that stand
// still, as a whole along its loads' sum `along` (no moment about its centre of mass): their
// overlap beyond kSkinRest, averaged by volume along `along`, over kSkinTime; sets b's lift cap.
// Pushed through each contact by its own depth instead, a cube landing on a slope rolled over its
// downhill edge, whose few deep contacts took it all. Supports that stand still for the Step
// (heldForGood: static, passive, or asleep) measure the overshoot; free ones may hold a body deeper
// and measure none, and the lift moves it off them.
Vec3 RestingLoadPass::skinPush(RestingBody& b, const Vec3& along) const {
    double volume = 0, depth = 0, pressed = 0, onFree = 0;
    for (int32_t i = b.first; i >= 0; i = holds_[uint32_t(i)].next) {
        const RestingHold& h = holds_[uint32_t(i)];
        const CContact& c = *k_.contacts[uint32_t(i)];
        if (h.lower >= 0) {
            if (h.carries > 0) onFree += h.volume * std::fabs(dot(c.normal, along));
            continue;
        }
        if (!(h.carries > 0)) { // an upright side, or one pressing the body down
            pressed += h.volume * std::max(h.side * dot(c.normal, down_), 0.0);
            continue;
        }
        if (!heldForGood(h.side > 0 ? c.tet1 : c.tet0)) continue;
        const double w = h.volume * std::fabs(dot(c.normal, along));
        volume += w;
        depth += w * std::clamp(c.thickness - kSkinRest, 0.0, CONTACT_SKIN - kSkinRest);
    }
    // Pressed by immovable sides: lifted, it would be pressed into them (no new overlap).
    if (!(pressed <= kSkinPressed * volume)) return Vec3(0, 0, 0);
    if (!(volume > 0)) {
        b.withSupports = true;
        b.liftCap = DBL_MAX;
        return Vec3(0, 0, 0);
    }
    // Held mostly by free bodies: they may hold it deeper, so its depth is no overshoot (rest at
    // the surface of what holds it). Lifted off a light plate it lay on as well, a block slid.
    if (!(onFree <= kSkinPressed * volume)) return Vec3(0, 0, 0);
    const double speed = std::min(depth / volume / kSkinTime, kSkinSpeed);
    if (speed < kSkinLeast) return Vec3(0, 0, 0);
    b.liftCap = speed;
    return along * speed;
}

// Sets the resting scales of body `next`'s loaded contacts, and passes what it presses onto each
// body below on to that body's load.
void RestingLoadPass::passLoadsOn(uint32_t next, const BodyLoads& loads) {
    const Vec3& down = down_;
    const RestingBody& b = bodies_[next];
    uint32_t loadedIndex = 0;
    for (int32_t i = b.first; i >= 0; i = holds_[uint32_t(i)].next) {
        const RestingHold& h = holds_[uint32_t(i)];
        // What the body presses onto the one below through this contact, along gravity: its
        // weight's share by volume, or, where its loads are known, what the contact's load
        // pushes down with (credited with the whole share, the body below was held up beyond
        // what pressed on it). On a slope friction holds the weight's part along the slope,
        // which presses down as well: sin^2 of the body's tilt (not the contact's) for each
        // cos^2 the loads press with, at most mu sin cos, Coulomb's bound.
        double pressed = b.load * h.volume / b.share;
        if (h.carries > 0) {
            const double factor = loads.balanced ? factors_[loadedIndex] * b.load / b.share
                                  : loads.footed ? factors_[loadedIndex] * loads.scale
                                                 : loads.scale;
            ++loadedIndex;
            const double whole = k_.contacts[uint32_t(i)]->overlapVolume;
            k_.restingScales[uint32_t(i)] =
                h.carries * factor * toContact_ * (h.volume < whole ? h.volume / whole : 1.0);
            k_.supportOf[uint32_t(i)] = next + 1;
            if (loads.lambda > 0) {
                const Vec3& n = k_.contacts[uint32_t(i)]->normal;
                const double g = dot(down, n);
                pressed = factor * h.carries * h.volume * g * g;
                if (loads.slopeTan > kTiltedSupport)
                    pressed *= 1.0 + std::min(loads.slopeTan * loads.slopeTan,
                                              pairFriction(*k_.contacts[uint32_t(i)]) * loads.slopeTan);
            }
        }
        if (h.lower < 0) continue;
        // The body below stands for what this body presses onto it.
        RestingBody& lower = bodies_[uint32_t(h.lower)];
        if (lower.visited) continue;
        lower.load += pressed;
        const Vec3& at = k_.contacts[uint32_t(i)]->point;
        lower.pressed += pressed;
        lower.pressedAt = lower.pressedAt + at * pressed;
        const double q = creepForce(*k_.contacts[uint32_t(i)], totals_, down);
        lower.creep += q;
        lower.creepAt = lower.creepAt + at * q;
        if (--lower.above == 0) ready_.pushBack(uint32_t(h.lower));
    }
}

// The lift moves no body into another (no new overlap, so that a lift ends): a body is lifted no
// faster than every body it carries, up the pile, can be (bodies lying on each other alike), and
// one lying on free bodies alone moves with the fastest of them. Lifted past a body leaning on it
// that also lay on the slab, a fallen domino pressed into it every Step, sank back, and never
// slept. Contacts that carry no load (upright or steep ones) bind no lift: a lift along gravity
// moves along them, and bound by them a whole heap was lifted at its slowest cube's speed.
// Calls relax(upper, lower) on every hold through which a body lies on a free one with a load,
// in the holds' order, until a pass changes nothing (relax returns whether it changed something):
// each pass carries a value one body further along every chain of holds.
template <class Relax>
void RestingLoadPass::relaxOverLoadedHolds(Relax relax) {
    for (uint32_t pass = 0, changed = 1; changed && pass < members_; ++pass) {
        changed = 0;
        for (uint32_t i = 0; i < count_; ++i) {
            const RestingHold& h = holds_[i];
            if (h.upper >= 0 && h.lower >= 0 && h.carries > 0 && relax(uint32_t(h.upper), uint32_t(h.lower)))
                changed = 1;
        }
    }
}

void RestingLoadPass::liftTogether() {
    if (k_.skinPushes.size() != members_) return;
    bool any = false;
    for (uint32_t m = 0; m < members_; ++m) any = any || dot(k_.skinPushes[m], k_.skinPushes[m]) > 0;
    if (!any) return;
    // Caps go down the pile: a body is lifted no faster than what lies on it.
    relaxOverLoadedHolds([this](uint32_t upper, uint32_t lower) {
        double& below = bodies_[lower].liftCap;
        const double above = bodies_[upper].liftCap;
        if (!(above < below)) return false;
        below = above;
        return true;
    });
    for (uint32_t m = 0; m < members_; ++m) {
        Vec3& push = k_.skinPushes[m];
        const double speed2 = dot(push, push);
        const double cap = bodies_[m].liftCap;
        if (speed2 > cap * cap) push = cap > 0 ? push * (cap / std::sqrt(speed2)) : Vec3(0, 0, 0);
    }
    // Lifts go up the pile to the bodies lying on free bodies alone: the fastest of their supports'.
    relaxOverLoadedHolds([this](uint32_t upper, uint32_t lower) {
        if (!bodies_[upper].withSupports) return false;
        const Vec3& below = k_.skinPushes[lower];
        Vec3& above = k_.skinPushes[upper];
        if (!(dot(below, below) > dot(above, above))) return false;
        above = below;
        return true;
    });
}

} // namespace

// The resting loads (contactBlockRows) carry each body's weight, and what lies on it, at zero
// approach: loads along the supports' normals by overlap volume, times a factor per body that brings
// their sum closest to that weight along -g, visiting each pile from the top down. Shared, balanced,
// wall and footing rules are RestingLoadPass's steps; docs/restingLoads.md keeps why each stands.
void CContactIsland::computeRestingScales(const ContactTotals& totals) {
    clearRestingLoads();
    const uint32_t count = contacts.size();
    const uint32_t members = islands.size();
    if (!restingScales.resizeUninitialized(count)) return;
    for (uint32_t i = 0; i < count; ++i) restingScales[i] = 0.0;
    if (skinPushes.resizeUninitialized(members))
        for (uint32_t m = 0; m < members; ++m) skinPushes[m] = Vec3(0, 0, 0);
    if (!bodyPlanes.resizeUninitialized(members) || !wallLoads.resizeUninitialized(count)) {
        clearSupportPlanes();
        return;
    }
    for (uint32_t i = 0; i < count; ++i) wallLoads[i] = 0.0;
    // Last: the lists count as made once it has every contact.
    if (!supportOf.resizeUninitialized(count)) {
        clearSupportPlanes();
        return;
    }
    for (uint32_t i = 0; i < count; ++i) supportOf[i] = 0;
    const ContactEnvironment env = environment();
    if (!(env.gravityLength > 0) || !(totals.totalMass > 0) || !(totals.contactVolume > 0) || members == 0) return;
    const CSolver::TempBlock scratch(*scene->solver(), RestingLoadPass::blockBytes(members, count));
    if (!scratch.block) return;
    RestingLoadPass pass(*this, env, totals, scratch.block);
    pass.findTouching();
    pass.collectHolds();
    pass.limitWedgedReach();
    pass.visitTopDown();
    pass.liftTogether();
}

void CContactIsland::applySkinPushes(Vec3* x, double h) {
    // Where gravity alone sinks a body beyond the resting depth within a sub-step, that depth is no
    // landing's overshoot: a tetrahedron sliding at Steps of 0.033 s, lifted out of each Step's
    // sink, kept sliding.
    const ContactEnvironment env = environment();
    if (!(env.gravityLength * h * h < kSkinRest)) skinPushes.clear();
    if (skinPushes.size() != islands.size()) return;
    uint32_t offset = 0;
    for (uint32_t m = 0; m < islands.size(); ++m) {
        const CIsland& island = *islands[m];
        const uint32_t start = offset;
        offset += 32 * island.numNodes;
        Vec3& push = skinPushes[m];
        const double speed2 = dot(push, push);
        if (!(speed2 > 0)) continue;
        double mass = 0, along = 0; // the member's momentum along the push
        for (uint32_t i = 0, o = start; i < island.numNodes; ++i, o += 32) {
            const CNode* n = static_cast<const CNode*>(island.nodes[i]);
            mass += n->mass;
            along += n->mass * dot(vectorAt(x, o), push);
        }
        const double lift = mass > 0 ? 1.0 - along / (mass * speed2) : 0.0; // of the push, still missing
        if (!(lift > 0)) {
            push = Vec3(0, 0, 0);
            continue;
        }
        push = push * lift;
        for (uint32_t i = 0, o = start; i < island.numNodes; ++i, o += 32) {
            Vec3& v = vectorAt(x, o);
            v = v + push;
        }
    }
}

void CContactIsland::takeBackSkinPushes() {
    if (skinPushes.size() == islands.size())
        for (uint32_t m = 0; m < islands.size(); ++m) {
            const Vec3 push = skinPushes[m];
            if (!(dot(push, push) > 0)) continue;
            for (uint32_t i = 0; i < islands[m]->numNodes; ++i) {
                Vec3& v = static_cast<CNode*>(islands[m]->nodes[i])->velocity;
                v = v - push;
            }
        }
    skinPushes.clear();
}

ContactEnvironment CContactIsland::environment() const {
    ContactEnvironment env;
    env.gravity = scene->GetGravity();
    env.gravityLength = std::sqrt(dot(env.gravity, env.gravity));
    return env;
}
