// The parallel solve of one sub-step: the work record, the dispatch of islands and contact
// islands over the host's worker pool, the worker loop, the assist loop, and the owner's side of
// the job protocol that the shared kernels follow.
//
// Ownership: the solver owns its WorkRecord; the record owns its slot block and cost table,
// kept between sub-steps so that a steady step allocates nothing. Work items are borrowed: the
// contact pass fills the list, the handler solves and deletes them.
// Threads: the dispatch runs on the stepping thread and starts threads - 1 host tasks; the work
// lock guards the cursor and slot claims and is never held during a solve. Every thread ends in
// the assist loop, and an owner takes chunks of its own phases itself, so no wait depends on a
// task the host has not started yet (hosts may run a task inline inside runTask or only once
// the caller waits for the group). An owner waits for its phase's last chunks with processor
// pauses, then threadYield (chunks are short); assisting threads with nothing to take wait on the record's posting
// counter, spinning briefly (not at all when the next posting is known to be far off) and then
// sleeping, so that while an owner runs the serial parts of a large solve they leave the
// processors to it and to the rest of the machine. The phases of a shared solve after its first
// are not announced on that counter: the solve's own threads watch the owner's slot for them,
// and the threads the solve leaves out (ParData::solveThreads) sleep.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "scene/CBase.h"
#include "CriticalSection.h"
#include "solve/ParData.h"
#include "platformThread.h"
#include "zel.h"

class FractureCandidates;

// CBase flag bit of a work item that is a contact island.
constexpr uint32_t kWorkItemContactIsland = 0x4;

// The sort key of a work item lives in its CBase scratch word (node count of an island, node
// total of a contact island).
inline uint64_t workItemSortKey(const CBase& item) { return uint64_t(uintptr_t(item.link)); }
inline void setWorkItemSortKey(CBase& item, uint64_t key) { item.link = reinterpret_cast<void*>(uintptr_t(key)); }

// A contact island above this many nodes may be solved by several threads.
constexpr int32_t kParallelContactNodes = 60;
// A contact island above this many nodes is always shared, even on one thread. Chosen between
// the contact islands of a pile, which one thread solves faster whole, and a large block on the
// ground, which it solves faster shared: the shared solve's A·p passes walk the rows in
// alternating directions and find the rows the previous pass read last still cached, and such a
// system no longer fits in a core's second-level cache (figures in docs/solver.md).
constexpr int32_t kAlwaysSharedContactNodes = 1000;

// Whether a contact island is solved whole by the thread that took it rather than shared with the
// threads that run out of work. Both forms give the same bits (the shared fill adds each row's
// terms in the serial fill's order, the shared conjugate gradients form the serial sums), so the
// choice is one of speed only and may depend on the thread count. Whole when it is small or not
// due this sub-step; shared when it is large (above); otherwise whole when:
// - the dispatch runs on one thread: a shared solve then has no one to share with and costs more
//   (its fill builds a tetrahedron's terms once per corner);
// - what is left behind it in the list costs at least half as much as it: the other threads are
//   then busy for most of its solve. Sharing earlier, while every thread still had a contact
//   island of its own, left each owner sharing with no one, slower than whole (docs/solver.md).
//   At the end of the list the threads that finish join the shared one.
// The cost of an item is its node count plus twice its contact count (the dispatch's cost table).
inline bool contactIslandSolvedWhole(int32_t nodeTotal, int32_t contactCount, int32_t subStepCount, int64_t costAfter,
                                     int32_t threadCount) {
    if (nodeTotal <= kParallelContactNodes || subStepCount <= 0) return true;
    if (nodeTotal > kAlwaysSharedContactNodes) return false;
    return threadCount <= 1 || int64_t(nodeTotal) + 2 * int64_t(contactCount) <= 2 * costAfter;
}

// What the dispatch asks of the solver about work items; CSolver implements it.
class WorkHandler {
public:
    struct ContactInfo {
        int32_t nodeTotal;
        int32_t contactCount;
        int32_t subStepCount;
    };
    virtual ~WorkHandler() = default;
    // Releases the contact pass's release list (stepping thread, before any worker starts).
    virtual void releaseContacts() = 0;
    // Node count of an island item.
    virtual int32_t islandNodeCount(CBase* island) = 0;
    virtual ContactInfo contactInfo(CBase* contactIsland) = 0;
    virtual void solveIsland(CBase* island, double dt) = 0;
    virtual void solveContactIsland(CBase* contactIsland, double dt) = 0;
    virtual void solveContactIslandParallel(ParData& slot, JobScratch& scratch, CBase* contactIsland, double dt) = 0;
    // Called under the work lock right after the item's solve.
    virtual void deleteContactIsland(CBase* contactIsland) = 0;
};

// The host's worker pool as the dispatch uses it.
struct TaskPool {
    NewGroupCallback newGroup;
    RunTaskCallback runTask;
    WaitGroupCallback waitGroup;
    int32_t threads; // the caller included
};

// The root's pool callbacks and thread count.
TaskPool rootTaskPool();

struct WorkRecord {
    CriticalSection lock;    // cursor, slot claims and releases, contact-island deletion
    int32_t threadCount = 0; // threads of the current dispatch, caller included
    double dt = 0.0;         // sub-step length, s
    Array<CBase*> list;      // islands and contact islands of the sub-step
    int32_t cursor = 0;      // next item to take
    int32_t itemCount = 0;
    Array<int64_t> cost;                      // per item, the summed cost of the items after it
    ParData* slots = nullptr;                 // threadCount slots, each on its own cache lines
    FractureCandidates* candidates = nullptr; // where the post-solve passes put fracture candidates
    uint8_t releaseDone = 0;                  // release list handled for this sub-step
    WorkHandler* handler = nullptr;
    void* slotBlock = nullptr; // engine block holding the slots (over-allocated for alignment)
    int32_t slotCapacity = 0;  // slots constructed in slotBlock
    // Bumped (and sleepers woken) after every phase posted and every slot released: an assisting
    // thread that found nothing to take sleeps until it changes.
    std::atomic<uint32_t> postings{0};

    WorkRecord() = default;
    ~WorkRecord();
    WorkRecord(const WorkRecord&) = delete;
    WorkRecord& operator=(const WorkRecord&) = delete;
};

// Sorts the list (largest sort key first), releases the release list on this thread, and runs
// the worker loop on threads - 1 tasks and the calling thread until every item is solved. An
// empty list starts nothing. Returns false when the slots could not be allocated (nothing was
// solved; error 2 is set).
bool dispatchWork(WorkRecord& work, WorkHandler& handler, const TaskPool& pool, double dt,
                  FractureCandidates* candidates);

// The worker loop of thread `thread`; ends in the assist loop.
void solveWorker(WorkRecord& work, int32_t thread);

// Helps the owners of posted phases until a sweep finds every slot free; `thread` is the
// helper's index in the dispatch (its home part of parted phases).
void helpParallelJobs(WorkRecord& work, int32_t thread);

// Owner side of one phase of `count` items of `kind` on the owner's slot: publish, take chunks
// (running `afterFirstClaim` once right after the first claim), wait for every item.
void runOwnerPhase(ParData& slot, uint32_t kind, uint32_t count, JobScratch& scratch,
                   void (*afterFirstClaim)(void*) = nullptr, void* context = nullptr);

// Owner side of one phase of `count` items of `kind` that the other threads take while the owner
// runs `ownerWork`: publish, run ownerWork, take the chunks no one has claimed, wait for every
// item. For work beside the owner's own (a phase of one item runs on one helper meanwhile, or on
// the owner after its own work when every helper is busy).
void runOwnerPhaseBeside(ParData& slot, uint32_t kind, uint32_t count, JobScratch& scratch, void (*ownerWork)(void*),
                         void* context);

// Owner side of one parted phase of `kind` (partedKind) on the owner's slot: part p holds the
// items [partStarts[p], partStarts[p + 1]) for p < parts (parts <= kJobParts); the home threads
// take their parts from the front, or from the back when `fromEnd` is set. Publishes the
// phase, runs `ownerWork` (when given) while the other threads start, takes the owner's home part
// and then whatever is left, and waits for every item.
// A phase posted without `announce` wakes no sleeping thread: only the threads already watching
// the slot (a shared solve's threads between its phases) join it.
void runOwnerPartedPhase(ParData& slot, uint32_t kind, const uint32_t* partStarts, uint32_t parts, bool fromEnd,
                         JobScratch& scratch, void (*ownerWork)(void*) = nullptr, void* context = nullptr,
                         bool announce = true);

// Waits until `reached()` holds: with processor pauses for the first 256 looks, then yielding the
// processor. The waits of a shared solve mostly end within a few microseconds while the threads
// it waits for are on their processors, and a yield is a system call, which on a virtual machine
// costs more than such a wait; a thread that is not on its processor needs a time slice.
template <class Reached>
void waitUntil(Reached&& reached) {
    constexpr uint32_t kPausedLooks = 256;
    for (uint32_t i = 0; !reached(); ++i) {
        if (i < kPausedLooks)
            processorPause();
        else
            threadYield();
    }
}

// Owner side of a phase of `kind` whose items run together to the phase's end (JOB_CG_RUNS): part
// p holds the items [partStarts[p], partStarts[p + 1]), one item per thread of the solve, each
// claimed whole by one thread. Publishes the phase, claims the owner's home part, waits up to
// claimWaitMicroseconds for the other parts to be claimed, claims every part still unclaimed,
// runs the items it holds together and waits for the others'.
void runOwnerRunsPhase(ParData& slot, uint32_t kind, const uint32_t* partStarts, uint32_t parts, JobScratch& scratch,
                       int claimWaitMicroseconds);

// The chunk function of a job kind; kinds without one run nothing.
uint32_t runChunk(uint32_t kind, ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch& scratch);

// At 4 threads a large block's Step spends its extra processor time where a thread reads lines
// another one wrote (the fill's rows, the runs' cuts, the post-solve pass) and in the runs'
// meeting every iteration. An assisting thread sleeps at once only where no spin caught a posting
// (helpParallelJobs): sleeping at once wherever a phase leaves a thread out saved processor time
// but cost wall time, as the next phase then waits for the wake-ups (docs/solver.md).
