// The contact island's joint system: its build from the members' systems plus the
// contact-neighbour blocks, the serial fill and the scatter of the contact force model's rows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contact/CContact.h"
#include "contact/CContactIsland.h"
#include "solve/CIsland.h"
#include "scene/CNode.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "scene/CStaticTet.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "contact/ContactTable.h"
#include "solve/ParData.h"
#include "solve/coarseSpace.h"
#include "solve/islandSystem.h"
#include "core/laneKernels.h"
#include "solve/parallelSolve.h"
#include "prefetchLines.h"
#include "core/radixSort.h"
#include "scene/tetModel.h"

// The four-lane helpers below never cross this file (they are inlined into its kernels), so the
// note GCC gives about the calling convention of 32-byte vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// The row's stored block for `column`, or null when the row has none.
SystemBlock* searchBlocks(SystemRow* row, uint32_t column) {
    SystemBlock* blocks = row->blocks();
    for (uint32_t k = 0; k < row->storedBlocks; ++k)
        if (blocks[k].column() == column) return blocks + k;
    return nullptr;
}

// The row's stored block for the column of `columnRow`, a later row, as that row's table of
// blocks read transposed names it: a contact column lies after the row's island blocks, a dozen
// on average in a pile, and the table's entries are 8 bytes where the row's blocks are 96. The
// table lists the earlier rows in system order, so the entry sought is the one after all entries
// of rows before `row`: counting those takes no branch on the data, where a search's exit is
// mispredicted at most lookups. Null when the table has no entry for the row (an incomplete
// pattern).
SystemBlock* blockFromTable(const SystemRow* row, const SystemRow* columnRow) {
    const TransposedBlock* table = columnRow->transposed();
    const uint32_t n = columnRow->transposedBlocks;
    const uint32_t key = row->ownOffset;
    uint32_t before = 0;
    for (uint32_t k = 0; k < n; ++k) before += table[k].offset < key;
    if (before == n || table[before].offset != key) return nullptr;
    return const_cast<SystemBlock*>(&columnRow->transposedBlock(table[before]));
}

// The tetrahedron's record in its island's system, whose block slots place the blocks between
// its corners, or null when it has none.
const IslandTetRecord* systemRecordOf(const CStaticTet* t) {
    if (t->isStatic() || !t->island) return nullptr;
    const auto* T = static_cast<const CTet*>(t);
    const auto* data = static_cast<const TetSolverData*>(T->solverData);
    const IslandTetRecord* records = t->island->tetRecords;
    if (!data || !records || data->tetRecordIndex < 0 || data->tetRecordIndex >= t->island->tetRecordsEnd - records)
        return nullptr;
    const IslandTetRecord* record = records + data->tetRecordIndex;
    return record->tet == T ? record : nullptr;
}

// The row's stored block for the column of `columnRow`, a row at or after it, looked up in the
// column row's table and else searched for among the row's blocks; null when the row has none.
SystemBlock* blockAfter(SystemRow* row, const SystemRow* columnRow) {
    if (SystemBlock* block = blockFromTable(row, columnRow)) return block;
    return searchBlocks(row, columnRow->ownOffset);
}

// Where the serial fill finds a contact's blocks: the rows of its two tetrahedra's corners.
struct ContactBlockFinder {
    const IslandTetRecord* records[2]; // tet0's and tet1's, or null
    const uint16_t* cornerPairs;       // the contact's entries of the cross-block cache, or null
    const CContactIsland::CrossPair* pairs;

    ContactBlockFinder(const ContactRows& rows, const uint16_t* cornerPairs, const CContactIsland::CrossPair* pairs)
        : records{systemRecordOf(rows.tets[0]), systemRecordOf(rows.tets[1])}, cornerPairs(cornerPairs), pairs(pairs) {}

    // The row's stored block for the column of `columnRow`, a row at or after it in system
    // order, for corner i's row and corner j's column, or null when the row has none. Between
    // corners of one tetrahedron the tetrahedron's record names the block, between the two
    // tetrahedra's corners the cross-block cache (both checked against the block's column); any
    // other column is looked up in the column row's table. A block none of them places is
    // searched for among the row's blocks.
    SystemBlock* operator()(SystemRow* row, const SystemRow* columnRow, int i, int j) const {
        SystemBlock* block = nullptr;
        if ((i < 4) == (j < 4)) {
            if (const IslandTetRecord* record = records[i >> 2]) {
                const uint32_t slot = record->blockSlot[i & 3][j & 3];
                if (slot != 0 && slot != IslandTetRecord::kTransposedSlot && slot <= row->storedBlocks)
                    block = row->blocks() + (slot - 1);
            }
        } else if (cornerPairs) {
            const uint32_t number = i < 4 ? cornerPairs[4 * i + (j - 4)] : cornerPairs[4 * j + (i - 4)];
            if (number != 0) block = pairs[number - 1].block;
        }
        if (block && block->column() == columnRow->ownOffset) return block;
        return blockAfter(row, columnRow);
    }
};

// A contact's B and P (see ContactRows) by columns in lanes, the fourth lane zero, the way the
// system's blocks store their columns: a block (i, j) = s_i s_j B + q_ij P is then formed and added
// a column at a time, each lane by the scalar operations in the scalar order, so with the scalar
// bits.
struct ContactColumns {
    Lanes base[3];
    Lanes pitch[3];
    // Every entry of P is finite, so q P is an exact zero (of either sign) wherever q is 0: the
    // blocks between the two tetrahedra's corners are then s_i s_j B alone. Adding a zero of
    // either sign leaves a stored block as it was: its entries start at +0 (or the node mass) and
    // only ever gain sums, and a sum is -0 only when both terms are.
    bool pitchFinite = true;

    explicit ContactColumns(const ContactRows& rows) {
        for (int c = 0; c < 3; ++c) {
            base[c] = Lanes{rows.base[0][c], rows.base[1][c], rows.base[2][c], 0.0};
            pitch[c] = Lanes{rows.pitch[0][c], rows.pitch[1][c], rows.pitch[2][c], 0.0};
            for (int r = 0; r < 3; ++r) pitchFinite = pitchFinite && std::isfinite(rows.pitch[r][c]);
        }
    }
};

ZEL_LANE_INLINE Lanes lanesAt(const void* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// v with its fourth lane +0 (a bit mask): a block's first column keeps its column tag there, and
// the other columns' fourth doubles stay as they are.
ZEL_LANE_INLINE Lanes firstThreeLanes(const Lanes& v) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & LaneBits{-1, -1, -1, 0});
}

// The spin damper's part of block (i, j), spin a_i a_j^T (ContactRows), added by columns.
ZEL_LANE_INLINE void addSpinBlock(const ContactRows& rows, int i, int j, Lanes block[3]) {
    const Vec3& a = rows.spinAxis[i];
    const Vec3& b = rows.spinAxis[j];
    const Lanes column{rows.spin * a.x, rows.spin * a.y, rows.spin * a.z, 0.0};
    block[0] = block[0] + column * b.x;
    block[1] = block[1] + column * b.y;
    block[2] = block[2] + column * b.z;
}

// Adds row i of a contact's rows to the system: each free column's block into the row's block
// for that column (found by blockFor) unless the column's row comes first (the row stores only
// the diagonal and the columns after it; that row adds the transposed block, which a contact's
// rows give it too), every other column's block times that corner's velocity out of the
// right-hand side. Returns the number of blocks dropped for a missing column.
template <class BlockFor>
ZEL_LANE_INLINE uint32_t scatterRow(IslandSystem& system, const ContactRows& rows, const ContactColumns& columns, int i,
                                    const BlockFor& blockFor) {
    uint32_t dropped = 0;
    auto* row = static_cast<SystemRow*>(static_cast<CNode*>(rows.nodes[i])->link);
    Vec3& b = vectorAt(system.b, row->ownOffset);
    b.x += rows.rhs[i].x;
    b.y += rows.rhs[i].y;
    b.z += rows.rhs[i].z;
    for (int j = 0; j < kContactCorners; ++j) {
        double s, q;
        rows.blockFactors(i, j, s, q);
        Lanes block[3];
        if ((rows.freeMask >> j) & 1) {
            const auto* columnRow = static_cast<const SystemRow*>(rows.nodes[j]->link);
            if (columnRow < row) continue;
            SystemBlock* target = blockFor(row, columnRow, i, j);
            if (!target) {
                ++dropped;
                continue;
            }
            if (ContactRows::sameSide(i, j) || !columns.pitchFinite)
                for (int c = 0; c < 3; ++c) block[c] = s * columns.base[c] + q * columns.pitch[c];
            else
                for (int c = 0; c < 3; ++c) block[c] = s * columns.base[c];
            if (rows.spin != 0) addSpinBlock(rows, i, j, block);
            for (int c = 0; c < 3; ++c) {
                const Lanes sum = lanesAt(target->byColumn[c]) + firstThreeLanes(block[c]);
                std::memcpy(target->byColumn[c], &sum, sizeof sum);
            }
        } else {
            for (int c = 0; c < 3; ++c) block[c] = s * columns.base[c] + q * columns.pitch[c];
            if (rows.spin != 0) addSpinBlock(rows, i, j, block);
            const Vec3& v = rows.velocity[j];
            const Lanes bv = block[0] * v.x + block[1] * v.y + block[2] * v.z;
            b.x -= bv[0];
            b.y -= bv[1];
            b.z -= bv[2];
        }
    }
    return dropped;
}

// The serial fill finds each contact, its tetrahedra and their corners cold: the contact pass
// read them on other threads or long before, and the contacts lie far apart in memory. They are
// fetched in stages ahead of the contact's rows: the contact (its prefetchRecord) eight contacts
// ahead, its tetrahedra four ahead, their corners two ahead.
void fetchTetrahedra(const CContact* c) {
    keepFetchHints();
    for (const CStaticTet* t : {c->tet0, c->tet1}) {
        __builtin_prefetch(&t->flags);
        __builtin_prefetch(&t->nodes);
        if (t->isStatic()) continue;
        __builtin_prefetch(&static_cast<const CTet*>(t)->solverData);
        __builtin_prefetch(&static_cast<const CTet*>(t)->mass);
    }
}

void fetchCorners(const CContact* c) {
    keepFetchHints();
    for (const CStaticTet* t : {c->tet0, c->tet1})
        for (const CStaticNode* n : t->nodes) {
            __builtin_prefetch(&n->flags);
            __builtin_prefetch(&n->velocity);
        }
}

// A contact's rows: all of them (serial fill), placed by the contact's tetrahedra and the column
// rows' tables. Built for AVX2 and the baseline processor, with the same bits.
ZEL_LANE_KERNEL uint32_t scatterContactRows(IslandSystem& system, const ContactRows& rows, const uint16_t* cornerPairs,
                                            const CContactIsland::CrossPair* pairs) {
    const ContactBlockFinder blockFor(rows, cornerPairs, pairs);
    const ContactColumns columns(rows);
    uint32_t dropped = 0;
    for (int i = 0; i < kContactCorners; ++i)
        if ((rows.rowMask >> i) & 1) dropped += scatterRow(system, rows, columns, i, blockFor);
    return dropped;
}

// The rows of a contact whose node rows lie in [first, end) (shared fill: the rows of one part),
// placed as the serial fill places them.
ZEL_LANE_KERNEL void scatterPartRows(IslandSystem& system, const ContactRows& rows, const uint16_t* cornerPairs,
                                     const CContactIsland::CrossPair* pairs, const SystemRow* first,
                                     const SystemRow* end) {
    const ContactBlockFinder blockFor(rows, cornerPairs, pairs);
    const ContactColumns columns(rows);
    for (int i = 0; i < kContactCorners; ++i) {
        if (!((rows.rowMask >> i) & 1)) continue;
        const auto* row = static_cast<const SystemRow*>(static_cast<CNode*>(rows.nodes[i])->link);
        if (row >= first && row < end) scatterRow(system, rows, columns, i, blockFor);
    }
}

} // namespace

// The contact pass lists a contact island's contacts in the order of the contact table's slots,
// which its hash scatters over the whole pile: each of the passes over the list (linking, resting
// loads, fill) then meets the tetrahedra, corners and system rows of consecutive contacts in
// unrelated places, and once a contact island's rows and contacts outgrow the caches (a column
// of eight cubes: 1,000 rows, 3,000 contacts) most of those passes' time went to misses. In the
// order of the tetrahedron ids, which run through each body cell by cell, consecutive contacts
// share corners and rows. The ids are unique per contact and the same on every thread count.
void CContactIsland::orderContacts() {
    const uint32_t n = contacts.size();
    if (n < 2) return;
    struct Keyed {
        uint64_t key;
        CContact* contact;
    };
    const CSolver::TempBlock held(*scene->solver(), 2ull * n * sizeof(Keyed));
    auto* keyed = reinterpret_cast<Keyed*>(held.block);
    if (!keyed) return;
    bool ordered = true;
    for (uint32_t i = 0; i < n; ++i) {
        if (i + 8 < n) __builtin_prefetch(&contacts[i + 8]->tetId0);
        const CContact* c = contacts[i];
        using Table = ContactTable<CContact>;
        const uint64_t key = Table::orderWord(Table::keyOf(c->smallerId(), c->largerId()));
        ordered = ordered && (i == 0 || keyed[i - 1].key <= key);
        keyed[i] = {key, contacts[i]};
    }
    if (!ordered) {
        radixSortBy(keyed, keyed + n, n, [](const Keyed& k) { return k.key; });
        for (uint32_t i = 0; i < n; ++i) contacts[i] = keyed[i].contact;
    }
}

namespace {

struct LayOutContext {
    CContactIsland* island;
    double H;
    ParData* slot;
    IslandSystem* system;
};

} // namespace

uint32_t restingLoadsChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch&) {
    const uint32_t start = jobword::next(claimedWord);
    const uint32_t count = jobword::count(claimedWord);
    if (start >= count) return count;
    static_cast<CContactIsland*>(slot.phase.contactIsland)->computeRestingLoads();
    processed += count - start;
    return count;
}

IslandSystem* CContactIsland::buildSystem(double H, ParData* slot, JobScratch* scratch, bool restingLoadsInFill) {
    orderContacts();
    // Taken after the ordering's scratch is given back, so that it lies where that did.
    takeCoarseBlock();
    // The cross-block cache serves both fills.
    if (!linkContactNeighbours(true)) {
        releaseCoarseBlock();
        return nullptr;
    }
    fitCoarseBlock();
    if (!slot || !scratch) {
        // The resting loads read only the contacts, their masks and the members' masses: found
        // before the system's block is taken, their scratch lies where the block then goes
        // instead of past its end, and the pool's touched stretch is the larger of the two
        // instead of their sum.
        computeRestingLoads();
        return layOutSystem(H, slot);
    }
    if (restingLoadsInFill) {
        // The masks are then read by the resting loads while the owner prepares the contacts,
        // which would gather them if they were not in step.
        if (contactMasks.size() != contacts.size()) computeContactMasks();
        return layOutSystem(H, slot);
    }
    // A shared solve finds them on a helper meanwhile (they read nothing the layout writes, and
    // the linking has gathered the masks): on the owner the other threads waited for both
    // (docs/solver.md). Their scratch then lies
    // beside the system's block instead of where the block goes.
    slot->phase.contactIsland = this;
    LayOutContext context{this, H, slot, nullptr};
    runOwnerPhaseBeside(
        *slot, JOB_RESTING_LOADS, 1, *scratch,
        [](void* c) {
            auto* x = static_cast<LayOutContext*>(c);
            x->system = x->island->layOutSystem(x->H, x->slot);
        },
        &context);
    return context.system;
}

IslandSystem* CContactIsland::layOutSystem(double H, ParData* slot) {
    views.clear();
    views.reserve(islands.size());
    uint64_t bytes = 0;
    uint32_t offset = 0;
    for (CIsland* island : islands) {
        const IslandRowsView v = rowsOf(*island);
        if (!views.pushBack(v)) {
            abandonLayout();
            return nullptr;
        }
        bytes += systemSize(island->entryCount, island->numNodes);
        offset = assignSystemOffsets(v, offset);
    }
    bytes += pairedEntryBytes(contactNeighbourEntries);
    if (slot) bytes += 16ull * uint64_t(nodeTotal);
    // A large system without a coarse level is solved by the one-reduction iteration, whose
    // tables follow the rows.
    if (!usesCoarseSpace(islands.size())) bytes += oneReductionBytes(uint32_t(nodeTotal));
    // The coarse space of the solve follows the system's own bytes (past its limit) when it has
    // no block of its own.
    const uint64_t systemBytes = bytes;
    if (usesCoarseSpace(islands.size()) && !coarseBlock) bytes += coarseSpaceBytes(islands.size(), uint32_t(nodeTotal));
    CSolver* solver = scene->solver();
    void* block = bytes <= 0xffffffffull ? solver->getTempMemory(bytes) : nullptr;
    if (!block) {
        abandonLayout();
        return nullptr;
    }
    IslandSystem* system = initSystem(block, nodeTotal, static_cast<uint32_t>(systemBytes));
    const StepInputs step{scene->GetGravity(), H};
    if (!system || !initContactIslandRows(views.begin(), views.size(), *system, step, nullptr)) {
        solver->releaseTempMemory(block);
        abandonLayout();
        return nullptr;
    }
    resolveCrossBlocks();
    return system;
}

uint32_t CContactIsland::scatterRows(IslandSystem& system, const ContactRows& rows) const {
    return scatterContactRows(system, rows, nullptr, nullptr);
}

uint32_t CContactIsland::scatterRows(IslandSystem& system, const ContactRows& rows, uint32_t index) const {
    const uint16_t* cornerPairs = crossBlocks.cornerPairs ? crossBlocks.cornerPairs + 16 * index : nullptr;
    return scatterContactRows(system, rows, cornerPairs, crossBlocks.pairs);
}

void CContactIsland::resolveCrossBlocks() {
    for (uint32_t k = 0; k < crossBlocks.pairCount; ++k) {
        CrossPair& pair = crossBlocks.pairs[k];
        auto* p = static_cast<SystemRow*>(pair.nodes[0]->link);
        auto* d = static_cast<SystemRow*>(pair.nodes[1]->link);
        pair.block = p < d ? blockAfter(p, d) : blockAfter(d, p);
    }
}

void CContactIsland::assembleMembers(IslandSystem& system, double H) {
    if (islands.size() == 1) {
        assembleTets(views[0], system, H);
        selectSolverSettings();
    } else {
        selectSolverSettings();
        for (const IslandRowsView& v : views) assembleTets(v, system, H);
    }
    for (uint32_t m = 0; m < islands.size(); ++m)
        if (islands[m]->flags & ISLAND_AXIS_SPRINGS) addAxisSprings(views[m], system, H);
}

void CContactIsland::computeRestingLoads() {
    const ContactTotals totals = computeTotals();
    if (totals.contactVolume == 0 && totals.glueVolume == 0) {
        // No contact rows are filled: no loads either.
        clearRestingLoads();
        return;
    }
    computeRestingScales(totals);
}

void CContactIsland::assembleContacts(IslandSystem& system, double H) {
    const ContactTotals totals = computeTotals();
    if (totals.contactVolume == 0 && totals.glueVolume == 0) {
        releaseCrossBlocks();
        return;
    }
    const ContactEnvironment env = environment();
    ContactRows rows;
    const uint32_t count = contacts.size();
    for (uint32_t i = 0; i < count; ++i) {
        if (i + 8 < count) contacts[i + 8]->prefetchRecord();
        if (i + 4 < count) fetchTetrahedra(contacts[i + 4]);
        if (i + 2 < count) fetchCorners(contacts[i + 2]);
        CContact* c = contacts[i];
        if ((c->tet0->flags | c->tet1->flags) & kTetHostFlag22) reported.pushBack(c);
        const uint8_t mask = contactMask(i);
        if (c->flags & CONTACT_GLUED) {
            glueBlockRows(*c, H, mask, nullptr, &rows);
        } else {
            contactBlockRows(*c, H, totals, env, mask, nullptr, &rows, restingScale(i), supportPlane(i));
        }
        scatterRows(system, rows, i);
    }
    releaseCrossBlocks();
    flushReported();
    contactMasks.clear();
    clearRestingLoads();
}

void CContactIsland::assemble(IslandSystem& system, double H) {
    assembleMembers(system, H);
    assembleContacts(system, H);
}

void CContactIsland::flushReported() {
    if (!reported.size()) return;
    {
        CriticalSectionLock guard(solvedContactsLock());
        Array<CContact*>& solved = scene->solvedContacts();
        for (CContact* c : reported)
            if (!solved.pushBack(c)) {
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                break;
            }
    }
    reported.clear();
}

// Shared fill: the owner prepares while other threads fill the member rows (kind 100), every
// thread may take chunks of the contacts' coefficients (kind 500), then each part of the rows
// takes its contacts' rows (kind 101). Each row is written by the one thread that took its part,
// in contact-list order and through the serial fill's block finder, so the result is bit for bit
// the serial fill's.
namespace {

struct SharedFillContext {
    CContactIsland* island;
    double H;
};

void prepareOnOwner(void* context) {
    auto* c = static_cast<SharedFillContext*>(context);
    c->island->prepareSharedContacts(c->H);
}

void restingLoadsOf(void* island) { static_cast<CContactIsland*>(island)->computeRestingLoads(); }

} // namespace

void CContactIsland::prepareSharedContacts(double H) {
    sharedH = H;
    sharedTotals = computeTotals();
    sharedEnv = environment();
    releaseSharedParts();
    if (sharedTotals.contactVolume == 0 && sharedTotals.glueVolume == 0) {
        sharedTotals.inverseContactVolume = 0;
        sharedTotals.inverseGlueVolume = 0;
        return;
    }
    partMasks = static_cast<uint8_t*>(scene->solver()->getTempMemory(contacts.size()));
    if (!partMasks) return; // assembleShared fills the contacts' rows by contact instead
    // The linking gathered the free masks, and the nodes have not changed since.
    if (contactMasks.size() != contacts.size()) computeContactMasks();
    for (CContact* c : contacts)
        if ((c->tet0->flags | c->tet1->flags) & kTetHostFlag22) reported.pushBack(c);
    flushReported();
}

void CContactIsland::computeSharedCoefficients(uint32_t first, uint32_t last) {
    for (uint32_t i = first; i < last; ++i) {
        CContact* c = contacts[i];
        const uint8_t mask = contactMask(i);
        if (!(c->flags & CONTACT_GLUED))
            computeContactCoefficients(*c, sharedH, sharedTotals, sharedEnv, mask, restingScale(i), supportPlane(i));
        if (!partMasks) continue;
        // The parts whose rows the contact gives rows to: its free corners'.
        uint8_t parts = 0;
        for (int corner = 0; corner < kContactCorners; ++corner) {
            if (!((mask >> corner) & 1)) continue;
            const CStaticNode* n = corner < 4 ? c->tet0->nodes[corner] : c->tet1->nodes[corner - 4];
            const auto* row = static_cast<const SystemRow*>(static_cast<const CNode*>(n)->link);
            uint32_t p = 0;
            while (p + 1 < partCount && row >= partRows[p + 1]) ++p;
            parts = uint8_t(parts | (1u << p));
        }
        partMasks[i] = parts;
    }
}

void CContactIsland::fillPartContactRows(IslandSystem& system, uint32_t part) {
    const SystemRow* first = partRows[part];
    const SystemRow* end = partRows[part + 1];
    const uint32_t bit = 1u << part;
    const uint16_t* cornerPairs = crossBlocks.cornerPairs;
    ContactRows rows;
    for (uint32_t i = 0; i < contacts.size(); ++i) {
        if (!(partMasks[i] & bit)) continue;
        const CContact* c = contacts[i];
        const uint8_t mask = contactMask(i);
        if (c->flags & CONTACT_GLUED) {
            glueBlockRows(*c, sharedH, mask, nullptr, &rows);
        } else {
            storedContactBlockRows(*c, sharedH, sharedTotals, sharedEnv, mask, &rows, restingScale(i), supportPlane(i));
        }
        scatterPartRows(system, rows, cornerPairs ? cornerPairs + 16 * i : nullptr, crossBlocks.pairs, first, end);
    }
}

uint32_t contactCoefficientsChunk(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch&) {
    auto* k = static_cast<CContactIsland*>(slot.phase.contactIsland);
    const uint32_t start = jobword::next(claimedWord);
    const uint32_t count = jobword::count(claimedWord);
    const uint32_t end = start + kJobChunk < count ? start + kJobChunk : count;
    if (start < end) k->computeSharedCoefficients(start, end);
    processed += end > start ? end - start : 0;
    return end;
}

void contactPartRows(ParData& slot, uint32_t first, uint32_t last) {
    auto* k = static_cast<CContactIsland*>(slot.phase.contactIsland);
    for (uint32_t part = first; part < last; ++part) k->fillPartContactRows(*slot.phase.system, part);
}

void CContactIsland::assembleShared(ParData& slot, JobScratch& scratch, IslandSystem& system, double H,
                                    const uint32_t* partRowStarts, uint32_t parts, bool restingLoadsInFill) {
    SharedFillContext context{this, H};
    // The parts of the rows: the given ones, or one per thread of the dispatch, of about equal
    // row counts.
    const bool given = partRowStarts && parts != 0 && parts <= kJobParts;
    partCount = given       ? parts
                : slot.work ? uint32_t(std::min<int32_t>(std::max<int32_t>(slot.work->threadCount, 1), kJobParts))
                            : 1;
    {
        const uint64_t rowTotal = uint64_t(system.rowCount);
        uint32_t member = 0;
        uint64_t before = 0; // rows of the members before `member`
        for (uint32_t p = 0; p < partCount; ++p) {
            const uint64_t start = given ? std::min<uint64_t>(partRowStarts[p], rowTotal) : rowTotal * p / partCount;
            while (member < views.size() && start - before >= views[member].numNodes)
                before += views[member++].numNodes;
            partRows[p] = member < views.size() ? static_cast<SystemRow*>(views[member].nodes[start - before]->link)
                                                : reinterpret_cast<SystemRow*>(system.rowEnd);
        }
        partRows[partCount] = reinterpret_cast<SystemRow*>(system.rowEnd);
    }
    // One thread alone fills a single member faster by tetrahedra (assembleMembers).
    if (islands.size() > 1 || (slot.work && slot.work->threadCount > 1)) {
        selectSolverSettings();
        bool springs[256];
        const uint32_t n = views.size();
        if (n <= 256) {
            for (uint32_t m = 0; m < n; ++m) springs[m] = (islands[m]->flags & ISLAND_AXIS_SPRINGS) != 0;
            const uint32_t restingPart = restingLoadsInFill && given ? addWorkPart(slot, system) : kJobParts;
            ::assembleShared(slot, scratch, system, views.begin(), springs, n, H, prepareOnOwner, &context, partRows,
                             partCount, restingPart, restingLoadsInFill ? restingLoadsOf : nullptr, this);
            restingLoadsInFill = false;
        } else {
            assembleMembers(system, H);
            prepareOnOwner(&context);
        }
    } else {
        assembleMembers(system, H);
        prepareOnOwner(&context);
    }
    if (restingLoadsInFill) computeRestingLoads();
    if (sharedTotals.inverseContactVolume == 0 && sharedTotals.inverseGlueVolume == 0) {
        releaseCrossBlocks();
        contactMasks.clear();
        clearRestingLoads();
        return;
    }
    if (!partMasks) {
        // No room for the part masks: the rows by contact, which give the same bits.
        assembleContacts(system, H);
        return;
    }
    slot.phase.system = &system;
    slot.phase.contactIsland = this;
    // Each contact's coefficients are its own (the totals, its resting load and its body's
    // supports are fixed by now), so the contacts are shared out in any order: on the owner
    // alone, this loop took a third of a pile's shared fill at 4 threads.
    if (contacts.size() <= kJobMaxItems)
        runOwnerPhase(slot, JOB_CONTACT_COEFFICIENTS, contacts.size(), scratch);
    else
        computeSharedCoefficients(0, contacts.size());
    uint32_t partStarts[kJobParts + 1];
    for (uint32_t p = 0; p <= partCount; ++p) partStarts[p] = p;
    runOwnerPartedPhase(slot, JOB_CONTACT_PART_ROWS, partStarts, partCount, false, scratch);
    releaseSharedParts();
    releaseCrossBlocks();
    contactMasks.clear();
    clearRestingLoads();
}

uint32_t CContactIsland::addWorkPart(const ParData& slot, const IslandSystem& system) {
    const uint32_t threads = slot.work ? uint32_t(std::clamp<int32_t>(slot.work->threadCount, 1, kJobParts)) : 1;
    for (uint32_t p = 0; p < threads; ++p) {
        if (p < partCount && partRows[p] != partRows[p + 1]) continue;
        for (; partCount <= p; ++partCount) partRows[partCount + 1] = reinterpret_cast<SystemRow*>(system.rowEnd);
        return p;
    }
    return kJobParts;
}

void CContactIsland::releaseSharedParts() {
    if (partMasks) scene->solver()->releaseTempMemory(partMasks);
    partMasks = nullptr;
}
