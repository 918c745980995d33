#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "contact/CContact.h"
#include "contact/CContactIsland.h"
#include "solve/ParData.h"
#include "core/TempMemoryPool.h"
#include "contact/contactForceModel.h"
#include "bodiesFixture.h"
#include "solve/coarseSpace.h"
#include "core/engineMemory.h"
#include "islandFixtures.h"
#include "solve/islandSystem.h"
#include "solve/parallelSolve.h"
#include "systemTestKit.h"
#include "scene/tetModel.h"

namespace {

// Two blocks of one cell each, the second sunk 0.1 into the first from above and moving down:
// real islands from the island pass, real contacts from the overlap measurement.
struct ContactIslandFillTest : BodiesFixture {
    int cells = 1;        // cells along each edge of the unit blocks
    bool stacked = false; // a third block sunk 0.1 into the upper one from above, and the members listed
                          // upper, lower, top (the one that touches both first)
    Block lower, upper, top;
    CIsland* islandA = nullptr;
    CIsland* islandB = nullptr;
    std::vector<CContact*> made;
    CContactIsland* k = nullptr;
    std::vector<uint8_t> pool = std::vector<uint8_t>(1 << 20);

    void SetUp() override {
        scene->SetGravity(Vec3(0, 0, 0));
        const auto noPart = [](int, int, int) { return -1; };
        lower = buildBlock(scene, cells, cells, cells, Vec3(0, 0, 0), false, noPart, 1.0 / cells);
        upper = buildBlock(scene, cells, cells, cells, Vec3(0.2, 0.9, 0.1), false, noPart, 1.0 / cells);
        if (stacked) top = buildBlock(scene, cells, cells, cells, Vec3(0.1, 1.8, 0.2), false, noPart, 1.0 / cells);
        runIslandPass(scene);
        scene->solver()->resetTempMemory(pool.data(), int64_t(pool.size()));
        islandA = static_cast<CStaticTet*>(lower.tets[0])->island;
        islandB = static_cast<CStaticTet*>(upper.tets[0])->island;
        ASSERT_NE(islandA, nullptr);
        ASSERT_NE(islandB, nullptr);
        ASSERT_NE(islandA, islandB);
        for (Node* n : upper.nodes) static_cast<CStaticNode*>(n)->velocity = Vec3(0, -1, 0);
        k = new (CContactIsland::allocate()) CContactIsland(scene);
        std::vector<CIsland*> members = {islandA, islandB};
        if (stacked) members = {islandB, islandA, static_cast<CStaticTet*>(top.tets[0])->island};
        for (CIsland* i : members) {
            k->islands.pushBack(i);
            k->nodeTotal += int32_t(i->numNodes);
            i->contactIsland = k;
        }
        const auto touch = [&](const Block& below, const Block& above) {
            for (Tet* a : below.tets)
                for (Tet* b : above.tets) {
                    auto* c = new CContact(static_cast<CStaticTet*>(a), static_cast<CStaticTet*>(b));
                    if (c->update(scene->frameNumber(), false) && (c->flags & CONTACT_ACTIVE)) {
                        made.push_back(c);
                        k->contacts.pushBack(c);
                    } else {
                        delete c;
                    }
                }
        };
        touch(lower, upper);
        if (stacked) touch(upper, top);
        ASSERT_GT(k->contacts.size(), 0u);
    }
    void TearDown() override {
        if (k) delete k;
        for (CContact* c : made) delete c;
        scene->solver()->resetTempMemory(nullptr, 0);
    }

    // The contacts as they are now, so that a second fill can start from the same friction state.
    std::vector<CContact> savedContacts() const {
        std::vector<CContact> saved;
        for (CContact* c : made) saved.push_back(*c);
        return saved;
    }
    void restoreContacts(const std::vector<CContact>& saved) {
        for (size_t i = 0; i < made.size(); ++i) *made[i] = saved[i];
    }
    // A slot and scratch whose job word this thread has claimed, as the owner of a shared fill holds them.
    struct ClaimedSlot {
        ParData slot;
        JobScratch scratch;
        ClaimedSlot() { slot.job.store(jobword::make(0, 0, 1, 0)); }
    };
    // The same in a dispatch of `threads` threads of which only this one runs: the shared fill
    // cuts the rows into one part per thread, and this thread takes every part itself.
    struct ClaimedSlotOfDispatch : ClaimedSlot {
        WorkRecord work;
        explicit ClaimedSlotOfDispatch(int32_t threads) {
            work.threadCount = threads;
            slot.work = &work;
        }
    };

    Vec3 momentum(const IslandSystem* sys, bool solved) {
        Vec3 p(0, 0, 0);
        for (CIsland* i : {islandA, islandB})
            for (CStaticNode** n = i->nodesBegin(); n != i->nodesEnd(); ++n) {
                auto* node = static_cast<CNode*>(*n);
                const Vec3 v =
                    solved ? vectorAt(sys->x, static_cast<SystemRow*>(node->link)->ownOffset) : node->velocity;
                p.x += node->mass * v.x;
                p.y += node->mass * v.y;
                p.z += node->mass * v.z;
            }
        return p;
    }
    // Fills the system in the shared form, then again with the member rows from the shared form
    // and the contact rows from the serial contact-by-contact fill, from the same friction state:
    // the two must agree byte for byte (the shared fill makes each part's rows on its own).
    // squeeze: runs around the shared fill alone (the argument says which side: true before it).
    // threads: the dispatch's threads, one part of the rows each unless `partStarts` gives the
    // parts (part p from partStarts[p] / 8 of the rows on; the last entry 8).
    // restingLoadsInFill: the shared fill finds the resting loads in its first phase (the serial
    // fill before its layout).
    void expectSharedContactRowsGiveTheSerialBits(int32_t threads, const std::function<void(bool)>& squeeze = {},
                                                  const std::vector<uint32_t>& partStarts = {},
                                                  bool restingLoadsInFill = false) {
        SCOPED_TRACE(threads);
        const double H = 1.0 / 192;
        const std::vector<CContact> saved = savedContacts();
        ClaimedSlotOfDispatch owner(threads);
        ParData& slot = owner.slot;
        JobScratch& scratch = owner.scratch;

        IslandSystem* shared = k->buildSystem(H, &slot, restingLoadsInFill ? &scratch : nullptr, restingLoadsInFill);
        ASSERT_NE(shared, nullptr);
        std::vector<uint32_t> partRowStarts;
        for (uint32_t eighths : partStarts) partRowStarts.push_back(uint32_t(shared->rowCount) * eighths / 8);
        if (squeeze) squeeze(true);
        k->assembleShared(slot, scratch, *shared, H, partRowStarts.empty() ? nullptr : partRowStarts.data(),
                          partRowStarts.empty() ? 0 : uint32_t(partRowStarts.size() - 1), restingLoadsInFill);
        if (squeeze) squeeze(false);
        // The rows and b (the vectors start 16 bytes later in a block off a 32-byte boundary,
        // so the two systems are compared from their first rows and vectors on).
        const auto* sharedRows = reinterpret_cast<const uint8_t*>(shared->firstRow());
        const std::vector<uint8_t> rowsCopy(sharedRows, static_cast<const uint8_t*>(shared->rowEnd));
        const auto* sharedB = reinterpret_cast<const uint8_t*>(shared->b);
        const std::vector<uint8_t> bCopy(sharedB, sharedB + 32 * size_t(shared->rowCount));
        k->releaseContactNeighbours();

        // The same member rows, then the contacts filled serially from the same friction state.
        restoreContacts(saved);
        IslandSystem* serial = k->buildSystem(H, &slot);
        ASSERT_NE(serial, nullptr);
        const bool springs[2] = {false, false};
        assembleShared(slot, scratch, *serial, k->views.begin(), springs, k->islands.size(), H, nullptr, nullptr);
        k->assembleContacts(*serial, H);
        const auto* serialRows = reinterpret_cast<const uint8_t*>(serial->firstRow());
        ASSERT_EQ(size_t(serial->rowEnd - serialRows), rowsCopy.size());
        EXPECT_EQ(std::memcmp(rowsCopy.data(), serialRows, rowsCopy.size()), 0);
        EXPECT_EQ(std::memcmp(bCopy.data(), serial->b, bCopy.size()), 0);
        k->releaseContactNeighbours();
    }

    // Fills and solves the system whole, as the thread that takes the contact island alone does,
    // and again shared through a slot, from the same friction state: the rows, b and the
    // solution must agree byte for byte, whichever way the dispatch hands the contact island out.
    void expectWholeAndSharedSolvesGiveTheSameBits() {
        const double H = 1.0 / 192;
        const std::vector<CContact> saved = savedContacts();
        ClaimedSlot owner;
        ParData& slot = owner.slot;
        JobScratch& scratch = owner.scratch;
        std::vector<uint8_t> rows[2], b[2];
        std::vector<Vec3> x[2];
        for (int shared = 0; shared < 2; ++shared) {
            SCOPED_TRACE(shared ? "shared" : "whole");
            restoreContacts(saved);
            IslandSystem* sys = k->buildSystem(H, shared ? &slot : nullptr);
            ASSERT_NE(sys, nullptr);
            if (shared)
                k->assembleShared(slot, scratch, *sys, H);
            else
                k->assemble(*sys, H);
            const auto* first = reinterpret_cast<const uint8_t*>(sys->firstRow());
            rows[shared].assign(first, static_cast<const uint8_t*>(sys->rowEnd));
            const auto* bBytes = reinterpret_cast<const uint8_t*>(sys->b);
            b[shared].assign(bBytes, bBytes + 32 * size_t(sys->rowCount));
            PcgStats stats;
            if (shared)
                solvePCGShared(slot, scratch, *sys, &stats);
            else
                solvePCG(*sys, &stats);
            EXPECT_EQ(stats.sharedPhases > 0, shared == 1);
            x[shared].assign(sys->x, sys->x + sys->rowCount);
            k->releaseContactNeighbours();
            scene->solver()->releaseTempMemory(sys);
            k->releaseCoarseBlock();
        }
        ASSERT_EQ(rows[0].size(), rows[1].size());
        EXPECT_EQ(std::memcmp(rows[0].data(), rows[1].data(), rows[0].size()), 0);
        ASSERT_EQ(b[0].size(), b[1].size());
        EXPECT_EQ(std::memcmp(b[0].data(), b[1].data(), b[0].size()), 0);
        ASSERT_EQ(x[0].size(), x[1].size());
        for (size_t i = 0; i < x[0].size(); ++i) EXPECT_EQ(std::memcmp(&x[0][i], &x[1][i], sizeof(Vec3)), 0) << i;
    }

    // Whether some node lists its tetrahedra of its island in another order than the island's
    // tetrahedron records (the order the island took them in while walking its nodes).
    bool someNodeListsTetsOutOfIslandOrder() const {
        for (CIsland* island : {islandA, islandB})
            for (CStaticNode** n = island->nodesBegin(); n != island->nodesEnd(); ++n) {
                int32_t previous = -1;
                for (CStaticTet* t : static_cast<CNode*>(*n)->tets) {
                    if (t->island != island || !static_cast<CTet*>(t)->solverData) continue;
                    const int32_t index =
                        static_cast<const TetSolverData*>(static_cast<CTet*>(t)->solverData)->tetRecordIndex;
                    if (index < previous) return true;
                    previous = index;
                }
            }
        return false;
    }

    double meanY(CIsland* island, const IslandSystem* sys) {
        double s = 0;
        for (CStaticNode** n = island->nodesBegin(); n != island->nodesEnd(); ++n)
            s += vectorAt(sys->x, static_cast<SystemRow*>((*n)->link)->ownOffset).y;
        return s / island->numNodes;
    }
};

TEST_F(ContactIslandFillTest, EveryRowGetsItsIslandAndContactBlocks) {
    const double H = 1.0 / 192;
    IslandSystem* sys = k->buildSystem(H, nullptr);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->rowCount, k->nodeTotal);
    EXPECT_GT(k->contactNeighbourEntries, 0);
    uint32_t contactBlocks = 0;
    for (CIsland* i : {islandA, islandB})
        for (CStaticNode** n = i->nodesBegin(); n != i->nodesEnd(); ++n) {
            auto* node = static_cast<CNode*>(*n);
            contactBlocks += node->contactNeighbours.count;
            const auto* row = static_cast<SystemRow*>(node->link);
            // Every free mesh neighbour (itself included) and every contact partner is a column
            // of the row: the row stores the diagonal and the later ones, and reads the earlier
            // ones transposed from their rows, which store them.
            uint32_t later = 0, earlier = 0;
            auto count = [&](const CStaticNode* m) {
                const auto* columnRow = static_cast<const SystemRow*>(m->link);
                ++(columnRow >= row ? later : earlier);
                if (columnRow == row) return;
                bool stored = false;
                const SystemRow* storing = columnRow < row ? columnRow : row;
                const uint32_t column = (columnRow < row ? row : columnRow)->ownOffset;
                for (uint32_t e = 0; e < storing->blockCount(); ++e)
                    stored = stored || storing->blocks()[e].column() == column;
                EXPECT_TRUE(stored);
            };
            for (Node* m : node->neighbours)
                if ((static_cast<CStaticNode*>(m)->flags & (kNodeFixed | kNodeFrozen)) == 0)
                    count(static_cast<CStaticNode*>(m));
            for (Node* m : node->contactNeighbours) count(static_cast<CStaticNode*>(m));
            EXPECT_EQ(row->blockCount(), later);
            EXPECT_EQ(row->transposedBlocks, earlier);
        }
    EXPECT_EQ(int32_t(contactBlocks), k->contactNeighbourEntries);
    k->releaseContactNeighbours();
}

// The contact island's system stores one half of its symmetric matrix, contact blocks between the
// two members included; A·p must be the full matrix's product.
TEST_F(ContactIslandFillTest, ProductOfTheHalfStorageIsTheFullMatricesProduct) {
    const double H = 1.0 / 192;
    IslandSystem* sys = k->buildSystem(H, nullptr);
    ASSERT_NE(sys, nullptr);
    k->assemble(*sys, H);
    EXPECT_EQ(checkTransposedTables(*sys), "");
    // Some stored block couples the two members: its row is one island's, its column the other's.
    uint32_t crossing = 0;
    const uint32_t firstOfB = islandA->numNodes * 32;
    const SystemRow* row = sys->firstRow();
    for (int32_t i = 0; i < sys->rowCount; ++i, row = row->next())
        for (uint32_t e = 0; e < row->blockCount(); ++e)
            crossing += (row->ownOffset < firstOfB) != (row->blocks()[e].column() < firstOfB);
    EXPECT_GT(crossing, 0u);
    const DenseSystem full = unpackSystem(*sys);
    // One block stands for both of a pair off the diagonal, so those are exact transposes; a
    // diagonal block is symmetric to rounding.
    double scale = 0.0;
    for (int r = 0; r < 3 * full.n; ++r) scale = std::max(scale, std::fabs(full.a(r, r)));
    for (int r = 0; r < 3 * full.n; ++r)
        for (int c = 0; c < r; ++c) {
            if (r / 3 != c / 3)
                EXPECT_EQ(full.a(r, c), full.a(c, r));
            else
                EXPECT_NEAR(full.a(r, c), full.a(c, r), 1e-14 * scale);
        }
    std::vector<double> p(size_t(3) * sys->rowCount);
    for (size_t i = 0; i < p.size(); ++i) p[i] = std::sin(1.0 + 0.7 * double(i));
    for (int32_t i = 0; i < sys->rowCount; ++i) sys->p[i] = Vec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    systemTimesDirection(*sys);
    const std::vector<double> want = denseTimes(full, p);
    for (int32_t i = 0; i < sys->rowCount; ++i) {
        EXPECT_NEAR(sys->q[i].x, want[3 * i], 1e-13 * scale) << i;
        EXPECT_NEAR(sys->q[i].y, want[3 * i + 1], 1e-13 * scale) << i;
        EXPECT_NEAR(sys->q[i].z, want[3 * i + 2], 1e-13 * scale) << i;
    }
    k->releaseContactNeighbours();
}

// The contact fill adds a contact's block (i, j) only in the earlier of the two rows: the system
// must still hold every block (i, j) of every contact, in both triangles, as a fill of the full
// matrix would (the contact's rows recomputed from the coefficients the fill stored).
TEST_F(ContactIslandFillTest, ContactBlocksReachBothTrianglesOfTheMatrix) {
    const double H = 1.0 / 192;
    IslandSystem* sys = k->buildSystem(H, nullptr);
    ASSERT_NE(sys, nullptr);
    k->assembleMembers(*sys, H);
    const DenseSystem members = unpackSystem(*sys);
    k->assembleContacts(*sys, H);
    const DenseSystem filled = unpackSystem(*sys);
    k->computeContactMasks();
    DenseSystem expected = members;
    const ContactTotals totals = k->computeTotals();
    const ContactEnvironment env = k->environment();
    uint32_t offDiagonal = 0;
    for (uint32_t c = 0; c < k->contacts.size(); ++c) {
        CContact& contact = *k->contacts[c];
        ASSERT_FALSE(contact.flags & CONTACT_GLUED);
        ContactRows rows;
        contactBlockRows(contact, H, totals, env, k->contactMask(c), contact.tet0->nodes[0], &rows);
        for (int i = 0; i < kContactCorners; ++i)
            for (int j = 0; j < kContactCorners; ++j) {
                if (!((rows.freeMask >> i) & 1) || !((rows.freeMask >> j) & 1)) continue;
                const int ri = int(static_cast<SystemRow*>(rows.nodes[i]->link)->ownOffset / 32);
                const int rj = int(static_cast<SystemRow*>(rows.nodes[j]->link)->ownOffset / 32);
                offDiagonal += ri != rj;
                double block[3][3];
                rows.block(i, j, block);
                for (int r = 0; r < 3; ++r)
                    for (int q = 0; q < 3; ++q) expected.a(3 * ri + r, 3 * rj + q) += block[r][q];
            }
    }
    EXPECT_GT(offDiagonal, 0u);
    double scale = 0.0;
    for (double v : expected.A) scale = std::max(scale, std::fabs(v));
    for (size_t e = 0; e < expected.A.size(); ++e) ASSERT_NEAR(filled.A[e], expected.A[e], 1e-13 * scale) << e;
    k->releaseContactNeighbours();
}

// The shared solve of a contact island's filled system gives the serial solve's bits.
TEST_F(ContactIslandFillTest, SharedSolveOfTheFilledSystemGivesTheSerialBits) {
    const double H = 1.0 / 192;
    const std::vector<CContact> saved = savedContacts();
    ClaimedSlot owner;
    ParData& slot = owner.slot;
    JobScratch& scratch = owner.scratch;
    std::vector<Vec3> solutions[2];
    for (int shared = 0; shared < 2; ++shared) {
        restoreContacts(saved);
        IslandSystem* sys = k->buildSystem(H, &slot);
        ASSERT_NE(sys, nullptr);
        k->assemble(*sys, H);
        PcgStats stats;
        if (shared)
            solvePCGShared(slot, scratch, *sys, &stats);
        else
            solvePCG(*sys, &stats);
        EXPECT_GT(stats.iterations, 0);
        EXPECT_EQ(stats.sharedPhases > 0, shared == 1);
        solutions[shared].assign(sys->x, sys->x + sys->rowCount);
        k->releaseContactNeighbours();
        scene->solver()->releaseTempMemory(sys);
        k->releaseCoarseBlock();
    }
    ASSERT_EQ(solutions[0].size(), solutions[1].size());
    for (size_t i = 0; i < solutions[0].size(); ++i)
        EXPECT_EQ(std::memcmp(&solutions[0][i], &solutions[1][i], sizeof(Vec3)), 0) << i;
}

TEST_F(ContactIslandFillTest, ContactsSlowTheApproachAndKeepMomentum) {
    const double H = 1.0 / 192;
    IslandSystem* sys = k->buildSystem(H, nullptr);
    ASSERT_NE(sys, nullptr);
    const Vec3 before = momentum(sys, false);
    k->assemble(*sys, H);
    for (CContact* c : made) EXPECT_GT(c->normalCoefficient, 0.0);
    solvePCG(*sys);
    const Vec3 after = momentum(sys, true);
    // Contact and elastic forces are internal: momentum holds up to the solver's tolerance.
    EXPECT_NEAR(after.x, before.x, 1e-5);
    EXPECT_NEAR(after.y, before.y, 1e-5);
    EXPECT_NEAR(after.z, before.z, 1e-5);
    // The upper block slows, the lower one is pushed down: the approach speed falls below 1.
    const double approach = meanY(islandA, sys) - meanY(islandB, sys);
    EXPECT_LT(approach, 1.0);
    EXPECT_GT(approach, 0.0);
    k->releaseContactNeighbours();
}

// The serial fill takes the blocks between a contact's two tetrahedra from the cross-block cache
// the linking prepares; without it every block is looked up in the rows. Both must fill the same
// bytes.
TEST_F(ContactIslandFillTest, CrossBlockCacheFillsTheLookupsBytes) {
    const double H = 1.0 / 192;
    const std::vector<CContact> saved = savedContacts();
    std::vector<uint8_t> rows[2], b[2];
    for (int cached = 0; cached < 2; ++cached) {
        SCOPED_TRACE(cached ? "cached" : "looked up");
        restoreContacts(saved);
        IslandSystem* sys = k->buildSystem(H, nullptr);
        ASSERT_NE(sys, nullptr);
        if (cached) {
            ASSERT_NE(k->crossBlocks.cornerPairs, nullptr);
            EXPECT_GT(k->crossBlocks.pairCount, 0u);
        } else {
            k->releaseCrossBlocks();
        }
        k->assemble(*sys, H);
        EXPECT_EQ(k->crossBlocks.cornerPairs, nullptr) << "the fill releases the cache";
        const auto* first = reinterpret_cast<const uint8_t*>(sys->firstRow());
        rows[cached].assign(first, static_cast<const uint8_t*>(sys->rowEnd));
        const auto* bBytes = reinterpret_cast<const uint8_t*>(sys->b);
        b[cached].assign(bBytes, bBytes + 32 * size_t(sys->rowCount));
        k->releaseContactNeighbours();
        scene->solver()->releaseTempMemory(sys);
        k->releaseCoarseBlock();
    }
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(b[0], b[1]);
}

// The fixture's blocks of 3 x 3 x 3 cells.
struct ContactIslandFillFineTest : ContactIslandFillTest {
    ContactIslandFillFineTest() { cells = 3; }
};

// A contact island with a coarse level keeps its cross-block cache in the coarse level's block
// until the fill is done, and the coarse level is set up there afterwards: while the system is
// built and filled the solver's temporary memory holds those two blocks and nothing else, the
// system's right after the larger of the cache and the coarse level (none of the list's unused
// room lies between them). Bodies of three cells a side: their cache outgrows their coarse level.
TEST_F(ContactIslandFillFineTest, CrossBlockCacheSharesTheCoarseLevelsBlock) {
    const double H = 1.0 / 192;
    const TempMemoryPool& pool = scene->solver()->tempPool();
    IslandSystem* sys = k->buildSystem(H, nullptr);
    ASSERT_NE(sys, nullptr);
    ASSERT_NE(k->coarseBlock, nullptr);
    EXPECT_TRUE(k->inCoarseBlock(k->crossBlocks.cornerPairs));
    EXPECT_TRUE(k->inCoarseBlock(k->crossBlocks.pairs));
    EXPECT_GT(k->crossBlocks.pairCount, 0u);
    const auto* listEnd = reinterpret_cast<const uint8_t*>(k->crossBlocks.pairs + k->crossBlocks.pairCount);
    const uint64_t used = std::max<uint64_t>(k->coarseFactorBound(), uint64_t(listEnd - k->coarseBlock));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(sys), k->coarseBlock + ((used + 15) & ~uint64_t(15)));
    EXPECT_EQ(pool.usedEntryCount(), 2u);
    k->assemble(*sys, H);
    EXPECT_EQ(k->crossBlocks.cornerPairs, nullptr);
    EXPECT_EQ(k->crossBlocks.pairs, nullptr);
    const CoarseSpace* space =
        setUpCoarseSpace(k->coarseStorage(*sys), k->coarseStorageBytes(), *sys, k->views.begin(), k->views.size());
    ASSERT_NE(space, nullptr);
    EXPECT_TRUE(k->inCoarseBlock(space));
    EXPECT_EQ(pool.usedEntryCount(), 2u);
    k->releaseContactNeighbours();
    scene->solver()->releaseTempMemory(sys);
    k->releaseCoarseBlock();
    EXPECT_EQ(pool.usedEntryCount(), 0u);
}

// A system's rows are the same bytes whatever the temporary memory held before (the tables'
// padding included): fills compared byte for byte must not see leftovers.
TEST_F(ContactIslandFillTest, RowsDoNotDependOnWhatTheMemoryHeldBefore) {
    const double H = 1.0 / 192;
    const std::vector<CContact> saved = savedContacts();
    std::vector<uint8_t> rows[2];
    for (int pass = 0; pass < 2; ++pass) {
        restoreContacts(saved);
        // No block is taken now: the pool's buffer may be written over.
        std::fill(pool.begin(), pool.end(), uint8_t(pass == 0 ? 0x00 : 0xa5));
        scene->solver()->resetTempMemory(pool.data(), int64_t(pool.size()));
        IslandSystem* sys = k->buildSystem(H, nullptr);
        ASSERT_NE(sys, nullptr);
        k->assemble(*sys, H);
        const auto* first = reinterpret_cast<const uint8_t*>(sys->firstRow());
        rows[pass].assign(first, static_cast<const uint8_t*>(sys->rowEnd));
        k->releaseContactNeighbours();
        scene->solver()->releaseTempMemory(sys);
        k->releaseCoarseBlock();
    }
    EXPECT_EQ(rows[0], rows[1]);
}

// Dispatches of one to eight threads: the rows in one to eight parts, a contact between parts
// filling its rows in each of them.
constexpr int32_t kSharedFillThreads[] = {1, 2, 3, 8};

TEST_F(ContactIslandFillTest, SharedContactRowsGiveTheSerialContactFillsBits) {
    for (int32_t threads : kSharedFillThreads) expectSharedContactRowsGiveTheSerialBits(threads);
}

// Parts given by the iteration's runs (sharedSolveRowSplit): uneven, and empty for the threads
// that take no run, in eighths of the rows. With the resting loads in the fill, a thread without
// rows finds them: one of an empty part, or of a part added after the given ones; with no such
// thread, the owner.
struct GivenPartsCase {
    int32_t threads;
    std::vector<uint32_t> partStarts;
    bool restingLoadsInFill;
};
const GivenPartsCase kGivenParts[] = {
    {4, {0, 3, 5, 5, 8}, false},       // the third thread takes no run
    {4, {0, 0, 2, 6, 8}, false},       // nor the first
    {3, {0, 8, 8, 8}, false},          // one part holds every row
    {8, {0, 1, 1, 4, 4, 7, 8}, false}, // six parts of eight, two of them empty
    {4, {0, 3, 5, 5, 8}, true},        // the third thread's part
    {4, {0, 3, 6, 8}, true},           // a fourth part after the given three
    {2, {0, 4, 8}, true},              // every thread has rows: the owner
};

TEST_F(ContactIslandFillTest, SharedContactRowsInGivenPartsGiveTheSerialContactFillsBits) {
    // Under gravity, so that the upper block rests on the lower one and its contacts carry resting loads.
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const GivenPartsCase& c : kGivenParts)
        expectSharedContactRowsGiveTheSerialBits(c.threads, {}, c.partStarts, c.restingLoadsInFill);
}

// The allocator refuses blocks of this size (0: none) and counts the refusals.
uint64_t gRefusedSize = 0;
int32_t gRefusals = 0;
void* refuseOneSize(uint64_t size, uint64_t alignment, const char* category) {
    if (size == gRefusedSize) {
        ++gRefusals;
        return nullptr;
    }
    return defaultMalloc(size, alignment, category);
}

// Without room for the part masks (the pool full and the allocator refusing their block), the
// shared fill fills the contacts' rows by contact: the serial fill's bits still.
TEST_F(ContactIslandFillTest, SharedContactRowsWithoutRoomForThePartMasksGiveTheSerialContactFillsBits) {
    TempMemoryPool& pool = scene->solver()->tempPool();
    std::vector<void*> filler;
    gRefusals = 0;
    expectSharedContactRowsGiveTheSerialBits(4, [&](bool before) {
        if (!before) {
            CZEL::instance().SetMallocCallback(defaultMalloc);
            gRefusedSize = 0;
            for (void* p : filler) pool.release(p);
            return;
        }
        std::vector<int64_t> stretches;
        for (const TempMemoryPool::Entry& e : pool.freeList())
            if (e.size >= 16) stretches.push_back(e.size & ~int64_t(15));
        std::sort(stretches.rbegin(), stretches.rend());
        for (int64_t size : stretches) filler.push_back(pool.get(uint64_t(size)));
        // The pool takes overflow blocks of at least 1 KB.
        gRefusedSize = std::max<uint64_t>((uint64_t(k->contacts.size()) + 15) & ~uint64_t(15), 1024);
        CZEL::instance().SetMallocCallback(refuseOneSize);
    });
    EXPECT_EQ(gRefusals, 1);
}

// A contact between two tetrahedra of one body that share a corner (a body folded onto itself):
// the shared node is a corner of both tetrahedra of the contact, and the shared fill must give it
// the contact's rows once, as the serial fill does.
struct ContactIslandFillSharedCornerTest : ContactIslandFillTest {
    void SetUp() override {
        scene->SetGravity(Vec3(0, 0, 0));
        Object* o = scene->CreateObject(7, 2);
        const Vec3 corners[7] = {Vec3(0, 0, 0),     Vec3(1, 0, 0),     Vec3(0, 1, 0),    Vec3(0, 0, 1),
                                 Vec3(1, 0.2, 0.2), Vec3(0.2, 1, 0.2), Vec3(0.2, 0.2, 1)};
        std::vector<Node*> n;
        for (const Vec3& c : corners) n.push_back(o->AddNode(c));
        auto* first = static_cast<CStaticTet*>(addPositive(o, n, 0, 1, 2, 3));
        auto* second = static_cast<CStaticTet*>(addPositive(o, n, 0, 4, 5, 6));
        runIslandPass(scene);
        scene->solver()->resetTempMemory(pool.data(), int64_t(pool.size()));
        islandA = first->island;
        ASSERT_NE(islandA, nullptr);
        ASSERT_EQ(second->island, islandA);
        k = new (CContactIsland::allocate()) CContactIsland(scene);
        k->islands.pushBack(islandA);
        k->nodeTotal += int32_t(islandA->numNodes);
        islandA->contactIsland = k;
        auto* c = new CContact(first, second);
        made.push_back(c);
        ASSERT_TRUE(c->update(scene->frameNumber(), false) && (c->flags & CONTACT_ACTIVE));
        k->contacts.pushBack(c);
    }
};

TEST_F(ContactIslandFillSharedCornerTest, SharedContactRowsGiveTheSerialContactFillsBits) {
    for (int32_t threads : kSharedFillThreads) expectSharedContactRowsGiveTheSerialBits(threads);
}

} // namespace

namespace {

// The whole fill adds each node's tetrahedra in its island's order, the shared one goes node by
// node; in these blocks the islands took some tetrahedra before a node's own list reaches them.
TEST_F(ContactIslandFillTest, WholeAndSharedSolvesGiveTheSameBits) {
    ASSERT_TRUE(someNodeListsTetsOutOfIslandOrder()) << "the fixture no longer shows the case";
    expectWholeAndSharedSolvesGiveTheSameBits();
}

} // namespace

namespace {

// A node with more tetrahedra than the node fill sorts in one batch: a wheel of 150 tetrahedra
// around the axis from the hub to the apex, the hub and apex made last so that the island walks
// the rim first and holds the tetrahedra in another order than the hub lists them. Filling every
// row by nodes must give the fill by tetrahedra byte for byte.
struct NodeRowFillTest : BodiesFixture {
    std::vector<uint8_t> pool = std::vector<uint8_t>(1 << 22);
    void TearDown() override { scene->solver()->resetTempMemory(nullptr, 0); }
};

TEST_F(NodeRowFillTest, ANodeOfManyTetrahedraGetsTheTetrahedronFillsBits) {
    constexpr int kRim = 150;
    Object* o = scene->CreateObject(kRim + 2, kRim);
    std::vector<Node*> n;
    for (int k = 0; k < kRim; ++k) {
        const double a = 2 * M_PI * k / kRim;
        n.push_back(o->AddNode(Vec3(std::cos(a), 0.1 * std::sin(3.0 * a), std::sin(a))));
    }
    n.push_back(o->AddNode(Vec3(0, -0.5, 0))); // hub
    n.push_back(o->AddNode(Vec3(0, 0.6, 0)));  // apex
    for (int k = 0; k < kRim; ++k) addPositive(o, n, kRim, kRim + 1, k, (k + 1) % kRim);
    for (int k = 0; k < kRim + 2; ++k)
        static_cast<CStaticNode*>(n[size_t(k)])->velocity = Vec3(0.01 * k, -0.3, 0.02 * (k % 7));
    runIslandPass(scene);
    scene->solver()->resetTempMemory(pool.data(), int64_t(pool.size()));
    auto* hub = static_cast<CNode*>(n[kRim]);
    CIsland* island = static_cast<CStaticTet*>(hub->tets[0])->island;
    ASSERT_NE(island, nullptr);
    ASSERT_GT(hub->tets.size(), 64u);
    bool outOfOrder = false;
    int32_t previous = -1;
    for (CStaticTet* t : hub->tets) {
        const int32_t index = static_cast<const TetSolverData*>(static_cast<CTet*>(t)->solverData)->tetRecordIndex;
        outOfOrder = outOfOrder || index < previous;
        previous = index;
    }
    ASSERT_TRUE(outOfOrder) << "the hub lists its tetrahedra in the island's order";

    const IslandRowsView view = rowsOf(*island);
    const double h = 1.0 / 192;
    std::vector<uint8_t> rows[2], b[2];
    for (int byNode = 0; byNode < 2; ++byNode) {
        const uint64_t size = systemSize(island->entryCount, island->numNodes);
        void* block = scene->solver()->getTempMemory(size);
        IslandSystem* s = initSystem(block, int32_t(island->numNodes), uint32_t(size));
        ASSERT_NE(s, nullptr);
        ASSERT_NE(initIslandRows(view, *s, StepInputs{Vec3(0, -9.81, 0), h}), nullptr);
        if (byNode)
            for (uint32_t i = 0; i < view.numNodes; ++i)
                assembleNodeRow(*s, view, static_cast<CNode*>(view.nodes[i]), h);
        else
            assembleTets(view, *s, h);
        const auto* first = reinterpret_cast<const uint8_t*>(s->firstRow());
        rows[byNode].assign(first, static_cast<const uint8_t*>(s->rowEnd));
        const auto* bBytes = reinterpret_cast<const uint8_t*>(s->b);
        b[byNode].assign(bBytes, bBytes + 32 * size_t(s->rowCount));
        scene->solver()->releaseTempMemory(block);
    }
    ASSERT_EQ(rows[0].size(), rows[1].size());
    EXPECT_EQ(std::memcmp(rows[0].data(), rows[1].data(), rows[0].size()), 0);
    EXPECT_EQ(std::memcmp(b[0].data(), b[1].data(), b[0].size()), 0);
}

} // namespace

namespace {

// The coarse level of a contact island's solve: the rigid motions of its members.
struct CoarseSolve {
    std::vector<Vec3> x;
    PcgStats stats;
    double residual = 0.0; // |b - A x| / |b|
};

// Builds and fills the fixture's system, then solves it with the coarse level (or without) in the
// way `how` names: 0 serially, 1 shared with posted updates, 2 shared with the owner updating the
// rows, 3 shared in a dispatch of one thread.
CoarseSolve solveWithCoarseLevel(ContactIslandFillTest& t, bool coarse, int how) {
    const double H = 1.0 / 192;
    IslandSystem* sys = t.k->buildSystem(H, nullptr);
    EXPECT_NE(sys, nullptr);
    if (!sys) return {};
    t.k->assemble(*sys, H);
    const uint32_t n = uint32_t(sys->rowCount);
    const std::vector<Vec3> b(sys->b, sys->b + n);
    const CoarseSpace* space = coarse ? setUpCoarseSpace(t.k->coarseStorage(*sys), t.k->coarseStorageBytes(), *sys,
                                                         t.k->views.begin(), t.k->views.size())
                                      : nullptr;
    EXPECT_EQ(space != nullptr, coarse);
    CoarseSolve out;
    WorkRecord work;
    work.threadCount = 1;
    ContactIslandFillTest::ClaimedSlot owner;
    if (how == 3) owner.slot.work = &work;
    if (how == 0)
        solvePCG(*sys, &out.stats, space);
    else
        solvePCGShared(owner.slot, owner.scratch, *sys, &out.stats, how == 2 ? n : 0, 1, space);
    out.x.assign(sys->x, sys->x + n);
    // A x into q through the product of the direction.
    std::copy(sys->x, sys->x + n, sys->p);
    systemTimesDirection(*sys);
    double rr = 0.0, bb = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3 r(b[i].x - sys->q[i].x, b[i].y - sys->q[i].y, b[i].z - sys->q[i].z);
        rr += r.x * r.x + r.y * r.y + r.z * r.z;
        bb += b[i].x * b[i].x + b[i].y * b[i].y + b[i].z * b[i].z;
    }
    out.residual = std::sqrt(rr / bb);
    t.k->releaseContactNeighbours();
    t.scene->solver()->releaseTempMemory(sys);
    t.k->releaseCoarseBlock();
    return out;
}

// Serial and shared solves with the coarse level give the same bits (the owner applies it between
// the passes), and every one leaves b - A x within the solver's tolerance.
TEST_F(ContactIslandFillTest, CoarseLevelKeepsTheSerialBitsAndTheTolerance) {
    const std::vector<CContact> saved = savedContacts();
    const char* names[] = {"serial", "shared, posted updates", "shared, owner updates", "one-thread dispatch"};
    CoarseSolve first;
    for (int how = 0; how < 4; ++how) {
        SCOPED_TRACE(names[how]);
        restoreContacts(saved);
        const CoarseSolve s = solveWithCoarseLevel(*this, true, how);
        EXPECT_EQ(s.stats.sharedPhases > 0, how == 1 || how == 2);
        EXPECT_LT(s.residual, 2e-6);
        if (how == 0) {
            first = s;
            continue;
        }
        EXPECT_EQ(s.stats.iterations, first.stats.iterations);
        ASSERT_EQ(s.x.size(), first.x.size());
        for (size_t i = 0; i < s.x.size(); ++i) EXPECT_EQ(std::memcmp(&s.x[i], &first.x[i], 24), 0) << i;
    }
}

// The coarse level inverts A exactly on the members' rigid motions: for r = A Phi c it gives back
// Phi c, whatever rigid motion of each member c names (the test of E = Phi^T A Phi).
void expectRigidMotionsGivenBack(ContactIslandFillTest& t) {
    const double H = 1.0 / 192;
    CContactIsland* k = t.k;
    IslandSystem* sys = k->buildSystem(H, nullptr);
    ASSERT_NE(sys, nullptr);
    k->assemble(*sys, H);
    const CoarseSpace* space =
        setUpCoarseSpace(k->coarseStorage(*sys), k->coarseStorageBytes(), *sys, k->views.begin(), k->views.size());
    ASSERT_NE(space, nullptr);
    // The stack's middle member, listed first, couples to both others: E is ordered by its
    // couplings, so that the lower and the top block are not coupled through the factor's envelope.
    EXPECT_EQ(space->slots[0] != 0, t.stacked);
    const uint32_t n = uint32_t(sys->rowCount);
    // Each member moves by one of these and turns by another, about the members' centres.
    const Vec3 motions[3][2] = {{Vec3(0.3, -1, 0.2), Vec3(0.5, 0.1, -0.7)},
                                {Vec3(-0.4, 0.6, 1), Vec3(-0.2, 0.9, 0.3)},
                                {Vec3(0.8, 0.2, -0.5), Vec3(0.4, -0.6, 0.1)}};
    std::vector<Vec3> rigid(n);
    for (uint32_t a = 0; a < space->memberCount; ++a)
        for (uint32_t i = space->firstRows[a]; i < space->firstRows[a + 1]; ++i) {
            const Vec3& t = motions[a][0];
            const Vec3& w = motions[a][1];
            const Vec3& d = space->arms[i];
            rigid[i] = Vec3(t.x + w.y * d.z - w.z * d.y, t.y + w.z * d.x - w.x * d.z, t.z + w.x * d.y - w.y * d.x);
        }
    std::copy(rigid.begin(), rigid.end(), sys->p);
    systemTimesDirection(*sys);
    double scale = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        sys->r[i] = sys->q[i];
        sys->b[i] = Vec3(0, 0, 0);
        scale = std::max(scale, std::fabs(rigid[i].x) + std::fabs(rigid[i].y) + std::fabs(rigid[i].z));
    }
    const double rz = applyCoarseCorrection(*space, *sys, false);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(sys->b[i].x, rigid[i].x, 1e-9 * scale) << i;
        EXPECT_NEAR(sys->b[i].y, rigid[i].y, 1e-9 * scale) << i;
        EXPECT_NEAR(sys->b[i].z, rigid[i].z, 1e-9 * scale) << i;
    }
    // r . z = (A Phi c) . (Phi c), the energy of the motion, positive.
    double energy = 0.0;
    for (uint32_t i = 0; i < n; ++i)
        energy += rigid[i].x * sys->q[i].x + rigid[i].y * sys->q[i].y + rigid[i].z * sys->q[i].z;
    EXPECT_NEAR(rz, energy, 1e-9 * energy);
    k->releaseContactNeighbours();
    t.scene->solver()->releaseTempMemory(sys);
    k->releaseCoarseBlock();
}

// The fixture's two blocks with a third on top.
struct ContactIslandFillStackTest : ContactIslandFillTest {
    ContactIslandFillStackTest() { stacked = true; }
};

TEST_F(ContactIslandFillTest, CoarseLevelGivesBackARigidMotionOfEachMember) { expectRigidMotionsGivenBack(*this); }

TEST_F(ContactIslandFillStackTest, CoarseLevelGivesBackARigidMotionOfEachMember) { expectRigidMotionsGivenBack(*this); }

// Two bodies pressed together: the coarse level takes their relative rigid motion, and the solve
// reaches the same velocities in fewer iterations. (Bodies of one cell each, 6 of whose 24
// unknowns are rigid motions, gain nothing: the levels overlap too much.)
TEST_F(ContactIslandFillFineTest, CoarseLevelNeedsFewerIterationsForTheSameVelocities) {
    const std::vector<CContact> saved = savedContacts();
    const CoarseSolve plain = solveWithCoarseLevel(*this, false, 0);
    restoreContacts(saved);
    const CoarseSolve coarse = solveWithCoarseLevel(*this, true, 0);
    EXPECT_LT(plain.residual, 2e-6);
    EXPECT_LT(coarse.residual, 2e-6);
    EXPECT_LT(coarse.stats.iterations, plain.stats.iterations);
    double scale = 0.0;
    for (const Vec3& v : plain.x) scale = std::max(scale, std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z));
    ASSERT_EQ(plain.x.size(), coarse.x.size());
    for (size_t i = 0; i < plain.x.size(); ++i) {
        EXPECT_NEAR(coarse.x[i].x, plain.x[i].x, 1e-5 * scale) << i;
        EXPECT_NEAR(coarse.x[i].y, plain.x[i].y, 1e-5 * scale) << i;
        EXPECT_NEAR(coarse.x[i].z, plain.x[i].z, 1e-5 * scale) << i;
    }
}

// A coarse system that is not positive definite gives no coarse level (the solve keeps plain
// Jacobi): the second member's rows emptied (its rigid motions cost nothing), or a diagonal entry
// that is not a number.
TEST_F(ContactIslandFillTest, CoarseLevelFallsBackWhenItsSystemIsSingular) {
    const double H = 1.0 / 192;
    for (const bool emptied : {true, false}) {
        SCOPED_TRACE(emptied ? "second member emptied" : "nan diagonal");
        IslandSystem* sys = k->buildSystem(H, nullptr);
        ASSERT_NE(sys, nullptr);
        k->assemble(*sys, H);
        const uint32_t firstOfB = islandA->numNodes;
        SystemRow* row = sys->firstRow();
        for (uint32_t i = 0; i < uint32_t(sys->rowCount); ++i, row = row->next()) {
            SystemBlock* blocks = row->blocks();
            for (uint32_t b = 0; b < row->storedBlocks; ++b) {
                const uint32_t j = b == 0 ? i : blocks[b].column() / 32;
                if (emptied && j >= firstOfB)
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c) blocks[b].at(r, c) = 0.0;
            }
            if (!emptied && i == 3) blocks[0].at(1, 1) = NAN;
        }
        EXPECT_EQ(
            setUpCoarseSpace(k->coarseStorage(*sys), k->coarseStorageBytes(), *sys, k->views.begin(), k->views.size()),
            nullptr);
        k->releaseContactNeighbours();
        scene->solver()->releaseTempMemory(sys);
        k->releaseCoarseBlock();
    }
}

} // namespace
