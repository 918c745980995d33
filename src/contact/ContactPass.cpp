#include "contact/ContactPass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "contact/CContact.h"
#include "contact/CContactIsland.h"
#include "scene/CNode.h"
#include "solve/CIsland.h"
#include "solve/CSolver.h"
#include "scene/CScene.h"
#include "scene/CStaticTet.h"
#include "core/CZEL.h"
#include "contact/contactThresholds.h"
#include "solve/parallelSolve.h"
#include "platformThread.h"
#include "prefetchLines.h"
#include "core/vec3Ops.h"

namespace {

// A contact against an immovable island whose normal lies within 45 degrees of its pair's summed
// normal (kSupportCone, cos 45 degrees) presses on the same side of the pair as the sum and is pushed
// out along it; one further off presses on another face (the side of a pit or of a crack) and is
// pushed out along its own normal.

// A contact is solved while its normal agrees with its island pair's summed normal, so that a
// contact found on the far side of a thin body (its normal about opposite the sum) does not push
// the pair through each other. A contact on a face square to the sum (the side of a pit or a
// crater, a crack's upright face) is no such contact, but the sign of its dot product with the
// sum is a matter of the cells' tilts and of the sum's rounding-level sideways part: with
// "above 0" the sides on one hand of a body lying in a pit of a moving body were solved and those
// on the other were not, so the solved ones pushed it sideways without end (docs/contacts.md).
// Such faces count as agreeing up to 5 degrees past square (kSinCellTiltBand of the sum's
// length), the band within which the cells' inclined faces tilt contact normals.
bool agreesWith(const Vec3& normal, const Vec3& sum) {
    return dot(normal, sum) > -kSinCellTiltBand * std::sqrt(dot(sum, sum));
}

// Whether a solved contact whose normal has the cosine `d` with its island pair's unit normal is
// pushed out along the pair's normal rather than its own (see ContactPass::supportNormal):
// within kSupportCone of it always, otherwise only between two moving islands and only where it
// agrees with the pair's normal without agreesWith's slack.
bool alongPairNormal(double d, bool againstImmovable) { return d >= kSupportCone || (!againstImmovable && d > 0); }

// A push direction found in the pair's order (smaller island id first) stored for the contact's
// own order: turned back when the record was flipped.
void storeAlong(double out[3], const Vec3& along, bool flipped) {
    const double sign = flipped ? -1.0 : 1.0;
    out[0] = sign * along.x;
    out[1] = sign * along.y;
    out[2] = sign * along.z;
}

bool inactive(const CIsland* island) { return (island->flags & (ISLAND_FIXED | ISLAND_RESTING)) != 0; }

void setSortKey(CBase* item, uint64_t key) { item->link = reinterpret_cast<void*>(static_cast<uintptr_t>(key)); }

// Whether a solved contact also pushes its overlap out directly. The contact's damper alone
// lets a loaded body sink into whatever holds it at about g/981 for ever, so a body could only
// come to rest on an immovable one. The push is therefore applied to every contact, between two
// moving islands as well as against a fixed or a resting (frozen) one, except where an immovable
// island meets a body pinned by fixed nodes of its own that are not object-marked (flags masked
// with 0x80100000 equal 0x100000): the pins hold that body, and pushing it would fight them.
bool needsCorrection(uint32_t contactFlags, const CIsland* A, const CIsland* B) {
    if (contactFlags & CONTACT_SPEED_DEPENDENT) return true;
    auto pinned = [](const CIsland* island) {
        return (island->flags & (ISLAND_OBJECT_MARK | ISLAND_HAS_FIXED_NODE)) == ISLAND_HAS_FIXED_NODE;
    };
    if (inactive(A)) return !pinned(B);
    if (inactive(B)) return !pinned(A);
    return true;
}

// Whether every corner a contact's position correction moves (those neither fixed nor frozen, as
// CContact::applyPositionCorrection chooses them) is simulated by a member of K. When this holds
// for every corrected contact, the corrections of different contact islands move different nodes.
bool correctsOnlyMembersOf(const CContact& c, const CContactIsland* K) {
    for (const CStaticTet* t : {c.tet0, c.tet1})
        for (const CStaticNode* n : t->nodes)
            if (!(n->flags & kNodeNotFree) && (!n->island || n->island->contactIsland != K)) return false;
    return true;
}

// Marks the islands of a current contact: active ones as touching others, and one touching an
// inactive island as anchored. True when both are active (the contact may link them).
bool markIslands(CIsland* A, CIsland* B) {
    if (!inactive(A)) {
        A->flags |= ISLAND_ACTIVE_CONTACT;
        if (!inactive(B)) {
            B->flags |= ISLAND_ACTIVE_CONTACT;
            return true;
        }
        A->flags |= ISLAND_ANCHORED | ISLAND_STATIC_CONTACT;
    } else if (!inactive(B)) {
        B->flags |= ISLAND_ANCHORED | ISLAND_STATIC_CONTACT | ISLAND_ACTIVE_CONTACT;
    }
    return false;
}

// The unit direction of an island pair's summed normal; false when the sum has no length.
bool directionOf(const Vec3& sum, double unit[3]) {
    const double length = std::sqrt(dot(sum, sum));
    if (!(length > 0)) return false;
    unit[0] = sum.x / length;
    unit[1] = sum.y / length;
    unit[2] = sum.z / length;
    return true;
}

// How long a helper that has run out of chunks to read looks for the assignment to open before it
// sleeps: longer than the stepping thread takes to list the last chunks and group the islands.
// With the waits' default most had gone to sleep and woke too late to take chunks, and the
// stepping thread assigned nearly all of them alone (docs/contacts.md).
constexpr int kAssignmentWaitMicroseconds = 200;

} // namespace

// One round of the host's worker pool for both parallel parts of the pass: the helpers read
// chunks of table slots, then wait until the stepping thread has grouped the islands and assign
// chunks of contacts. The stepping thread takes each part's chunks in order as they are done
// (listing the read ones, counting the assigned ones) and otherwise does the next chunk nobody
// has taken itself, so its serial work overlaps the helpers' and their start, and it never waits
// for a chunk nobody has taken: the work is done where the host runs a task only once the caller
// waits for the group. A helper the host runs inside runTask on the stepping thread itself does
// not wait for the assignment (that would wait for its own caller).
struct ContactPass::Round {
    enum Stage : uint32_t { kReading, kAssigning, kClosed };

    ContactPass& pass;
    const ContactTable<CContact>& table;
    uint32_t slots;
    int32_t stamp;
    uint32_t readChunks;
    uint32_t assignChunks = 0;
    std::atomic<uint32_t> nextRead{0};
    std::atomic<uint32_t> nextAssign{0};
    std::atomic<uint32_t> stage{kReading};
    uint32_t caller = 0;
    int32_t group = 0;
    bool started = false;

    Round(ContactPass& p, const ContactTable<CContact>& t, uint32_t slotCount, int32_t stepStamp, uint32_t chunks)
        : pass(p), table(t), slots(slotCount), stamp(stepStamp), readChunks(chunks) {}
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;
    ~Round() { close(); }

    static bool done(const uint8_t* flags, uint32_t k) {
        return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(flags[k])).load(std::memory_order_acquire);
    }
    static void markDone(uint8_t* flags, uint32_t k) {
        std::atomic_ref<uint8_t>(flags[k]).store(1, std::memory_order_release);
    }
    // Reads the next chunk of slots nobody has taken; false when none is left.
    bool readOne() {
        const uint32_t k = nextRead.fetch_add(1, std::memory_order_relaxed);
        if (k >= readChunks) return false;
        pass.readSlots(table, k * pass.slotChunk_, std::min(slots, (k + 1) * pass.slotChunk_), stamp);
        markDone(pass.chunkRead_.begin(), k);
        return true;
    }
    // Assigns the next chunk of contacts nobody has taken; false when none is left (or the
    // assignment is not open).
    bool assignOne() {
        if (stage.load(std::memory_order_acquire) != kAssigning) return false;
        const uint32_t k = nextAssign.fetch_add(1, std::memory_order_relaxed);
        if (k >= assignChunks) return false;
        pass.assignRange(k * pass.contactChunk_, std::min(pass.snapshot_.size(), (k + 1) * pass.contactChunk_),
                         nullptr);
        markDone(pass.chunkAssigned_.begin(), k);
        return true;
    }
    static void task(void* data, int32_t) {
        auto* round = static_cast<Round*>(data);
        while (round->readOne()) {}
        if (currentThreadId() == round->caller) return;
        if (waitWhileEqual(round->stage, kReading, kAssignmentWaitMicroseconds) == kAssigning)
            while (round->assignOne()) {}
    }

    // Starts the helpers (none when the host has no pool or `parallel` is false).
    void start(bool parallel) {
        const TaskPool pool = rootTaskPool();
        const int32_t helpers = std::min(pool.threads, int32_t(readChunks)) - 1;
        if (!parallel || helpers < 1 || !pool.newGroup || !pool.runTask || !pool.waitGroup) return;
        caller = currentThreadId();
        started = true;
        group = pool.newGroup();
        for (int32_t i = 0; i < helpers; ++i) pool.runTask(task, this, i);
    }
    // Opens the assignment of `chunks` chunks of contacts to the waiting helpers.
    void openAssignment(uint32_t chunks) {
        assignChunks = chunks;
        stage.store(kAssigning, std::memory_order_release);
        wakeWaiters(stage);
    }
    // Sends the helpers home and waits for them.
    void close() {
        if (!started) return;
        started = false;
        stage.store(kClosed, std::memory_order_release);
        wakeWaiters(stage);
        rootTaskPool().waitGroup(group);
    }
};

void ContactPass::resetLists() {
    resting_.clear();
    // The per-contact records and chunk marks are rewritten by every pass before they are read:
    // emptied first, their growth in run() copies nothing. Left full, growing the records past a
    // doubling copied the whole last pass's records into the new block while the old one was still
    // held (docs/contacts.md).
    work_.clear();
    chunkStart_.clear();
    chunkRead_.clear();
    chunkAssigned_.clear();
    groupStart_.clear();
    correctionOrder_.clear();
    snapshot_.clear();
    currentCount_ = 0;
    release_.clear();
    pairNormals_.clear();
    pairs_.clear();
    roots_.clear();
    movingRecent_.clear();
    movingOld_.clear();
    fallback_.clear();
    discard_.clear();
    built_.clear();
    correctionsDeferred_ = false;
}

void ContactPass::run(CSolver& solver, Array<CBase*>& workList) {
    CScene& scene = *solver.scene();
    const int32_t stamp = scene.frameNumber();
    resetLists();
    // Every list below gets at most one entry per island: sized first, so that no island is
    // lost from the schedule half way. Refused: nothing is solved this sub-step.
    // The per-contact records likewise, one per contact of the table.
    const uint32_t n = solver.islands.size();
    ContactTable<CContact>& table = scene.contactTable();
    const uint32_t contacts = table.size();
    const uint32_t slots = table.capacity();
    const uint32_t chunks = (slots + slotChunk_ - 1) / slotChunk_;
    // The per-contact records hold nothing from one pass to the next. An impact leaves them at its
    // largest count, and their touched part resident from then on: once the table holds half of
    // their capacity or less they start again at the size the table now needs. A count that swings
    // across such a size pays a fresh block per pass while it does (a few passes of a pile's
    // impact; docs/contacts.md).
    if (work_.capacity() >= kShrinkRecordsFrom && contacts <= work_.capacity() / 2) {
        work_.clearAndFree();
        snapshot_.clearAndFree();
    }
    if (!roots_.reserve(n) || !movingRecent_.reserve(n) || !movingOld_.reserve(n) || !fallback_.reserve(n) ||
        !discard_.reserve(n) || !built_.reserve(n) || !workList.reserve(n) || !snapshot_.reserve(contacts) ||
        !work_.reserve(contacts) || !chunkStart_.reserve(chunks + 1) || !chunkRead_.reserve(chunks) ||
        !chunkAssigned_.reserve((contacts + contactChunk_ - 1) / contactChunk_)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        workList.clear();
        return;
    }

    // 1. Snapshot in slot order (parking and releasing change the table while we walk), read in
    // chunks of slots: the slots are counted first, so each chunk knows where its contacts go and
    // the snapshot is in slot order whichever thread read which chunk.
    chunkStart_.resizeUninitialized(chunks + 1); // within the storage reserved above
    chunkRead_.resizeUninitialized(chunks);
    snapshot_.resizeUninitialized(contacts);
    work_.resizeUninitialized(contacts);
    uint32_t counted = 0;
    for (uint32_t k = 0; k < chunks; ++k) {
        chunkStart_[k] = counted;
        for (uint32_t s = k * slotChunk_, end = std::min(slots, s + slotChunk_); s < end; ++s)
            counted += table.slot(s) != nullptr;
    }
    chunkStart_[chunks] = counted;
    if (chunks) std::memset(chunkRead_.begin(), 0, chunks);
    // Where the corrected contacts' free corners lie is read only when the corrections may be
    // grouped by contact island (see assignContacts).
    const bool parallel = contacts >= parallelContacts_;
    cornersRead_ = parallel;
    Round round(*this, table, slots, stamp, chunks);
    round.start(parallel);
    for (uint32_t k = 0; k < chunks;) {
        if (Round::done(chunkRead_.begin(), k)) {
            listContacts(solver, chunkStart_[k], chunkStart_[k + 1]);
            ++k;
        } else if (!round.readOne()) {
            threadYield(); // every chunk is taken: chunk k is being read by a helper
        }
    }
    parkRestingContacts(solver);
    findRoots(solver);
    workList.clear();
    schedule(solver, workList, stamp);
    buildContactIslands(solver, workList);
    describePairs();
    findNearSides();
    assignContacts(round);
    for (CIsland* island : fallback_) island->flags &= ~(ISLAND_ROOT_MARK | ISLAND_ACTIVE_CONTACT);
}

// 2a. Snapshots the contacts of the table's slots [beginSlot, endSlot), a chunk of slots,
// and ages and classifies them into their records (any thread; each contact and record is
// written by one chunk only, islands and nodes are only read). The pass's members are read once:
// the stepping thread writes beside them while helpers read (a counter there cost a cache-line
// transfer per contact).
void ContactPass::readSlots(const ContactTable<CContact>& table, uint32_t beginSlot, uint32_t endSlot, int32_t stamp) {
    CContact** snapshot = snapshot_.begin();
    ContactWork* work = work_.begin();
    const bool corners = cornersRead_;
    const uint32_t first = chunkStart_[beginSlot / slotChunk_];
    uint32_t end = first;
    for (uint32_t s = beginSlot; s < endSlot; ++s)
        if (CContact* c = table.slot(s)) snapshot[end++] = c;
    // The contacts and their tetrahedra lie all over the heap: the fields read are fetched a few
    // contacts ahead (the contact's, then its tetrahedra's once it has arrived). Fetching the
    // corner nodes ahead as well gained nothing (they are few and stay in the cache).
    // The contact's own fields twice as far ahead as its tetrahedra's, which need it to have arrived.
    constexpr uint32_t kContactAhead = 12;
    constexpr uint32_t kTetsAhead = 6;
    for (uint32_t i = first; i < end; ++i) {
        if (i + kContactAhead < end) {
            // Both ends of the normal: in a 16-byte aligned record it can straddle two lines.
            const CContact* ahead = snapshot[i + kContactAhead];
            __builtin_prefetch(&ahead->normal.x);
            __builtin_prefetch(&ahead->normal.z);
            __builtin_prefetch(&ahead->flags);
            __builtin_prefetch(&ahead->isNew);
        }
        if (i + kTetsAhead < end)
            for (const CStaticTet* t : {snapshot[i + kTetsAhead]->tet0, snapshot[i + kTetsAhead]->tet1}) {
                __builtin_prefetch(&t->island);
                __builtin_prefetch(&t->nodes[3]);
            }
        classifyContact(snapshot[i], work[i].record, stamp, corners);
    }
}

void ContactPass::classifyContact(CContact* c, ContactRecord& r, int32_t stamp, bool readCorners) {
    CIsland* A = c->tet0->island;
    CIsland* B = c->tet1->island;
    // A pair's contacts are read with the island of smaller id first, whichever of its islands
    // holds the contact's tet0 (the tetrahedron of smaller id). Between two bodies that order is
    // the same for all their contacts, but between two pieces of one broken body the ids of their
    // tetrahedra interleave, and keyed as the tetrahedra ordered them the pair's contacts fell
    // into two sums by id, each over an arbitrary part of its faces. A piece lying in a crack of
    // its parent, its floor in one part with the crack's overhanging face, saw that part's sum
    // point along the overhang, nearly square to the floor: the floor's contacts went unsolved
    // whenever the sum tipped a few degrees past square, the piece dropped, was pushed back up
    // and rattled in a three-Step cycle with all it touched, without end (docs/contacts.md).
    const bool flip = A && B && B->id < A->id;
    if (flip) std::swap(A, B);
    r.A = A;
    r.B = B;
    r.flipped = flip;
    r.flags = c->flags;
    if (c->isNew) {
        c->isNew = 0;
        c->stepStamp = stamp;
    }
    // chosen: a tetrahedron without an island (its object is being rebuilt) takes part in
    // nothing this sub-step; the contact only ages. A contact between two inactive islands is
    // found resting when it is listed (the islands' flags are written while chunks are read).
    const bool islanded = A && B;
    if (!islanded || c->stepStamp != stamp || !(c->overlapVolume > 0)) {
        const bool glueKept = (c->flags & CONTACT_GLUED) && c->overlapVolume != 0;
        r.kind = stamp - c->stepStamp > kContactMaxAge && !glueKept ? kReleased : kAgeing;
        return;
    }
    r.kind = kCurrent;
    r.volume = c->overlapVolume;
    const double sign = flip ? -1.0 : 1.0;
    r.normal[0] = sign * c->normal.x;
    r.normal[1] = sign * c->normal.y;
    r.normal[2] = sign * c->normal.z;
    uint32_t corners = 0;
    if (readCorners && !(c->flags & CONTACT_GLUED))
        for (const CStaticTet* t : {c->tet0, c->tet1})
            for (const CStaticNode* n : t->nodes)
                if (!(n->flags & kNodeNotFree))
                    corners |= n->island == A ? kFreeInA : n->island == B ? kFreeInB : kFreeElsewhere;
    r.freeCorners = corners;
}

// 2b. Lists the snapshot's contacts [begin, end) by kind and marks, in snapshot order, and sums
// the pairs' normals. On the calling thread only.
void ContactPass::listContacts(CSolver& solver, uint32_t begin, uint32_t end) {
    uint32_t current = 0;
    for (uint32_t i = begin; i < end; ++i) {
        ContactRecord& r = work_[i].record;
        CContact* c = snapshot_[i];
        CIsland* A = r.A;
        CIsland* B = r.B;
        if (A && B && inactive(A) && inactive(B)) {
            r.kind = kResting;
            resting_.pushBack(c);
            continue;
        }
        if (r.kind == kReleased) release_.pushBack(c);
        if (r.kind != kCurrent) continue;
        ++current;
        r.pair = kNoPair;
        if (!(r.flags & CONTACT_GLUED)) {
            const double v = r.volume;
            const uint32_t pair =
                pairNormals_.add(A->id, B->id, Vec3(v * r.normal[0], v * r.normal[1], v * r.normal[2]));
            // A pair whose description could not be kept is looked up by each of its contacts (as
            // is one whose ids another pair of islands had).
            if (pair == pairs_.size()) {
                PairInfo info{};
                info.A = A;
                info.B = B;
                info.nearDepth = std::numeric_limits<double>::infinity();
                pairs_.pushBack(info);
            }
            if (pair < pairs_.size() && pair < kNoPair && pairs_[pair].A == A && pairs_[pair].B == B) {
                r.pair = pair;
                // Marking and linking depend on the islands alone: once per pair is enough (a
                // link between islands already grouped changes no group).
                PairInfo& info = pairs_[pair];
                if (!info.marked) {
                    info.marked = 1;
                    info.linkable = markIslands(A, B);
                }
                if (info.linkable && !(r.flags & CONTACT_NO_LINK)) {
                    info.linkable = 0;
                    solver.linkIslands(A, B);
                }
                continue;
            }
        }
        if (markIslands(A, B) && !(r.flags & CONTACT_NO_LINK)) solver.linkIslands(A, B);
    }
    currentCount_ += current;
}

// 3. Contacts between two inactive islands are put away until one of them wakes.
void ContactPass::parkRestingContacts(CSolver& solver) {
    CScene& scene = *solver.scene();
    for (CContact* c : resting_) {
        CIsland* A = c->tet0->island;
        CIsland* B = c->tet1->island;
        const uint32_t either = A->flags | B->flags;
        if (either & ISLAND_MOVING_STATIC) continue; // stays in the table: it moves
        if (!(either & ISLAND_DEAD)) solver.restingContacts.insert(IslandPairTable::makeEntry(A, B));
        scene.storeIslandContact(c);
    }
}

// 4. Dead islands go; every island touched by an active contact marks its group's root.
void ContactPass::findRoots(CSolver& solver) {
    Array<CIsland*>& list = solver.islands;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.size(); ++i) {
        CIsland* island = list[i];
        if (island->flags & ISLAND_DEAD) {
            delete island;
            continue;
        }
        list[kept++] = island;
        if (island->flags & ISLAND_ACTIVE_CONTACT) {
            CIsland* root = CSolver::findIslandRoot(island);
            root->flags |= ISLAND_ROOT_MARK;
            if (island->flags & (ISLAND_HAS_FIXED_NODE | ISLAND_ANCHORED)) root->flags |= ISLAND_ANCHORED;
        }
    }
    while (list.size() > kept) list.popBack();
}

// 5. Roots are collected, other grouped islands chained behind their root, the rest scheduled
// on their own.
void ContactPass::schedule(CSolver& solver, Array<CBase*>& workList, int32_t stamp) {
    const bool timeScaled = solver.scene()->IsGroupTimeScaleEnabled();
    for (CIsland* island : solver.islands) {
        if (island->flags & ISLAND_ACTIVE_CONTACT) {
            if (island->flags & ISLAND_ROOT_MARK) {
                roots_.pushBack(island);
            } else {
                // After findRoots every grouped island's link points straight at its root.
                auto* root = static_cast<CIsland*>(island->contactIsland);
                island->contactIsland = root->contactIsland;
                root->contactIsland = island;
                if (root->flags & ISLAND_ANCHORED) island->flags |= ISLAND_ANCHORED;
            }
            continue;
        }
        setSortKey(island, island->numNodes);
        if (inactive(island) || island->numNodes == 0) {
            if (island->flags & ISLAND_MOVING_STATIC) {
                if (stamp - island->motionStamp < 2)
                    movingRecent_.pushBack(island);
                else
                    movingOld_.pushBack(island);
            }
            continue;
        }
        if (timeScaled && island->skipCounter > 0 && !(island->flags & (ISLAND_HAS_FIXED_NODE | ISLAND_COASTING))) {
            --island->skipCounter;
            continue;
        }
        workList.pushBack(island);
    }
}

// 6. One contact island per root, over the root's chain.
void ContactPass::buildContactIslands(CSolver& solver, Array<CBase*>& workList) {
    CScene* scene = solver.scene();
    for (CIsland* root : roots_) {
        void* block = CContactIsland::allocate();
        auto* k = block ? new (block) CContactIsland(scene) : nullptr;
        uint32_t members = 0;
        for (CIsland* m = root; m; m = static_cast<CIsland*>(m->contactIsland)) ++members;
        if (k && !k->islands.reserveExact(members)) {
            delete k;
            k = nullptr;
        }
        if (!k) {
            // The members are solved as plain islands this sub-step; their contacts stay for the
            // next one (neither solved nor released).
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            for (CIsland* m = root; m;) {
                CIsland* next = static_cast<CIsland*>(m->contactIsland);
                m->contactIsland = nullptr;
                setSortKey(m, m->numNodes);
                fallback_.pushBack(m);
                if (m->numNodes) workList.pushBack(m);
                m = next;
            }
            continue;
        }
        for (CIsland* m = root; m;) {
            CIsland* next = static_cast<CIsland*>(m->contactIsland);
            if (m->flags & ISLAND_STIFFNESS_CHANGED) m->updateStiffnessMeasure();
            k->islands.pushBack(m);
            k->nodeTotal += static_cast<int32_t>(m->numNodes);
            m->contactIsland = k;
            m->flags &= ~(ISLAND_ROOT_MARK | ISLAND_ACTIVE_CONTACT);
            m = next;
        }
        k->flags |= CONTACT_ISLAND_ITEM;
        k->passIndex = built_.size();
        built_.pushBack(k);
        k->setSortKey(static_cast<uint64_t>(k->nodeTotal));
        k->setupSubSteps();
        if (k->subStepCount > 0 || (k->flags & CONTACT_ISLAND_COASTING)) {
            workList.pushBack(k);
        } else {
            k->countDownSkips();
            discard_.pushBack(k);
        }
    }
}

// 7a. What the contacts of each island pair share: the contact island they are solved in, whether
// they are released or pushed out, and the pair's direction of support.
void ContactPass::describePairs() {
    for (uint32_t p = 0; p < pairs_.size(); ++p) {
        PairInfo& info = pairs_[p];
        const CIsland* A = info.A;
        const CIsland* B = info.B;
        info.K = static_cast<CContactIsland*>(A->contactIsland ? A->contactIsland : B->contactIsland);
        info.release = !((A->flags | B->flags) & ISLAND_ACTIVE_CONTACT);
        info.corrected = needsCorrection(0, A, B);
        info.againstImmovable = inactive(A) || inactive(B);
        info.selfTouch = A == B;
        info.aInK = A->contactIsland == info.K;
        info.bInK = B->contactIsland == info.K;
        info.valid = directionOf(pairNormals_.vector(p), info.unit);
    }
}

// 7a'. The side of B that carries A, for each pair with a contact whose normal does not agree with
// the pair's summed normal. Such a contact is left unsolved so that one found on the far side of a
// thin body does not push the pair through each other; but a body lying between two faces of
// another (a fragment in the V of a crack, a block in a pit's corner) presses on faces whose
// normals lie more than 90 degrees apart, and whichever face holds the larger overlap turns the
// sum against the other's normal: the body fell whenever its slope went unsolved. What tells the
// two apart is where the contact lies, not its normal: a far side lies behind the side that
// carries A (the contacts within kSupportCone of the sum, whose points are at most their overlap
// deep in B), by the thin body's thickness; the other faces of a V or a pit lie in front of it,
// where A is. A first walk over the records finds the pairs with a disagreeing contact; for those
// only, the next walks sum their near sides' normals and find the least depth of their near
// contacts' points along them. Only against a fixed or resting island, where a body lies still in
// what holds it: between two moving islands pieces flung into each other cut deep through thin
// parts, their overlaps' points scatter far in front of what carries them, and such contacts
// solved there broke the pile's pieces up far more. So between two moving islands a piece lying in
// a notch of the other can still lose its slope (docs/contacts.md keeps the cases and variants).
void ContactPass::findNearSides() {
    const uint32_t count = snapshot_.size();
    // The pair of a record whose contacts a near side may serve: described, with a direction of
    // support, and against a fixed or resting island (inFrontOfNearSide).
    auto servedPair = [&](const ContactRecord& r) -> PairInfo* {
        if (r.kind != kCurrent || r.pair == kNoPair) return nullptr;
        PairInfo& pair = pairs_[r.pair];
        return pair.valid && pair.againstImmovable ? &pair : nullptr;
    };
    auto recordNormal = [](const ContactRecord& r) { return Vec3(r.normal[0], r.normal[1], r.normal[2]); };
    auto alongUnit = [](const PairInfo& pair, const Vec3& normal) {
        return !(dot(normal, Vec3(pair.unit[0], pair.unit[1], pair.unit[2])) < kSupportCone);
    };
    bool any = false;
    for (uint32_t j = 0; j < count; ++j) {
        const ContactRecord& r = work_[j].record;
        PairInfo* pair = servedPair(r);
        if (!pair || pair->disagreeing || agreesWith(recordNormal(r), pairNormals_.vector(r.pair))) continue;
        pair->disagreeing = 1;
        any = true;
    }
    if (!any) return;
    for (uint32_t j = 0; j < count; ++j) {
        const ContactRecord& r = work_[j].record;
        PairInfo* pair = servedPair(r);
        if (!pair || !pair->disagreeing || !alongUnit(*pair, recordNormal(r))) continue;
        for (int k = 0; k < 3; ++k) pair->nearSum[k] += r.volume * r.normal[k];
    }
    for (PairInfo& pair : pairs_)
        if (pair.disagreeing)
            pair.near = directionOf(Vec3(pair.nearSum[0], pair.nearSum[1], pair.nearSum[2]), pair.nearUnit);
    for (uint32_t j = 0; j < count; ++j) {
        const ContactRecord& r = work_[j].record;
        PairInfo* pair = servedPair(r);
        if (!pair || !pair->near || !alongUnit(*pair, recordNormal(r))) continue;
        const Vec3& p = snapshot_[j]->point;
        const double depth = p.x * pair->nearUnit[0] + p.y * pair->nearUnit[1] + p.z * pair->nearUnit[2];
        pair->nearDepth = std::min(pair->nearDepth, depth);
    }
}

// Within the contact skin of the near side's deepest point: the points of a pair's contacts lie
// at most their overlap deep in the other body, which a resting contact keeps within the skin.
bool ContactPass::inFrontOfNearSide(const PairInfo& pair, const CContact& c) const {
    if (!pair.near || !pair.againstImmovable) return false;
    const Vec3& p = c.point;
    return p.x * pair.nearUnit[0] + p.y * pair.nearUnit[1] + p.z * pair.nearUnit[2] >= pair.nearDepth - CONTACT_SKIN;
}

// The contact island a current contact is solved in: its glue always, any other contact only
// while its normal agrees with the sum over its island pair. Null otherwise; *release then says
// whether the contact is released instead (its islands belong to no contact island and are not
// members that fell back to plain islands). *pairSum is the pair's summed normal (null for glue).
CContactIsland* ContactPass::assignee(const ContactRecord& r, bool* release, const Vec3** pairSum) const {
    const CIsland* A = r.A;
    const CIsland* B = r.B;
    auto* K = static_cast<CContactIsland*>(A->contactIsland ? A->contactIsland : B->contactIsland);
    *release = false;
    *pairSum = nullptr;
    if (r.flags & CONTACT_GLUED) return K;
    const Vec3* sum = pairNormals_.find(A->id, B->id);
    *pairSum = sum;
    if (!sum || !agreesWith(Vec3(r.normal[0], r.normal[1], r.normal[2]), *sum)) return nullptr;
    if (!K) *release = !((A->flags | B->flags) & ISLAND_ACTIVE_CONTACT);
    return K;
}

// 7b for one entry: decides for snapshot entry j, when it is a current contact, where it is
// solved and how it is pushed out (any thread; only the contact's own entry is read and then
// written). A contact of a described pair takes what the pair decided; glue and contacts of
// pairs that could not be described are decided on their own, with the same result except that a
// contact against the pair's summed normal is not solved even in front of the side that carries
// the body (such a pair has no near side found: findNearSides).
void ContactPass::assignOne(uint32_t j) {
    const ContactRecord r = work_[j].record;
    Assignment& a = work_[j].assignment;
    if (r.kind != kCurrent) {
        a = Assignment{}; // neither solved, released here nor corrected
        return;
    }
    const Vec3 normal(r.normal[0], r.normal[1], r.normal[2]);
    a.flags = r.flags;
    a.release = 0;
    a.correct = 0;
    a.local = 1;
    if (r.pair == kNoPair) {
        bool release = false;
        const Vec3* pairSum = nullptr;
        a.K = assignee(r, &release, &pairSum);
        a.release = release;
        a.correct = a.K && !(r.flags & CONTACT_GLUED) && needsCorrection(r.flags, r.A, r.B);
        if (a.correct) {
            const Vec3 along = supportNormal(r, pairSum);
            storeAlong(a.along, along, r.flipped);
            a.local = correctsOnlyMembersOf(*snapshot_[j], a.K);
        }
        return;
    }
    const PairInfo& pair = pairs_[r.pair];
    const Vec3& sum = pairNormals_.vector(r.pair);
    if (!agreesWith(normal, sum) && !inFrontOfNearSide(pair, *snapshot_[j])) {
        a.K = nullptr;
        return;
    }
    a.K = pair.K;
    if (!a.K) {
        a.release = pair.release;
        return;
    }
    a.correct = pair.corrected || (r.flags & CONTACT_SPEED_DEPENDENT);
    if (!a.correct) return;
    // As supportNormal() decides.
    Vec3 along = normal;
    if (!pair.selfTouch && pair.valid) {
        const Vec3 n(pair.unit[0], pair.unit[1], pair.unit[2]);
        if (alongPairNormal(dot(normal, n), pair.againstImmovable)) along = n;
    }
    storeAlong(a.along, along, r.flipped);
    if (!cornersRead_ || (r.freeCorners & kFreeElsewhere))
        a.local = correctsOnlyMembersOf(*snapshot_[j], a.K);
    else
        a.local = (!(r.freeCorners & kFreeInA) || pair.aInK) && (!(r.freeCorners & kFreeInB) || pair.bInK);
}

void ContactPass::assignRange(uint32_t begin, uint32_t end, Tally* tally) {
    for (uint32_t j = begin; j < end; ++j) {
        assignOne(j);
        if (tally) tally->add(work_[j].assignment);
    }
}

// 7b. Every current contact goes to its contact island when its normal agrees with its pair's,
// in contact order, and the corrected ones push their overlap out. When the corrections can be
// grouped by contact island, each group is applied by the thread that solves its contact island
// (the solving threads then add them side by side, each next to the rows it fills from the same
// nodes); the groups of contact islands not solved this sub-step are applied here.
void ContactPass::assignContacts(Round& round) {
    const uint32_t count = snapshot_.size();
    Tally tally = startTally(currentCount_ >= parallelContacts_);
    if (round.started) {
        // The helpers assign chunks; the stepping thread counts them in order as they are done.
        const uint32_t chunks = (count + contactChunk_ - 1) / contactChunk_;
        chunkAssigned_.resizeUninitialized(chunks); // within the storage reserved in run()
        if (chunks) std::memset(chunkAssigned_.begin(), 0, chunks);
        round.openAssignment(chunks);
        for (uint32_t k = 0; k < chunks;) {
            if (Round::done(chunkAssigned_.begin(), k)) {
                for (uint32_t j = k * contactChunk_, end = std::min(count, j + contactChunk_); j < end; ++j)
                    tally.add(work_[j].assignment);
                ++k;
            } else if (!round.assignOne()) {
                threadYield(); // every chunk is taken: chunk k is being assigned by a helper
            }
        }
        round.close();
    } else {
        assignRange(0, count, &tally); // counted as assigned: one walk instead of two
    }
    if (listAssigned(tally)) {
        correctionsDeferred_ = true;
        for (const CContactIsland* k : discard_) applyGroup(k->passIndex);
        return;
    }
    for (uint32_t j = 0; j < count; ++j) applyCorrection(j);
}

namespace {

// A position correction reads the contact, its tetrahedra's corner lists and every free
// corner's flags and correction sums. A contact island's group of corrections finds them cold
// (the pass read them long before, or on other threads) and lies scattered over the pass's
// order, so the group fetches them in stages ahead: the contact (fetchContact) eight
// corrections ahead, its corner lists four ahead, its corners two ahead. This more than halves
// what the corrections cost in a settling pile.
void fetchContact(const CContact* c) {
    keepFetchHints();
    __builtin_prefetch(&c->penetration);
    __builtin_prefetch(&c->tet0);
    c->prefetchWeights();
}

void fetchCornerLists(const CContact* c) {
    keepFetchHints();
    __builtin_prefetch(&c->tet0->nodes);
    __builtin_prefetch(&c->tet1->nodes);
}

void fetchCorners(const CContact* c) {
    keepFetchHints();
    for (const CStaticTet* t : {c->tet0, c->tet1})
        for (const CStaticNode* n : t->nodes) {
            __builtin_prefetch(&n->flags);
            if (t->isStatic()) continue; // a static tetrahedron's corners are never corrected
            __builtin_prefetch(&static_cast<const CNode*>(n)->positionCorrection, 1);
            __builtin_prefetch(&static_cast<const CNode*>(n)->correctionWeight, 1);
        }
}

} // namespace

void ContactPass::applyGroup(uint32_t group) {
    // The stages' distances (see fetchContact): each stage reads what the one before fetched.
    constexpr uint32_t kContactAhead = 8;
    constexpr uint32_t kCornerListsAhead = 4;
    constexpr uint32_t kCornersAhead = 2;
    const uint32_t end = groupStart_[group];
    for (uint32_t i = group ? groupStart_[group - 1] : 0; i < end; ++i) {
        if (i + kContactAhead < end) {
            __builtin_prefetch(&work_[correctionOrder_[i + kContactAhead]]);
            fetchContact(snapshot_[correctionOrder_[i + kContactAhead]]);
        }
        if (i + kCornerListsAhead < end) fetchCornerLists(snapshot_[correctionOrder_[i + kCornerListsAhead]]);
        if (i + kCornersAhead < end) fetchCorners(snapshot_[correctionOrder_[i + kCornersAhead]]);
        applyCorrection(correctionOrder_[i]);
    }
}

void ContactPass::applyCorrections(const CContactIsland& K) {
    if (correctionsDeferred_ && K.passIndex < built_.size() && built_[K.passIndex] == &K) applyGroup(K.passIndex);
}

void ContactPass::Tally::add(const Assignment& a) {
    if (!a.K) return;
    a.K->assignedCount += listed(a);
    if (!a.correct) return;
    ++corrected;
    local = local && a.local;
    if (inGroup) ++inGroup[a.K->passIndex];
}

ContactPass::Tally ContactPass::startTally(bool groupable) {
    Tally tally;
    const uint32_t groups = built_.size();
    if (groupable && groups >= 2 && groupStart_.reserve(groups + 1)) {
        groupStart_.resizeUninitialized(groups + 1);
        std::memset(groupStart_.begin(), 0, (groups + 1) * sizeof(uint32_t));
        tally.inGroup = groupStart_.begin() + 1;
    }
    return tally;
}

// Lists each contact island's contacts and the contacts released, in contact order; the lists
// are sized first (from the tally) so that each grows once per sub-step instead of doubling its
// way up. A node's correction is a sum over its contacts, so each node must take them in contact
// order. When every corrected contact moves only nodes of its own contact island, the contact
// islands' corrections can be applied side by side, each walking its own contacts in order: the
// listing then also groups them by contact island (groupStart_[g] is the end of group g,
// correctionOrder_ the contacts; once applied, group g is the range before groupStart_[g]) and
// says whether it did: not when a contact moves another's nodes, there are fewer than two
// contact islands, the tally was not started for grouping, or the grouping's lists could not be
// had.
bool ContactPass::listAssigned(const Tally& tally) {
    const uint32_t count = snapshot_.size();
    const uint32_t groups = built_.size();
    const bool grouped = tally.inGroup && tally.local && correctionOrder_.reserve(tally.corrected);
    if (grouped) {
        for (uint32_t g = 0; g < groups; ++g) groupStart_[g + 1] += groupStart_[g];
        correctionOrder_.resizeUninitialized(tally.corrected);
    }
    for (CContactIsland* k : built_)
        if (k->assignedCount) {
            k->contacts.reserveExact(k->assignedCount); // refused: the appends below grow it
            k->assignedCount = 0;
        }
    for (uint32_t j = 0; j < count; ++j) {
        const Assignment& a = work_[j].assignment;
        CContact* c = snapshot_[j];
        if (!a.K) {
            if (a.release) release_.pushBack(c);
            continue;
        }
        if (Tally::listed(a)) a.K->contacts.pushBack(c);
        if (grouped && a.correct) correctionOrder_[groupStart_[a.K->passIndex]++] = j;
    }
    return grouped;
}

void ContactPass::applyCorrection(uint32_t j) {
    const Assignment& a = work_[j].assignment;
    if (a.correct) snapshot_[j]->applyPositionCorrection(Vec3(a.along[0], a.along[1], a.along[2]));
}

// The direction in which a contact's island pair supports each other: their contacts' normals
// summed by overlap volume (assignee() only hands on contacts whose normal agrees with it). Each
// contact's own normal tilts with the clipping: a tetrahedron lying on a face dips its side faces
// into the support by the contact depth, and their areas tilt the normal by about depth / cell
// size, so pushing along it shoves the corners sideways every sub-step and fine bodies never come
// to rest (a cube of 4 x 4 x 4 cells of 0.125 on a slab jittered without end; docs/contacts.md).
// The sum over the pair cancels the tilts. It does so only for contacts on the faces that carry
// the pair, though: a block lying in a pit or a fragment in a crack of its parent also touches
// side faces, nearly square to the sum, and pushing their overlap out along the sum lifts the
// block by the side faces' depth every sub-step (a block in a pit with slanted sides of a fixed
// body was lifted and dropped back, sub-step after sub-step). Against a fixed or resting island those contacts are
// pushed out along their own normals. Between two moving islands they keep the pair's normal: a
// projectile lying on the cube it had cracked, the crack tilting the normals under it, was
// pushed sideways to and fro and kept both awake (the demo's default shot). Contacts
// solved only by the slack of agreesWith (square to the sum or a little past it) are pushed out
// along their own normals between moving islands as well: pushed along the sum, a cube of
// 4 x 4 x 4 cells stacked on another at friction 1.0 slid instead of sleeping;
// not pushed out at all, a block pressed between the upright sides of a free body's pit rose out
// of it.
Vec3 ContactPass::supportNormal(const ContactRecord& r, const Vec3* sum) const {
    const Vec3 normal(r.normal[0], r.normal[1], r.normal[2]);
    // A body touching itself has no one direction of support.
    if (r.A == r.B) return normal;
    double unit[3];
    if (!sum || !directionOf(*sum, unit)) return normal;
    const Vec3 n(unit[0], unit[1], unit[2]);
    const bool againstImmovable = inactive(r.A) || inactive(r.B);
    return alongPairNormal(dot(normal, n), againstImmovable) ? n : normal;
}

void ContactPass::releaseContacts(CScene& scene) {
    for (CContact* c : release_) scene.destroyContact(c);
    release_.clear();
}

void ContactPass::finish() {
    correctionsDeferred_ = false;
    for (CContactIsland* k : discard_) delete k;
    discard_.clear();
}
