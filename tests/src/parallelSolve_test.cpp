#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "solve/ParData.h"
#include "solve/parallelSolve.h"
#include "platformThread.h"
#include "systemTestKit.h"
#include "taskPools.h"

namespace {

TEST(JobWord, FieldsPackFromTheLowestBitsUp) {
    const uint64_t w = jobword::make(16, 20, 3, JOB_POST_NODES);
    EXPECT_EQ(w, 16ull | (20ull << 16) | (3ull << 32) | (201ull << 48));
    EXPECT_EQ(jobword::next(w), 16u);
    EXPECT_EQ(jobword::count(w), 20u);
    EXPECT_EQ(jobword::generation(w), 3u);
    EXPECT_EQ(jobword::kind(w), 201u);
    EXPECT_EQ(jobword::next(w + kJobChunk), 24u);
    EXPECT_EQ(sizeof(ParData) % 64, 0u);
    EXPECT_EQ(offsetof(ParData, job) % 64, 0u);
}

TEST(PartWord, FieldsPackFromTheLowestBitsUpAndClaimsKeepThePhase) {
    const uint64_t w = partword::make(3, 7, 5, JOB_CG_UPDATE, true);
    EXPECT_EQ(w, 3ull | (7ull << 16) | (5ull << 32) | (1ull << 48) | (1ull << 56));
    EXPECT_EQ(partword::front(w), 3u);
    EXPECT_EQ(partword::back(w), 7u);
    EXPECT_EQ(partword::generation(w), 5u);
    EXPECT_EQ(partword::kind(w), uint32_t(JOB_CG_UPDATE));
    EXPECT_TRUE(partword::fromEnd(w));
    EXPECT_EQ(partword::withItems(w, 4, 6), partword::make(4, 6, 5, JOB_CG_UPDATE, true));
    EXPECT_EQ(sizeof(PartCursor), 128u);
    EXPECT_EQ(offsetof(ParData, parts) % 128, 0u);
}

TEST(ContactIslandSplit, SharedAtTheEndOfTheListOnSeveralThreadsOrWhenLarge) {
    struct SplitCase {
        int nodes, contacts, subSteps;
        int64_t costAfter;
        int threads;
        bool whole;
    };
    // Costs: 61 nodes = 61, with 2 contacts 65.
    const SplitCase cases[] = {
        {60, 100, 1, 0, 4, true},     {61, 0, 1, 30, 4, false},       {61, 0, 1, 31, 4, true},
        {61, 2, 1, 32, 4, false},     {61, 2, 1, 33, 4, true},        {61, 2, 1, 0, 2, false},
        {500, 0, 0, 0, 4, true},      {500, 0, -1, 0, 4, true},       {500, 400, 1, 0, 1, true},
        {500, 400, 1, 649, 8, false}, {500, 400, 1, 650, 8, true},    {1000, 0, 1, 0, 1, true},
        {1001, 0, 1, 0, 1, false},    {1001, 0, 1, 100000, 4, false}, {1001, 0, 0, 0, 4, true},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(contactIslandSolvedWhole(c.nodes, c.contacts, c.subSteps, c.costAfter, c.threads), c.whole)
            << c.nodes << " " << c.contacts << " " << c.costAfter << " " << c.threads;
}

// The first row of every chunk of 8 rows of the n-row system s, whose direction p is set to a
// fixed pattern first (the A·p phases below multiply it).
std::vector<SystemRow*> chunkRowsWithDirection(IslandSystem& s, int n) {
    std::vector<SystemRow*> rows;
    SystemRow* row = s.firstRow();
    for (int i = 0; i < n; ++i, row = row->next())
        if (i % 8 == 0) rows.push_back(row);
    for (int i = 0; i < n; ++i) s.p[i] = Vec3(1.0 + i, -0.5 * i, 0.25);
    return rows;
}

// One parted A·p phase of 10 items (chunks of 8 rows, 80 rows) in three parts on a slot nobody
// helps, the owner's home part the middle one: the owner takes every part, every row gets its
// product, the partial sums land per chunk, every cursor is left empty with the phase's
// generation, and the job word announces the phase with nothing to claim through it.
TEST(OwnerProtocol, PartedPhaseTakesEveryPartOnce) {
    const int n = 80;
    const DenseSystem d = randomSpd(n, 11);
    for (const bool fromEnd : {false, true}) {
        SCOPED_TRACE(fromEnd);
        PackedSystem p = packDense(d);
        IslandSystem& s = *p.system;
        std::vector<SystemRow*> rows = chunkRowsWithDirection(s, n);
        std::vector<double> partial(n / 8, -1.0);
        auto slot = std::make_unique<ParData>();
        slot->job.store(jobword::make(0, 0, 1, 0));
        slot->phase.system = &s;
        slot->phase.chunkRows = rows.data();
        slot->phase.partialSums = partial.data();
        slot->phase.rowCount = n;
        JobScratch scratch;
        scratch.thread = 1;
        const uint32_t partStarts[] = {0, 3, 7, 10};
        runOwnerPartedPhase(*slot, JOB_AP_ROWS, partStarts, 3, fromEnd, scratch);
        EXPECT_EQ(slot->readDone(), 10u);
        const uint64_t w = slot->readJob();
        EXPECT_EQ(jobword::generation(w), 2u);
        EXPECT_EQ(jobword::count(w), 10u);
        EXPECT_EQ(jobword::next(w), 10u);
        for (uint32_t part = 0; part < kJobParts; ++part) {
            const uint64_t c = slot->parts[part].word.load();
            EXPECT_EQ(partword::generation(c), part < 3 ? 2u : 0u);
            EXPECT_EQ(partword::kind(c), uint32_t(JOB_AP_ROWS));
            EXPECT_EQ(partword::front(c), partword::back(c));
        }
        for (int c = 0; c < n / 8; ++c) {
            double sum = 0.0;
            for (int i = 8 * c; i < 8 * c + 8; ++i) {
                double q[3] = {0, 0, 0};
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3 * n; ++k)
                        q[r] += d.a(3 * i + r, k) * (k % 3 == 0   ? s.p[k / 3].x
                                                     : k % 3 == 1 ? s.p[k / 3].y
                                                                  : s.p[k / 3].z);
                EXPECT_NEAR(s.q[i].x, q[0], 1e-12 * (1 + std::fabs(q[0])));
                EXPECT_NEAR(s.q[i].z, q[2], 1e-12 * (1 + std::fabs(q[2])));
                sum += s.p[i].x * s.q[i].x + s.p[i].y * s.q[i].y + s.p[i].z * s.q[i].z;
            }
            EXPECT_NEAR(partial[c], sum, 1e-12 * (1 + std::fabs(sum)));
        }
    }
}

// One thread per kSolveRowsPerThread rows takes part in a shared solve: at least the owner, at
// most the dispatch's threads and the parts a phase has.
TEST(SharedSolve, ThreadsTakingPartFollowTheRows) {
    struct JoinCase {
        uint32_t rows;
        int threads;
        uint32_t rowsPerThread;
        uint32_t joining;
    };
    const JoinCase cases[] = {{61, 4, 800, 1},   {1599, 4, 800, 1}, {1600, 4, 800, 2},
                              {2541, 4, 800, 3}, {3200, 4, 800, 4}, {9000, 4, 800, 4},
                              {9000, 1, 800, 1}, {9000, 0, 800, 1}, {60000, 16, 800, kJobParts},
                              {300, 4, 1, 4},    {300, 4, 100, 3},  {300, 4, 0, 4}};
    for (const JoinCase& c : cases)
        EXPECT_EQ(solveThreadsFor(c.rows, c.threads, c.rowsPerThread), c.joining)
            << c.rows << " rows, " << c.threads << " threads, " << c.rowsPerThread;
    EXPECT_EQ(solveThreadsFor(2541, 4), 3u);
}

// A thread that a shared solve leaves out passes over its phases without taking an item (and
// sleeps through them); a thread of the solve takes the items it finds. The phase (an A·p pass of
// 10 chunks, all in the helper's home part) is posted by hand on slot 0 of a dispatch of two, and
// thread 1 helps until the slot is released.
TEST(SharedSolve, OnlyTheSolvesThreadsTakeItsPhases) {
    const int n = 80;
    const DenseSystem d = randomSpd(n, 11);
    for (const bool joins : {false, true}) {
        SCOPED_TRACE(joins ? "thread 1 takes part" : "thread 1 left out");
        PackedSystem p = packDense(d);
        IslandSystem& s = *p.system;
        std::vector<SystemRow*> rows = chunkRowsWithDirection(s, n);
        std::vector<double> partial(n / 8, -1.0);
        WorkRecord work;
        work.threadCount = 2;
        auto slots = std::make_unique<ParData[]>(2);
        work.slots = slots.get();
        ParData& slot = slots[0];
        slot.work = &work;
        slots[1].work = &work;
        slot.phase.system = &s;
        slot.phase.chunkRows = rows.data();
        slot.phase.partialSums = partial.data();
        slot.phase.rowCount = n;
        slot.phase.firstDirection = true;
        slot.solveThreads.store((0u << 16) | (joins ? 2u : 1u)); // the owner is thread 0
        slot.parts[0].word.store(partword::make(0, 0, 2, JOB_AP_ROWS, false));
        slot.parts[1].word.store(partword::make(0, 10, 2, JOB_AP_ROWS, false));
        slot.job.store(jobword::make(10, 10, 2, JOB_AP_ROWS));
        std::thread owner([&] {
            // Releases the slot once thread 1 has taken the phase, or after a while when it
            // must not (releasing early only lets the check below pass without a look).
            for (int i = 0; i < 2000 && slot.readDone() != 10; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(joins ? 100 : 25));
            slot.job.store(0);
            work.postings.fetch_add(1);
            wakeWaiters(work.postings);
        });
        helpParallelJobs(work, 1);
        owner.join();
        const uint64_t cursor = slot.parts[1].word.load();
        EXPECT_EQ(slot.readDone(), joins ? 10u : 0u);
        EXPECT_EQ(partword::front(cursor), joins ? 10u : 0u);
        EXPECT_EQ(partword::back(cursor), 10u);
        EXPECT_EQ(partial[0] != -1.0, joins); // the first chunk's partial sum was written
    }
}

// Only the first phase of a shared solve is announced on the posting counter, unless a thread of
// the solve waits on the counter (ParData::solveSleepers): then every phase is, so that it wakes.
TEST(SharedSolve, AnnouncesItsPhasesOnlyWhileOneOfItsThreadsWaitsOnThePostings) {
    const int n = 100;
    const DenseSystem d = randomSpd(n, 5);
    for (const uint32_t sleepers : {0u, 1u}) {
        SCOPED_TRACE(sleepers);
        PackedSystem shared = packDense(d);
        WorkRecord work;
        work.threadCount = 2; // nobody helps: the owner takes every part
        auto slot = std::make_unique<ParData>();
        slot->work = &work;
        slot->job.store(jobword::make(0, 0, 1, 0));
        slot->solveSleepers.store(sleepers);
        JobScratch scratch;
        PcgStats stats;
        solvePCGShared(*slot, scratch, *shared.system, &stats, 0, 1);
        ASSERT_GT(stats.sharedPhases, 2);
        EXPECT_EQ(work.postings.load(), sleepers ? uint32_t(stats.sharedPhases) : 1u);
        EXPECT_EQ(slot->solveThreads.load(), kAllSolveThreads);
    }
}

// A phase whose count would not fit the job word's 16-bit fields runs on the owner alone, with
// the same result bits as the serial solve.
TEST(OwnerProtocol, SystemTooLargeForTheJobWordIsSolvedSerially) {
    const int n = int(kJobMaxItems) + 100;
    DenseSystem d;
    d.n = n;
    d.b.resize(size_t(3) * n);
    d.x0.assign(size_t(3) * n, 0.0);
    for (int i = 0; i < 3 * n; ++i) d.b[i] = 1.0 + (i % 17) * 0.25;
    // Diagonal blocks only: packDense's dense matrix would not fit, so build the rows directly.
    const uint32_t size = systemSize(uint32_t(n), uint32_t(n));
    auto build = [&](SystemStorage& storage) {
        storage = allocateSystemStorage(size);
        IslandSystem* s = initSystem(storage.get(), n, size);
        auto* row = reinterpret_cast<SystemRow*>(s->rowEnd);
        for (int i = 0; i < n; ++i) {
            std::memset(static_cast<void*>(row), 0, sizeof *row);
            row->ownOffset = uint32_t(32 * i);
            row->rowBytes = kSystemRowHeaderBytes + kSystemBlockBytes;
            row->storedBlocks = 1;
            SystemBlock& B = row->blocks()[0];
            std::memset(static_cast<void*>(&B), 0, sizeof B);
            B.setColumn(row->ownOffset);
            B.at(0, 0) = 2.0 + (i % 5);
            B.at(1, 1) = 3.0;
            B.at(2, 2) = 1.0 + (i % 3);
            B.at(0, 1) = B.at(1, 0) = 0.5;
            s->b[i] = Vec3(d.b[3 * i], d.b[3 * i + 1], d.b[3 * i + 2]);
            s->x[i] = Vec3(0, 0, 0);
            row = row->next();
        }
        s->rowCount = n;
        s->rowEnd = reinterpret_cast<uint8_t*>(row);
        return s;
    };
    SystemStorage a, b;
    IslandSystem* serial = build(a);
    IslandSystem* shared = build(b);
    solvePCG(*serial);
    auto slot = std::make_unique<ParData>();
    slot->job.store(jobword::make(0, 0, 1, 0));
    JobScratch scratch;
    solvePCGShared(*slot, scratch, *shared);
    EXPECT_EQ(jobword::generation(slot->readJob()), 1u); // nothing was posted
    for (int i = 0; i < n; ++i) ASSERT_EQ(std::memcmp(&serial->x[i], &shared->x[i], 24), 0) << i;
}

// The shared solve posts the first pass and both row passes of an iteration (the product pass,
// which also sets the new direction, and the update of x, r and z), or, up to ownerUpdateRows
// rows, only the product pass (the owner updates the rows itself), and gives the serial solve's
// bits either way. A slot nobody helps runs every chunk on the owner; the dispatch tests below run them with
// helpers.
TEST(SharedSolve, PostsEveryRowPassOfEachIterationOrOnlyAp) {
    for (const int n : {61, 100, 257})
        for (const bool ownerUpdates : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (ownerUpdates ? " owner updates" : " posted updates"));
            const DenseSystem d = randomSpd(n, uint32_t(n));
            PackedSystem serial = packDense(d);
            PackedSystem shared = packDense(d);
            PcgStats serialStats, sharedStats;
            const double serialRatio = solvePCG(*serial.system, &serialStats);
            auto slot = std::make_unique<ParData>();
            slot->job.store(jobword::make(0, 0, 1, 0));
            JobScratch scratch;
            const double sharedRatio =
                solvePCGShared(*slot, scratch, *shared.system, &sharedStats, ownerUpdates ? uint32_t(n) : 0);
            EXPECT_EQ(serialStats.sharedPhases, 0);
            ASSERT_GT(sharedStats.iterations, 0);
            EXPECT_EQ(sharedStats.iterations, serialStats.iterations);
            // The first pass, then two phases an iteration, or one.
            EXPECT_EQ(sharedStats.sharedPhases, 1 + (ownerUpdates ? 1 : 2) * sharedStats.iterations);
            EXPECT_EQ(jobword::generation(slot->readJob()), uint32_t(1 + sharedStats.sharedPhases));
            EXPECT_EQ(std::memcmp(&serialRatio, &sharedRatio, sizeof(double)), 0);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(std::memcmp(&serial.system->x[i], &shared.system->x[i], 24), 0) << i;
                ASSERT_EQ(std::memcmp(&serial.system->r[i], &shared.system->r[i], 24), 0) << i;
            }
        }
}

// The first pass's sums come back from the rows' shares: a diagonal entry that cannot be inverted
// is counted once wherever it lies (first, middle and last row, the last chunk partly filled) and
// the solve keeps the serial solve's bits, with the first pass posted or the whole solve run by a
// dispatch of one thread.
TEST(SharedSolve, FirstPassCountsBadDiagonalsAndKeepsTheSerialBits) {
    struct BadDiagonal {
        const char* name;
        int row;
        int axis;
        double value;
    };
    constexpr int n = 61;
    const BadDiagonal cases[] = {{"zero first", 0, 0, 0.0},
                                 {"negative middle", 30, 1, -3.0},
                                 {"infinite last", n - 1, 2, INFINITY},
                                 {"nan middle", 33, 0, NAN}};
    for (const BadDiagonal& c : cases)
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (alone ? " one-thread dispatch" : " posted"));
            const DenseSystem d = randomSpd(n, 7);
            PackedSystem serial = packDense(d);
            PackedSystem shared = packDense(d);
            for (PackedSystem* p : {&serial, &shared}) {
                SystemRow* row = p->system->firstRow();
                for (int i = 0; i < c.row; ++i) row = row->next();
                row->blocks()[0].at(c.axis, c.axis) = c.value;
            }
            PcgStats serialStats, sharedStats;
            const double serialRatio = solvePCG(*serial.system, &serialStats);
            WorkRecord work;
            work.threadCount = 1;
            auto slot = std::make_unique<ParData>();
            slot->job.store(jobword::make(0, 0, 1, 0));
            if (alone) slot->work = &work;
            JobScratch scratch;
            const double sharedRatio = solvePCGShared(*slot, scratch, *shared.system, &sharedStats, 0);
            EXPECT_EQ(serialStats.numericFailures, 1);
            EXPECT_EQ(sharedStats.numericFailures, 1);
            EXPECT_EQ(sharedStats.iterations, serialStats.iterations);
            EXPECT_EQ(sharedStats.sharedPhases > 0, !alone);
            EXPECT_EQ(std::memcmp(&serialRatio, &sharedRatio, sizeof(double)), 0);
            for (int i = 0; i < n; ++i) ASSERT_EQ(std::memcmp(&serial.system->x[i], &shared.system->x[i], 24), 0) << i;
        }
}

// A work item for the dispatch tests: an island or a contact island with a system of its own.
struct FakeItem : CBase {
    int32_t nodes = 0;
    int32_t contacts = 0;
    int32_t subSteps = 1;
    DenseSystem dense;
    PackedSystem packed;
    std::vector<Vec3> expected; // serial solution
    std::atomic<int> solved{0};
    std::atomic<int> deleted{0};
    std::atomic<int> sharedSolves{0};
    PcgStats sharedStats;
    std::atomic<bool> released{false}; // the release list was handled before the solve
};

class FakeHandler : public WorkHandler {
public:
    std::atomic<int> releases{0};
    std::atomic<int> solvesStarted{0};
    std::atomic<bool> releasedLate{false};
    uint32_t rowsPerThread = 1; // every thread of the dispatch takes part in a shared solve
    uint32_t oneReductionRows = kOneReductionRows;
    bool runsFromSplit = false; // the solve is given the runs the fill's row split planned

    static FakeItem& of(CBase* b) { return *static_cast<FakeItem*>(b); }
    void releaseContacts() override {
        if (solvesStarted.load() != 0) releasedLate = true;
        ++releases;
    }
    int32_t islandNodeCount(CBase* island) override { return of(island).nodes; }
    ContactInfo contactInfo(CBase* c) override { return {of(c).nodes, of(c).contacts, of(c).subSteps}; }
    void solveIsland(CBase* island, double) override { solveSerial(of(island)); }
    void solveContactIsland(CBase* c, double) override { solveSerial(of(c)); }
    void solveContactIslandParallel(ParData& slot, JobScratch& scratch, CBase* c, double) override {
        FakeItem& item = of(c);
        ++solvesStarted;
        EXPECT_EQ(slot.item, c);
        EXPECT_EQ(jobword::generation(slot.readJob()), 1u);
        ReductionRuns runs;
        uint32_t starts[kJobParts + 1];
        if (runsFromSplit)
            sharedSolveRowSplit(*item.packed.system, scratch.thread, slot.work->threadCount, starts, rowsPerThread,
                                oneReductionRows, &runs);
        solvePCGShared(slot, scratch, *item.packed.system, &item.sharedStats, kOwnerUpdateRows, rowsPerThread, nullptr,
                       oneReductionRows, runsFromSplit ? &runs : nullptr);
        EXPECT_EQ(slot.solveThreads.load(), kAllSolveThreads);
        ++item.sharedSolves;
        ++item.solved;
    }
    void deleteContactIsland(CBase* c) override { ++of(c).deleted; }

private:
    void solveSerial(FakeItem& item) {
        ++solvesStarted;
        solvePCG(*item.packed.system, nullptr, nullptr, oneReductionRows);
        ++item.solved;
    }
};

struct SolveScene {
    std::vector<std::unique_ptr<FakeItem>> items;
    WorkRecord work;
    FakeHandler handler;

    FakeItem& add(int nodes, bool contact, int contacts, uint32_t seed) {
        items.push_back(std::make_unique<FakeItem>());
        FakeItem& it = *items.back();
        it.nodes = nodes;
        it.contacts = contacts;
        it.flags = contact ? kWorkItemContactIsland : 0;
        setWorkItemSortKey(it, uint64_t(nodes));
        it.dense = randomSpd(nodes, seed);
        PackedSystem serial = packDense(it.dense, handler.oneReductionRows);
        solvePCG(*serial.system, nullptr, nullptr, handler.oneReductionRows);
        it.expected.assign(serial.system->x, serial.system->x + nodes);
        it.packed = packDense(it.dense, handler.oneReductionRows);
        work.list.pushBack(&it);
        return it;
    }
};

void expectSameBits(const FakeItem& it) {
    for (int i = 0; i < it.nodes; ++i) {
        const Vec3& got = it.packed.system->x[i];
        ASSERT_EQ(std::memcmp(&got, &it.expected[i], 24), 0) << "row " << i;
    }
}

class DispatchTest : public testing::TestWithParam<std::tuple<taskPools::Mode, int>> {};

TEST_P(DispatchTest, EveryItemSolvedOnceWithTheSerialBits) {
    const taskPools::Mode mode = std::get<0>(GetParam());
    const int threads = std::get<1>(GetParam());
    taskPools::mode() = mode;
    const TaskPool pool{taskPools::newGroup, taskPools::runTask, taskPools::waitGroup, threads};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SolveScene sc;
        FakeItem& big = sc.add(300, true, 600, 1);  // shared on several threads: 1500 exceeds twice the rest
        FakeItem& second = sc.add(150, true, 5, 2); // cheap next to what follows? decided below
        FakeItem& sixty = sc.add(60, true, 50, 3);  // never shared
        FakeItem& idle = sc.add(90, true, 0, 4);
        idle.subSteps = 0; // not due: solved whole (it only coasts)
        for (int i = 0; i < 30; ++i) sc.add(5 + i % 7, false, 0, 100 + i);
        ASSERT_TRUE(dispatchWork(sc.work, sc.handler, pool, 1.0 / 60, nullptr));
        EXPECT_EQ(sc.handler.releases.load(), 1);
        EXPECT_FALSE(sc.handler.releasedLate.load());
        int64_t after = 0;
        for (const auto& it : sc.items) {
            EXPECT_EQ(it->solved.load(), 1);
            expectSameBits(*it);
            if (it->flags & kWorkItemContactIsland)
                EXPECT_EQ(it->deleted.load(), 1);
            else
                EXPECT_EQ(workItemSortKey(*it), 0u);
        }
        // Costs after each contact island in the sorted order (largest first).
        for (const auto& it : sc.items)
            if (it.get() != &big)
                after += (it->flags & kWorkItemContactIsland) ? it->nodes + 2 * it->contacts : it->nodes;
        ASSERT_LT(2 * after, 1500);
        // A dispatch of one thread solves every contact island whole: it has nobody to share with.
        EXPECT_EQ(big.sharedSolves.load(), threads == 1 ? 0 : 1);
        if (threads > 1) {
            EXPECT_EQ(big.sharedStats.sharedPhases, 1 + big.sharedStats.iterations);
        }
        EXPECT_EQ(second.sharedSolves.load(), threads > 1 && 150 + 10 > 2 * (after - (150 + 10)) ? 1 : 0);
        EXPECT_EQ(sixty.sharedSolves.load(), 0);
        EXPECT_EQ(idle.sharedSolves.load(), 0);
        for (int s = 0; s < threads; ++s) EXPECT_EQ(jobword::generation(sc.work.slots[s].readJob()), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Pools, DispatchTest,
                         testing::Combine(testing::Values(taskPools::Mode::Inline, taskPools::Mode::LateOnCaller,
                                                          taskPools::Mode::LateThreads, taskPools::Mode::Threads),
                                          testing::Values(1, 2, 4, 8)),
                         [](const testing::TestParamInfo<DispatchTest::ParamType>& info) {
                             std::string n = taskPools::name(std::get<0>(info.param));
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n + "_" + std::to_string(std::get<1>(info.param));
                         });

TEST(Dispatch, EmptyListStartsNothingButReleasesContacts) {
    taskPools::mode() = taskPools::Mode::LateOnCaller;
    const TaskPool pool{taskPools::newGroup, taskPools::runTask, taskPools::waitGroup, 4};
    WorkRecord work;
    FakeHandler handler;
    ASSERT_TRUE(dispatchWork(work, handler, pool, 0.01, nullptr));
    EXPECT_EQ(handler.releases.load(), 1);
    EXPECT_EQ(work.slots, nullptr);
    EXPECT_TRUE(taskPools::pending().empty());
}

// Many shared solves at once: every thread owns a large contact island and helps the others,
// with every thread taking part in each solve or two (the owner and the next thread).
TEST(Dispatch, SeveralOwnersShareTheirPhases) {
    for (const uint32_t rowsPerThread : {1u, 100u}) {
        SCOPED_TRACE(rowsPerThread);
        taskPools::mode() = taskPools::Mode::Threads;
        const TaskPool pool{taskPools::newGroup, taskPools::runTask, taskPools::waitGroup, 4};
        SolveScene sc;
        sc.handler.rowsPerThread = rowsPerThread;
        for (int i = 0; i < 6; ++i) sc.add(200 + 10 * i, true, 1, 40 + i);
        // Contact counts growing with the size make each one's cost exceed a quarter of what
        // follows it in the sorted list.
        int32_t contacts = 100;
        for (auto& it : sc.items) {
            it->contacts = contacts;
            contacts *= 5;
        }
        ASSERT_TRUE(dispatchWork(sc.work, sc.handler, pool, 0.01, nullptr));
        for (const auto& it : sc.items) {
            EXPECT_EQ(it->solved.load(), 1);
            EXPECT_EQ(it->sharedSolves.load(), 1);
            EXPECT_EQ(it->sharedStats.sharedPhases, 1 + it->sharedStats.iterations);
            expectSameBits(*it);
        }
    }
}

} // namespace

// The one-reduction iteration (every system above oneReductionRows = 0 rows here), shared by
// every thread of dispatches of 2 to 8 threads, whether the threads start at once or late (the
// owner then takes their runs) and whether the solve plans its runs or is given the fill's: each
// contact island gets the bits of the serial solve, solved by one posted phase, and the solution
// meets the stopping rule against the dense matrix.
TEST(Dispatch, OneReductionSolveKeepsTheSerialBitsAtEveryThreadCount) {
    for (const taskPools::Mode mode : {taskPools::Mode::Threads, taskPools::Mode::LateThreads})
        for (const int threads : {2, 3, 4, 8}) {
            SCOPED_TRACE(testing::Message() << taskPools::name(mode) << ", " << threads << " threads");
            taskPools::mode() = mode;
            const TaskPool pool{taskPools::newGroup, taskPools::runTask, taskPools::waitGroup, threads};
            for (const int n : {150, 187, 224})
                for (const bool runsFromSplit : {false, true}) {
                    SolveScene sc; // one contact island alone: shared
                    sc.handler.oneReductionRows = 0;
                    sc.handler.runsFromSplit = runsFromSplit;
                    const FakeItem* it = &sc.add(n, true, 1, uint32_t(70 + n));
                    ASSERT_TRUE(dispatchWork(sc.work, sc.handler, pool, 0.01, nullptr));
                    EXPECT_EQ(it->solved.load(), 1);
                    EXPECT_EQ(it->sharedSolves.load(), 1);
                    EXPECT_EQ(it->sharedStats.sharedPhases, 1);
                    EXPECT_GE(it->sharedStats.iterations, 5);
                    expectSameBits(*it);
                    std::vector<double> x(size_t(3 * it->nodes));
                    for (int i = 0; i < it->nodes; ++i) {
                        x[size_t(3 * i)] = it->packed.system->x[i].x;
                        x[size_t(3 * i + 1)] = it->packed.system->x[i].y;
                        x[size_t(3 * i + 2)] = it->packed.system->x[i].z;
                    }
                    const std::vector<double> ax = denseTimes(it->dense, x);
                    double rr = 0.0, bb = 0.0;
                    for (size_t k = 0; k < ax.size(); ++k) {
                        rr += (it->dense.b[k] - ax[k]) * (it->dense.b[k] - ax[k]);
                        bb += it->dense.b[k] * it->dense.b[k];
                    }
                    EXPECT_LT(std::sqrt(rr / bb), 1e-5);
                }
        }
}
