// The per-thread slot of the parallel island solve and its 64-bit job word: an owner thread
// posts the inner loops of a large solve as phases on its slot, and idle threads claim chunks
// of 8 items by atomic addition to the word; the row passes of the conjugate gradients are
// parted phases instead, claimed from per-part cursors so that each thread keeps its own rows.
//
// Ownership: the solver's work record owns the slot block (one slot per thread, each on its own
// cache lines); the phase data points into the owner's temp-memory block and is valid while the
// phase is posted. JobScratch lives on the stack of the thread that uses it.
// Threads: the job word, the part cursors, the done counter and the count of a solve's waiting
// threads are the only fields written by several threads, and only through sequentially
// consistent read-modify-writes. The owner writes the phase data and the cursors before the
// exchange that publishes the phase, so every thread that claims a chunk of it sees them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "CriticalSection.h"
#include "fracture/FractureCandidates.h"

class CIsland;
class CScene;
struct IslandSystem;
struct IslandRowsView;
struct IslandTetRecord;
struct SystemRow;
struct WorkRecord;

// Job word: four unsigned 16-bit fields from the lowest bits up.
//   next (0-15): first item not yet claimed, every claim adds 8;
//   count (16-31): items of the phase;
//   generation (32-47): 0 free, 1 claimed with nothing posted, then +1 per posted phase;
//   kind (48-63): the chunk function.
namespace jobword {
constexpr uint64_t make(uint32_t next, uint32_t count, uint32_t generation, uint32_t kind) {
    return uint64_t(next & 0xffff) | (uint64_t(count & 0xffff) << 16) | (uint64_t(generation & 0xffff) << 32) |
           (uint64_t(kind & 0xffff) << 48);
}
constexpr uint32_t next(uint64_t w) { return uint32_t(w & 0xffff); }
constexpr uint32_t count(uint64_t w) { return uint32_t((w >> 16) & 0xffff); }
constexpr uint32_t generation(uint64_t w) { return uint32_t((w >> 32) & 0xffff); }
constexpr uint32_t kind(uint64_t w) { return uint32_t(w >> 48); }
} // namespace jobword

enum JobKind : uint32_t {
    JOB_AP_ROWS = 0,                // computeApItems: the product pass of the shared conjugate gradients
    JOB_CG_UPDATE = 1,              // computeUpdateItems: x, r and z of those rows and their r·r, r·z
    JOB_CG_RUNS = 2,                // computeReductionItems: a thread's rows through a whole one-reduction solve
    JOB_CG_START = 3,               // computeStartItems: the first pass of the conjugate gradients
    JOB_NODE_ROWS = 100,            // assembleRowParts: shared fill of member island rows
    JOB_CONTACT_PART_ROWS = 101,    // contactPartRows: shared fill of a part of the rows' contact rows
    JOB_POST_TETS = 200,            // postSolveChunk over tetrahedra
    JOB_POST_NODES = 201,           // postSolveChunk over nodes
    JOB_CONTACT_LINK = 400,         // shared contact-neighbour linking (the system build links serially)
    JOB_CONTACT_COEFFICIENTS = 500, // contact island's force-model coefficients, per contact
    JOB_RESTING_LOADS = 600,        // contact island's resting loads (one item) beside the system's layout
};

constexpr uint32_t kJobChunk = 8;
// Threads the dispatch uses at most, so that stray claims can never carry next into count.
constexpr int32_t kJobMaxThreads = 256;
// Largest phase a slot may post: count + 8 x (threads + 1) must stay below 65536. Larger
// phases run serially on the owner (the results are the same).
constexpr uint32_t kJobMaxItems = 65535 - kJobChunk * (kJobMaxThreads + 1);

// A parted phase (kind 0) splits its items into at most this many contiguous parts, one per
// thread of the dispatch (thread t's home part is part t % kJobParts): each thread takes the items
// of its own part first, so that over the phases of one solve it reads the same rows and finds
// them in its own cache, and only then what is left of the other parts, from their far ends.
constexpr uint32_t kJobParts = 8;
// Items a thread claims from a part of an A·p phase at a time (32 rows).
constexpr uint32_t kPartClaim = 4;

// Cursor of one part of a parted phase, from the lowest bits up:
//   front (0-15), back (16-31): the items [front, back) not yet claimed;
//   generation (32-47): the job word's generation of the phase the cursor belongs to;
//   kind (48-55): the phase's job kind;
//   bit 56: set when the home thread claims from the back (stealers then take from the front).
// A claim is a compare-exchange of the whole word that keeps bits 32-63, and a thread claims only
// when they name the phase it joined: generations start again when a slot is claimed anew, and
// the kind keeps a thread that slept through a whole solve from running a later phase of the same
// generation with the wrong chunk function.
namespace partword {
constexpr uint64_t make(uint32_t front, uint32_t back, uint32_t generation, uint32_t kind, bool fromEnd) {
    return uint64_t(front & 0xffff) | (uint64_t(back & 0xffff) << 16) | (uint64_t(generation & 0xffff) << 32) |
           (uint64_t(kind & 0xff) << 48) | (uint64_t(fromEnd ? 1 : 0) << 56);
}
constexpr uint32_t front(uint64_t w) { return uint32_t(w & 0xffff); }
constexpr uint32_t back(uint64_t w) { return uint32_t((w >> 16) & 0xffff); }
constexpr uint32_t generation(uint64_t w) { return uint32_t((w >> 32) & 0xffff); }
constexpr uint32_t kind(uint64_t w) { return uint32_t((w >> 48) & 0xff); }
constexpr bool fromEnd(uint64_t w) { return ((w >> 56) & 1) != 0; }
// w with its unclaimed items [front, back) replaced.
constexpr uint64_t withItems(uint64_t w, uint32_t front, uint32_t back) {
    return (w & ~uint64_t(0xffffffff)) | uint64_t(front & 0xffff) | (uint64_t(back & 0xffff) << 16);
}
} // namespace partword

// ParData::solveThreads of a slot whose solve phases every thread may take.
constexpr uint32_t kAllSolveThreads = 0xffff;

// Whether a kind is a phase of the shared conjugate gradients (ParData::solveThreads).
constexpr bool solveKind(uint32_t kind) { return kind <= JOB_CG_START; }

// Whether phases of a kind are parted (claimed through the slot's part cursors, not the job word).
constexpr bool partedKind(uint32_t kind) {
    return kind <= JOB_CG_START || kind == JOB_NODE_ROWS || kind == JOB_CONTACT_PART_ROWS;
}
// Items a claim takes from a part: a row update is a few operations against an A·p row's dozens
// of blocks, so its claims are four times as long.
// A part of the shared fill is one item, taken whole (its thread walks every tetrahedron, or
// every contact), and so is a thread's run of a one-reduction solve.
constexpr uint32_t partClaimOf(uint32_t kind) {
    return kind == JOB_AP_ROWS || kind == JOB_CG_START                                     ? kPartClaim
           : kind == JOB_NODE_ROWS || kind == JOB_CONTACT_PART_ROWS || kind == JOB_CG_RUNS ? 1
                                                                                           : 4 * kPartClaim;
}

// One part's cursor on a cache line of its own: its home thread claims from it without passing
// the line to the other threads. 128 bytes apart, as the processor fetches lines in pairs.
struct alignas(128) PartCursor {
    std::atomic<uint64_t> word{0};
};

// What a phase's chunk function reads; written by the owner before it posts the phase.
struct PhaseData {
    IslandSystem* system = nullptr;
    SystemRow** chunkRows = nullptr; // kinds 0-3: the first row of every chunk of 8 rows (an item)
    double* partialSums = nullptr;   // kind 0: one per chunk of 8 rows
    double* chunkSums = nullptr;     // kind 1: r·r and r·z of every chunk of 8 rows, in pairs
    double scale = 0.0;              // kind 0: beta (unless firstDirection); kind 1: alpha
    bool firstDirection = false;     // kind 0: the first product pass of a solve (p = z)
    uint32_t rowCount = 0;
    const IslandRowsView* rowViews = nullptr; // kinds 100: member islands' system descriptions
    SystemRow* const* partRows = nullptr;     // kind 100: the first row of every part, then the rows' end
    uint32_t workPart = kJobParts;            // kind 100: a part of no rows that runs partWork instead
    void (*partWork)(void*) = nullptr;
    void* partWorkContext = nullptr;
    uint32_t viewCount = 0;
    CIsland* const* members = nullptr; // kinds 200/201: member islands in order
    uint32_t memberCount = 0;
    double h = 0.0;                             // step of the phase's kernels, s
    FractureCandidates* candidates = nullptr;   // where kind-201 candidates go
    void* contactIsland = nullptr;              // kinds 300/400
    struct ReductionSolve* reduction = nullptr; // kind 2: the solve's state (islandSystem.cpp)
};

struct alignas(64) ParData {
    CriticalSection lock;
    std::atomic<uint32_t> done{0}; // items of the current phase finished by all threads
    PhaseData phase;
    alignas(64) std::atomic<uint64_t> job{0};
    // The threads that take the slot's conjugate-gradient phases (kinds 0, 1 and 3): a run of
    // `count` threads of the dispatch from `first` on (modulo the thread count), stored as
    // first << 16 | count; kAllSolveThreads (the value outside a shared solve) names every
    // thread. Set by the owner before the first phase of a shared solve; the other threads leave
    // those phases alone and sleep through them. Phases of other kinds are open to every thread.
    std::atomic<uint32_t> solveThreads{kAllSolveThreads};
    // Threads of the slot's shared solve that stopped watching the slot and wait on the posting
    // counter (helpParallelJobs): while there are any, the owner announces every phase.
    std::atomic<uint32_t> solveSleepers{0};
    void* item = nullptr; // the contact island solved through this slot
    WorkRecord* work = nullptr;
    PartCursor parts[kJobParts]; // the parts of the current parted phase

    // Plain loads: the threads that wait on these words read them over and over, and a read by
    // read-modify-write took the line from the thread about to write it every time.
    uint64_t readJob() const { return job.load(); }
    uint32_t readDone() const { return done.load(); }
};

// Per-thread scratch of the chunk functions, flushed once per phase.
struct JobScratch {
    uint32_t thread = 0; // the thread's index in the dispatch (its home part of parted phases)
    uint32_t accumulators[3] = {0, 0, 0};
    FractureCandidates* candidateSink = nullptr; // set by the chunk that collected candidates
    InlineArray<FractureCandidate, 1024 * sizeof(FractureCandidate)> candidates;
    InlineArray<void*, 1024 * sizeof(void*)> contacts;
    void (*contactFlush)(JobScratch&) = nullptr; // set by the contact kernels

    // Hands collected candidates and contacts over and empties the lists. Returns false when
    // the candidate set ran out of memory (the caller sets error 2).
    bool flush();
};

// A chunk function: processes items [next, min(next + 8, count)) of the claimed word, adds the
// number processed to `processed` and returns the chunk's end.
using ChunkFunction = uint32_t (*)(ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch& scratch);
