// The block-sparse linear system of one implicit Euler step of an island (or of a contact
// island, which concatenates its members' rows), its fill from nodes and tetrahedra, and the
// Jacobi-preconditioned conjugate gradients that solve it for the new node velocities (with a
// coarse level of the members' rigid motions for contact islands of several members,
// coarseSpace.h).
//
// Ownership: a system lives in one temp-memory block that the caller takes from the solver's
// pool and returns after the update has read x; nothing here allocates.
// Threads: a plain island is filled and solved by the one worker that took it; the shared
// solve lets assisting threads compute the first pass (job kind 3), rows of the product pass
// (kind 0: A z, the new p and q) and, in large systems, the row updates of x, r, z (kind 1), each
// writing only its own rows and its own chunks' partial-sum slots; the owner alone forms the
// reductions (and updates the rows of smaller systems). Each thread takes the same contiguous
// part of the rows in every phase of a solve first (parted phases, ParData.h), so that its rows
// and vector entries stay in its cache. A solve is shared by one thread per kSolveRowsPerThread
// rows (solveThreadsFor); the other threads of the dispatch sleep meanwhile. A large system
// without a coarse level is instead solved by the one-reduction iteration (kOneReductionRows):
// one phase (kind 2) for the whole solve, each thread keeping one run of rows throughout.
// Design note: the iteration forms q = A p as A z + beta q (the previous q), so that the new
// direction p := z + beta p is set in the same pass as the product, row by row, instead of in a
// pass of its own: the product reads only z, which the pass does not write. An iteration is two
// passes over the rows (the product, then the update of x, r and z), so a shared solve's helpers
// wait twice an iteration instead of three times. q then carries the rounding of the earlier
// products (it is A p in exact arithmetic only); the residual r, updated from q, may drift from
// b - A x by that much, far below the solver's tolerance on these systems (tests compare the
// reported residual with b - A x).
// Design note: the sums p·q, |r|^2 and r·z are always formed as partial sums over chunks of 8
// rows added in chunk order, in the serial solve as well, so a system gives the same bits whether
// it was solved serially or shared and whichever thread computed which chunk. The shared solve
// keeps the chunks' partial sums in tables after the rows that the owner adds up after the
// phase: an eighth of the values a per-row table made it fetch from the other cores' caches. The
// first pass leaves each row's r·p and b·b in q, added row by row in row order (once a solve).
// Design note: the matrix is symmetric, and a row stores only its diagonal block and the blocks
// of later columns; the fill builds only those (10 of a tetrahedron's 16 blocks, a contact's
// blocks toward later rows), and A·p reads the earlier columns' blocks transposed from the rows
// that store them (a gather: every row's product is formed by the one thread that computes the
// row, so the shared solve needs no per-thread partial vectors and keeps the serial bits). A row's
// sum is its stored blocks in order, then its transposed part added once (TransposedSums in
// islandSystem.cpp). The earlier rows were read shortly before in the same pass (the band of a
// grid's node order is a few hundred rows), so the transposed reads mostly hit the cache, and
// the bytes A·p takes from memory nearly halve.
// The kernels are written with four-lane vectors that follow the scalar expressions lane by
// lane (see islandSystem.cpp), so the AVX2 and the baseline build give the same bits; the build
// never fuses a multiply and an add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "solve/CIsland.h"
#include "solve/ParData.h"
#include "zel.h"

class CIsland;
class CNode;
class CObject;
struct ParData;
struct JobScratch;
struct CoarseSpace;

// One 3x3 block of a row: the matrix column by column, each column padded to four doubles. Stored
// by columns so that the block times a vector entry is three four-lane products (column c times
// entry component c), each lane summing its row in the order x, y, z. The fourth double of the
// first column carries the byte offset of the column's node in every vector (32 x its system
// index) as the number 2^52 + offset, whose low 32 bits are the offset; the other two fourth
// doubles stay zero. The products A·p forms in that unused lane are then of ordinary numbers (a
// subnormal operand, as the bare offset bits would be, costs a processor assist per product),
// and the block needs no bytes beyond its columns: A·p is bound by the bytes it reads.
struct SystemBlock {
    double byColumn[3][4]; // byColumn[c][r]: the entry in row r, column c; byColumn[0][3] the tag

    double& at(int r, int c) { return byColumn[c][r]; }
    double at(int r, int c) const { return byColumn[c][r]; }
    uint32_t column() const {
        uint64_t bits;
        std::memcpy(&bits, &byColumn[0][3], sizeof bits);
        return uint32_t(bits);
    }
    void setColumn(uint32_t offset) {
        const uint64_t bits = kColumnTag | offset;
        std::memcpy(&byColumn[0][3], &bits, sizeof bits);
    }
    static constexpr uint64_t kColumnTag = 0x4330000000000000ull; // the double 2^52
};
static_assert(sizeof(SystemBlock) == kSystemBlockBytes);

// Blocks stay 96 bytes, rows on 32-byte boundaries, so no column load crosses a cache line. The
// 80-byte form (nine doubles and the tag, 16-byte row header) makes rows smaller, but one column
// load in three then crosses a line and the fills must store a block in the pieces they read it
// in; it was no faster on the bench scenes (docs/solver.md).

// Where row i finds block (k, i) of an earlier row k, which stands for block (i, k) transposed.
struct TransposedBlock {
    uint32_t back;   // bytes from the stored block (k, i) forward to row i's header
    uint32_t offset; // vector byte offset of row k's node
};
static_assert(sizeof(TransposedBlock) == 8);

// Row header. The matrix is symmetric and a row stores only the diagonal block (first) and the
// blocks of columns after the row in system order; the blocks before the diagonal are read from
// the earlier rows that store them, through the row's table of TransposedBlock entries after its
// blocks (in the order of those rows). rowBytes = 32 + 96 x blocks + the table padded to 32
// bytes. The header is padded to 32 bytes and rows start on 32-byte boundaries, so that no
// four-double column of a block straddles two cache lines (a load that does costs two).
struct SystemRow {
    uint32_t ownOffset; // vector byte offset of the row's node
    uint32_t rowBytes;
    uint32_t storedBlocks;     // blocks stored in the row, the diagonal one included
    uint32_t transposedBlocks; // entries of the table of blocks read transposed
    uint32_t padding[4];       // zero
    SystemBlock* blocks() { return reinterpret_cast<SystemBlock*>(reinterpret_cast<uint8_t*>(this) + sizeof *this); }
    const SystemBlock* blocks() const {
        return reinterpret_cast<const SystemBlock*>(reinterpret_cast<const uint8_t*>(this) + sizeof *this);
    }
    uint32_t blockCount() const { return storedBlocks; }
    TransposedBlock* transposed() { return reinterpret_cast<TransposedBlock*>(blocks() + storedBlocks); }
    const TransposedBlock* transposed() const {
        return reinterpret_cast<const TransposedBlock*>(blocks() + storedBlocks);
    }
    // The block (k, i) a table entry names.
    const SystemBlock& transposedBlock(const TransposedBlock& t) const {
        return *reinterpret_cast<const SystemBlock*>(reinterpret_cast<const uint8_t*>(this) - t.back);
    }
    SystemRow* next() { return reinterpret_cast<SystemRow*>(reinterpret_cast<uint8_t*>(this) + rowBytes); }
    const SystemRow* next() const {
        return reinterpret_cast<const SystemRow*>(reinterpret_cast<const uint8_t*>(this) + rowBytes);
    }
};
static_assert(sizeof(SystemRow) == kSystemRowHeaderBytes);

// Header at the start of the system's block. The six vectors follow it from the first 32-byte
// boundary (in memory) at or after byte 80, rowCount entries of 32 bytes each; the rows follow
// the vectors.
struct IslandSystem {
    uint8_t* rowEnd;         // end of the last row written; the next row goes here
    uint8_t* limit;          // start of the block + its size
    uint32_t firstRowOffset; // byte offset from the header to the first row
    int32_t rowCount;        // rows written so far (one per node)
    Vec3* x;                 // solution; starts as the current velocities
    Vec3* b;                 // right-hand side; the shared solve keeps per-row sums there once r is formed
    Vec3* r;                 // residual
    Vec3* p;                 // search direction
    Vec3* q;                 // A·p, reused for the preconditioned residual z
    Vec3* invDiag;           // reciprocals of A's diagonal

    SystemRow* firstRow() { return reinterpret_cast<SystemRow*>(reinterpret_cast<uint8_t*>(this) + firstRowOffset); }
    const SystemRow* firstRow() const {
        return reinterpret_cast<const SystemRow*>(reinterpret_cast<const uint8_t*>(this) + firstRowOffset);
    }
};
static_assert(sizeof(IslandSystem) == 72);
// First 16-byte boundary after the header; the vectors start 16 bytes later when it is not on a
// 32-byte boundary in memory.
constexpr uint32_t kSystemVectorsOffset = 80;

// Entry of a vector at a byte offset (the offsets stored in rows and blocks).
inline Vec3& vectorAt(Vec3* v, uint32_t byteOffset) {
    return *reinterpret_cast<Vec3*>(reinterpret_cast<uint8_t*>(v) + byteOffset);
}

// The parts of an island's system description the fill reads: its nodes in system order, the
// sparsity pattern (per node a u32 byte length 4 + 4 x entries, then the entries' vector
// offsets, the node's own first) and its tet records (CIsland.h).
struct IslandRowsView {
    CIsland* island = nullptr;           // the island the tetrahedra belong to (the shared fill checks it)
    CStaticNode* const* nodes = nullptr; // every one a CNode (dynamic islands only)
    uint32_t numNodes = 0;
    const uint32_t* pattern = nullptr;
    const IslandTetRecord* tetRecords = nullptr;
    const IslandTetRecord* tetRecordsEnd = nullptr;
    const TetRecordSpan* tetRecordSpans = nullptr; // the records' spans (CIsland.h)
};

// The fill's view of an island's current description.
inline IslandRowsView rowsOf(CIsland& island) {
    IslandRowsView v;
    v.island = &island;
    v.nodes = island.nodes;
    v.numNodes = island.numNodes;
    v.pattern = island.pattern;
    v.tetRecords = island.tetRecords;
    v.tetRecordsEnd = island.tetRecordsEnd;
    v.tetRecordSpans = island.tetRecordSpans;
    return v;
}

// What the fill needs from the scene: gravity, the step and whether it is the last sub-step.
struct StepInputs {
    Vec3 gravity; // length units / s^2
    double h;     // the solve's step, s (k x the sub-step for time-scaled islands)
};

// Bytes of the rows' share of offDiagonal pattern entries, (i, j) and (j, i) counted apart: one
// stored block and one table entry per pair.
inline uint64_t pairedEntryBytes(uint64_t offDiagonal) {
    return (uint64_t(kSystemBlockBytes) + sizeof(TransposedBlock)) * ((offDiagonal + 1) / 2);
}

// Bytes of one island's system of entryCount pattern entries (the diagonal ones included):
// the stored blocks and table entries, 24 bytes of table padding + 96 of the diagonal block +
// 240 a node (vectors, row header, room for the chunk-row and partial-sum tables of the shared
// solve), and 96 for the header and its alignment.
// In 64 bits: a very large island needs more than a 32-bit size can say, and is refused.
uint64_t systemSize(uint32_t entryCount, uint32_t numNodes);

// Fills the tables of the rows from `first` up to rowEnd, whose columns name only those rows
// (the fill of initIslandRows and initContactIslandRows): every stored block (k, i) off the
// diagonal becomes an entry of row i's table, in the order of the rows k. The q vector, unused
// before the solve, holds each row's address and its entries so far meanwhile. A pattern is
// symmetric unless a node's neighbour list could not be had (out of memory, reported then): a
// coupling the row's own list lacks finds no room in its table and is left out (as the row's
// list leaves out the block), and the function returns false.
bool linkTransposedBlocks(IslandSystem& system, SystemRow* first, const uint8_t* rowEnd);

// Writes the header into block and lays out the six vectors for rowCount rows; no row yet.
// Null when the block cannot hold the header and the vectors.
IslandSystem* initSystem(void* block, int32_t rowCount, uint32_t size);

// Appends one row per node (node i's link := its row) with its blocks at or after the diagonal
// and its table of the earlier ones: the diagonal block holds the node's lumped mass, every
// other block is zero; b := m v + h (m g + f), x := v. Returns the first row written, or null
// (nothing appended) when the rows would pass the block's end.
SystemRow* initIslandRows(const IslandRowsView& island, IslandSystem& system, const StepInputs& step);

// A contact island's rows: the members' nodes carry their global vector offsets in their link
// fields (assignSystemOffsets); every node row gets its island blocks and then one block per
// later contact neighbour (and a table entry per earlier one), and the links then point at the
// rows. Returns false (links unchanged past the first member) when the block is too small.
uint32_t assignSystemOffsets(const IslandRowsView& island, uint32_t runningOffset);
bool initContactIslandRows(const IslandRowsView* members, uint32_t memberCount, IslandSystem& system,
                           const StepInputs& step, SystemRow** firstRows);

// Adds every tetrahedron's co-rotated stiffness and damping (weight h (beta + h)), its elastic
// force and its plastic term, reaching rows through the corner nodes' link fields.
void assembleTets(const IslandRowsView& island, IslandSystem& system, double h);

// The per-step axis springs of the island's nodes (node flag 0x2000000, cleared here): for each
// spring with direction d, target t, stiffness k and damping c, the diagonal block gains
// (k h + c) h d d^T and b gains t k h d.
void addAxisSprings(const IslandRowsView& island, IslandSystem& system, double h);

// Row of one node computed from its incident tetrahedra of `island`: adds to the node's row what
// assembleTets adds to it, in the same order and so with its bits.
void assembleNodeRow(IslandSystem& system, const IslandRowsView& island, CNode* node, double h);

// Job kind 100 (parted, an item is a part): the member rows of parts [first, last), part p being
// the rows from the phase's partRows[p] up to partRows[p + 1].
void assembleRowParts(ParData& slot, uint32_t first, uint32_t last);

// The shared fill of a contact island's member rows (the rows exist already): posts kind 100 with
// one part of the rows per thread of the dispatch (or the `givenParts` parts from givenPartRows,
// part p the rows from givenPartRows[p] up to the next part's first row or the end), each part
// filled by the one thread that takes it with the bits of assembleTets; runs `ownerWork` once on
// the owner right after posting, then adds the axis springs of the members flagged in
// `axisSprings` on the owner. `partWork`, when given, runs once in the phase as the part
// `workPart` (a part of no rows, taken by its home thread: work that needs no row and would
// otherwise hold the owner up), or on the owner after the phase when there is no such part.
void assembleShared(ParData& slot, JobScratch& scratch, IslandSystem& system, const IslandRowsView* members,
                    const bool* axisSprings, uint32_t memberCount, double h, void (*ownerWork)(void*),
                    void* ownerContext, SystemRow* const* givenPartRows = nullptr, uint32_t givenParts = 0,
                    uint32_t workPart = kJobParts, void (*partWork)(void*) = nullptr, void* partWorkContext = nullptr);

struct PcgStats {
    int32_t iterations = 0;      // conjugate-gradient iterations run (0 for a zero right-hand side)
    int32_t numericFailures = 0; // diagonal entries that were not finite and positive
    int32_t sharedPhases = 0;    // phases the shared solve posted to helping threads (0 when serial)
};

// Process-wide totals over every solve since start-up, for benchmarks and diagnostics (relaxed
// counters: one addition per solve, never read by the step).
struct SolveTotals {
    uint64_t solves;
    uint64_t iterations;
    uint64_t rows;          // the solved systems' rows (one a node), summed over the solves
    uint64_t rowIterations; // rows x iterations, summed over the solves: the rows the iterations passed over
};
SolveTotals solveTotals();

// Rows above which a system without a coarse level is solved by the one-reduction iteration
// (Chronopoulos and Gear's form of the same preconditioned conjugate gradients), serially or
// shared, instead of the two-pass form below. Per iteration it forms u = M^-1 r, w = A u and the
// three sums r·r, r·u and w·u in one pass pair, and the direction p and s = A p from them:
//   beta = gamma / gamma_prev, alpha = gamma / (delta - beta gamma / alpha_prev),
//   p := u + beta p, s := w + beta s, x += alpha p, r -= alpha s, u := M^-1 r, w := A u,
// with gamma = r·u and delta = w·u. So a shared solve's threads meet once an iteration (the
// sums), not twice, and wait for one another's u only where their rows' products read it. The
// rows are cut into kReductionBlocks fixed blocks, each thread of a shared solve keeps a
// contiguous run of blocks for the whole solve, and every sum is added row by row within a block
// and then block by block in block order, so the bits are the same serial or shared at any
// thread count. The threshold keeps the results of the smaller systems, which are never shared,
// as they were; systems with a coarse level keep the two-pass form, whose coarse correction needs
// a reduction of its own.
constexpr uint32_t kOneReductionRows = 1536;
// Fixed blocks of a one-reduction system: divisible by 1, 2, 3, 4, 6 and 8 threads.
constexpr uint32_t kReductionBlocks = 24;

// Iteration rule shared by both solvers: at least 5 and at most 1001 iterations, stopping once
// |r| < 1e-6 |b|. A zero right-hand side gives x = 0 at once and a ratio of 0; a diagonal
// entry that is not finite and positive counts a numeric failure and is taken as 1; a residual
// that stops being a number ends the iteration. Returns sqrt(|r|^2 / |b|^2).
// With a coarse space (coarseSpace.h) the preconditioner gains its coarse level.
double solvePCG(IslandSystem& system, PcgStats* stats = nullptr, const CoarseSpace* coarse = nullptr,
                uint32_t oneReductionRows = kOneReductionRows);

// Bytes a system of `rows` rows needs past its rows for the one-reduction iteration (0 when it
// has at most `oneReductionRows` rows): a vector and the block and thread tables.
uint64_t oneReductionBytes(uint32_t rows, uint32_t oneReductionRows = kOneReductionRows);

// Rows up to which the owner of a shared solve updates x, r and z itself instead of posting
// the update phase. An update is a few operations a row: for a few hundred rows the helpers'
// notice of a posted phase and the wait for its last part cost more than the rows
// (docs/solver.md). A system as large as a 2,541-node block keeps its posted updates: its vector
// entries are spread over the threads' caches. (The step iterates systems of up to
// kSerialSolveRows rows on the owner alone, so its shared solves always post their updates;
// this serves callers that share smaller systems.)
constexpr uint32_t kOwnerUpdateRows = 1000;

// Rows up to which a contact island solved by several threads still iterates on its owner alone
// (solvePCG, the same bits): its fill and its post-solve pass stay shared. Each posted A·p phase
// costs a round trip between cores, about as long as the A·p of a thousand rows on one core, so
// the owner alone iterates faster up to somewhat beyond that. The same bound holds at 2 threads: the systems above it take the
// one-reduction iteration (kOneReductionRows), whose threads meet once an iteration, and shared
// they finish sooner than on the owner alone (figures in docs/solver.md).
constexpr uint32_t kSerialSolveRows = 1536;

// Rows of a shared solve per thread that takes part in its phases; the other threads of the
// dispatch sleep through them. Each added thread holds a processor for the whole iteration (it
// waits out the owner's sums and the slowest part between the phases) but saves only its share
// of the passes, so a large solve is served best by fewer threads than the dispatch has
// (docs/solver.md, kSolveRowsPerThread).
constexpr uint32_t kSolveRowsPerThread = 800;

// Threads that take part in a shared solve of `rows` rows in a dispatch of `threadCount`: one per
// `rowsPerThread` rows, at least one (the owner) and at most the dispatch's (and kJobParts).
uint32_t solveThreadsFor(uint32_t rows, int32_t threadCount, uint32_t rowsPerThread = kSolveRowsPerThread);

// The runs of a shared one-reduction solve: the threads that take part, one contiguous run of
// blocks of about equal product cost for each, the parts that hold the runs, and every block's
// first row. Planned from the rows' layout, which the fill leaves as it is: sharedSolveRowSplit
// gives its plan to the caller, who hands it on to solvePCGShared. Planned anew after a shared
// fill, the walk over the rows (then in the other threads' caches) took the owner's time on
// every solve while the solve's threads waited (docs/solver.md).
struct ReductionRuns {
    const IslandSystem* system = nullptr;             // the system planned for; null before a plan
    uint32_t owner = 0;                               // the owner's thread in the dispatch planned for
    int32_t threads = 0;                              // the dispatch's threads
    uint32_t rowsPerThread = 0;                       // as solveThreadsFor takes it
    uint32_t joining = 0;                             // threads of the solve
    uint32_t runs = 0;                                // runs of blocks, one a thread of the solve
    uint32_t parts = 0;                               // parts of the phase, the last home part + 1
    uint32_t partStarts[kJobParts + 1] = {};          // part p: the runs [partStarts[p], partStarts[p + 1])
    uint32_t runBlocks[kJobParts + 1] = {};           // run i: the blocks [runBlocks[i], runBlocks[i + 1])
    const SystemRow* blockRow[kReductionBlocks] = {}; // every block's first row
    uint32_t blockCost[kReductionBlocks] = {};        // every block's product cost (blocks read, plus one a row)
};

// Run boundaries of a shared one-reduction solve that follow its threads' measured speeds. The
// runs start with about equal product cost, but their threads do not run equally fast: the
// machine's cores run at different speeds under other load, and a thread that claims its run too
// late leaves it to the owner, which then runs two. Every iteration ends with all threads waiting
// for the slowest, so such a solve spins away the difference on every other thread. Since every
// sum is added per fixed block in block order, which thread takes a block changes no bit, and
// the threads of the solve move the boundaries between iterations, each from the same measured
// times, so all of them agree on the new runs.
// Given the runs' blocks (run r: [runBlocks[r], runBlocks[r + 1]), runs >= 2), the blocks' product
// costs and each run's busy time over the same iterations (its thread's time in the update and
// product passes, waits left out; the same time for every run one thread holds), gives each run
// a share of the cost proportional to its speed (cost over busy time), at whole blocks and at
// least one a run. Moves the boundaries only when the slowest run's time, as the measured speeds
// predict it, falls by more than kRunSpeedMargin: equal speeds, and noise within the margin, leave
// the runs as they are. Looked at every kRunSpeedIterations iterations, so at most one move per
// look. Returns whether it moved.
bool followRunSpeeds(const uint32_t* blockCost, uint32_t runs, const int64_t* busy, uint32_t* runBlocks);
// Gain in the slowest run's time below which the runs stay (followRunSpeeds): smaller than the
// share of one block in a run of a mid-sized system, so a move of one block is worth making.
constexpr double kRunSpeedMargin = 0.05;
// Iterations of a shared one-reduction solve between two looks at the runs' speeds; the busy
// times add up from the last move on, so that a steady solve looks at ever longer spans.
constexpr uint32_t kRunSpeedIterations = 8;

// The same iteration with each of its row passes posted on the owner's slot as parted phases (an
// item is a chunk of 8 rows; each thread of the dispatch takes the same contiguous part of the
// rows in every phase of the solve first): the first pass as job kind 3, then the product pass
// (A z, p and q) as kind 0 and the update of x, r and z as kind 1. Two phases per iteration, and
// the first pass. A system of at most `ownerUpdateRows` rows posts only the first pass and its
// product passes: the owner updates x, r and z itself, forming the sums in the same order
// (kOwnerUpdateRows). Falls back to solvePCG when the rows do not fit a job word or the block
// has no room for the tables of chunk rows and partial sums after the rows; the result bits are
// the same. In a dispatch of one thread (slot.work's threadCount 1) nobody could help: the owner
// runs the same passes without posting them, and adds each chunk's sums as it updates the chunk.
// The phases are taken by solveThreadsFor(rows, threads, rowsPerThread) threads: the owner and
// the threads after it in the dispatch (ParData::solveThreads); only the first phase wakes
// sleeping threads.
// The coarse level, when given, is applied by the owner between the phases, in the serial
// solve's order.
// A system of the one-reduction iteration (kOneReductionRows) is instead posted once as job kind
// 2: each thread of the solve claims one contiguous run of blocks (ParData.h) and runs every
// iteration on it to the end, meeting the others once an iteration; the owner takes the runs
// whose threads have not claimed them within a few tens of microseconds. It takes `runs` when they
// were planned for this system and thread and for these counts (sharedSolveRowSplit), and plans
// them itself otherwise.
double solvePCGShared(ParData& slot, JobScratch& scratch, IslandSystem& system, PcgStats* stats = nullptr,
                      uint32_t ownerUpdateRows = kOwnerUpdateRows, uint32_t rowsPerThread = kSolveRowsPerThread,
                      const CoarseSpace* coarse = nullptr, uint32_t oneReductionRows = kOneReductionRows,
                      const ReductionRuns* runs = nullptr);

// The rows each part takes in a shared solve of `s` owned by thread `owner` of a dispatch of
// `threadCount` when it is solved by one-reduction runs (solvePCGShared without a coarse level):
// part p the rows [partRowStarts[p], partRowStarts[p + 1]), empty for a part whose thread does
// not take part. Returns the parts (partRowStarts then holds parts + 1 entries, at most
// kJobParts + 1), or 0 when such a solve would not be shared by runs. The shared fill takes the
// same parts, so that each thread fills the rows its products read next, and finds them in its
// own cache. `runs`, when given, receives the plan of the solve's runs (system null when there is
// none).
uint32_t sharedSolveRowSplit(const IslandSystem& s, uint32_t owner, int32_t threadCount, uint32_t* partRowStarts,
                             uint32_t rowsPerThread = kSolveRowsPerThread,
                             uint32_t oneReductionRows = kOneReductionRows, ReductionRuns* runs = nullptr);

// Job kind 2 (parted, an item is a thread's run of blocks): runs the one-reduction iteration on
// the runs of `items` (count of them) together, to the end of the solve.
void computeReductionItems(ParData& slot, const uint32_t* items, uint32_t count);

// q := A p over every row; returns p . q summed as the solve sums it (by chunks of 8 rows). For
// diagnostics and tests: the solves form A z in their product passes.
double systemTimesDirection(IslandSystem& system);

// Job kind 0 (parted): the product pass for the rows of items [first, last), an item being a
// chunk of 8 rows (w = A z, p := z + beta p and q := w + beta q, or q := w in the first), and each
// chunk's partial sum of p_i·q_i.
void computeApItems(ParData& slot, uint32_t first, uint32_t last);

// Job kind 3 (parted): the first pass of the rows of items [first, last) (inverse diagonal,
// r := b - A x, z and p := z), each row's r·p, b·b and failed diagonal entries left in its entry
// of q.
void computeStartItems(ParData& slot, uint32_t first, uint32_t last);

// Job kind 1 (parted): the update of the rows of items [first, last) (x, r, z and each chunk's
// r·r and r·z) with the phase's alpha.
void computeUpdateItems(ParData& slot, uint32_t first, uint32_t last);

// solvePCG's A·p passes always walk the rows forwards: a forward walk is a sequential stream the
// hardware prefetches, so even a system that outgrows the second-level cache loses little to its
// misses (walking every other pass backwards cut the misses but not the time: docs/solver.md).

// Islands as large as the one-reduction runs order their rows along their longest axis
// (CIsland::writePattern), which cuts the runs where the island is narrowest: every row of u
// within a product's reach of a cut is invalidated in the neighbouring run's cache by the update
// and fetched again by its product, every iteration. Where the runs' remaining processor time
// goes, and the prefetches and fill splits tried without a gain: docs/solver.md.
