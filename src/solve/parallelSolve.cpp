#include "solve/parallelSolve.h"

#include "contact/CContactIsland.h"

#include <algorithm>
#include <new>

#include "core/CZEL.h"
#include "fracture/FractureCandidates.h"
#include "core/engineMemory.h"
#include "solve/islandPasses.h"
#include "solve/islandSystem.h"
#include "platformThread.h"
#include "platformTime.h"

namespace {

void destroySlots(WorkRecord& work) {
    for (int32_t i = 0; i < work.slotCapacity; ++i) work.slots[i].~ParData();
    engineFree(work.slotBlock);
    work.slotBlock = nullptr;
    work.slots = nullptr;
    work.slotCapacity = 0;
}

// Slots for `threads` threads, kept between dispatches; every job word is free afterwards.
bool prepareSlots(WorkRecord& work, int32_t threads) {
    if (work.slotCapacity < threads) {
        destroySlots(work);
        constexpr uintptr_t align = alignof(ParData);
        void* block = engineAlloc(uint64_t(threads) * sizeof(ParData) + align, 16, "ParData");
        if (!block) return false;
        auto* first = reinterpret_cast<ParData*>((reinterpret_cast<uintptr_t>(block) + align - 1) & ~(align - 1));
        for (int32_t i = 0; i < threads; ++i) new (first + i) ParData();
        work.slotBlock = block;
        work.slots = first;
        work.slotCapacity = threads;
    }
    for (int32_t i = 0; i < threads; ++i) {
        ParData& slot = work.slots[i];
        slot.job.exchange(0);
        slot.done.exchange(0);
        for (PartCursor& cursor : slot.parts) cursor.word.exchange(0);
        slot.item = nullptr;
        slot.solveThreads.store(kAllSolveThreads);
        slot.solveSleepers.store(0);
        slot.phase = PhaseData();
        slot.work = &work;
    }
    return true;
}

void taskEntry(void* data, int32_t arg) { solveWorker(*static_cast<WorkRecord*>(data), arg); }

// After a job word changed in a way assisting threads must see (a phase posted, a slot freed).
void announcePosting(WorkRecord* work) {
    if (!work) return;
    work->postings.fetch_add(1);
    wakeWaiters(work->postings);
}

// Whether thread `thread` of the dispatch takes part in the solve phases of the slot.
bool takesSolvePhases(const ParData& slot, uint32_t thread) {
    const uint32_t word = slot.solveThreads.load();
    const uint32_t first = word >> 16, count = word & 0xffff;
    const uint32_t threads = slot.work ? uint32_t(slot.work->threadCount) : 1;
    return count >= threads || (thread + threads - first) % threads < count;
}

// Claims up to `claim` items of one part of the phase of `generation` and `kind`, from the end
// its home thread takes from when `home` is set and from the other end otherwise, as
// [first, last). False when the part is empty or belongs to another phase.
bool claimPart(PartCursor& cursor, uint32_t generation, uint32_t kind, bool home, uint32_t claim, uint32_t& first,
               uint32_t& last) {
    uint64_t word = cursor.word.load();
    for (;;) {
        if (partword::generation(word) != generation || partword::kind(word) != kind) return false;
        const uint32_t front = partword::front(word), back = partword::back(word);
        if (front >= back) return false;
        const uint32_t take = std::min(claim, back - front);
        uint64_t rest;
        if (home == partword::fromEnd(word)) {
            first = back - take;
            last = back;
            rest = partword::withItems(word, front, first);
        } else {
            first = front;
            last = front + take;
            rest = partword::withItems(word, last, back);
        }
        if (cursor.word.compare_exchange_weak(word, rest)) return true;
    }
}

// The items [first, last) of a parted phase of `kind`.
void runPartedItems(uint32_t kind, ParData& slot, uint32_t first, uint32_t last, JobScratch&) {
    if (kind == JOB_AP_ROWS)
        computeApItems(slot, first, last);
    else if (kind == JOB_NODE_ROWS)
        assembleRowParts(slot, first, last);
    else if (kind == JOB_CONTACT_PART_ROWS)
        contactPartRows(slot, first, last);
    else if (kind == JOB_CG_START)
        computeStartItems(slot, first, last);
    else if (kind == JOB_CG_RUNS)
        for (uint32_t item = first; item < last; ++item) computeReductionItems(slot, &item, 1);
    else
        computeUpdateItems(slot, first, last);
}

// Takes items of the parted phase of `generation` until none is left: the thread's home part
// first, then the other parts in turn from their far ends.
void takeParts(ParData& slot, uint32_t kind, uint32_t generation, uint32_t& processed, JobScratch& scratch) {
    if (solveKind(kind) && !takesSolvePhases(slot, scratch.thread)) return;
    const uint32_t home = scratch.thread % kJobParts;
    for (uint32_t k = 0; k < kJobParts; ++k) {
        PartCursor& cursor = slot.parts[(home + k) % kJobParts];
        uint32_t first, last;
        while (claimPart(cursor, generation, kind, k == 0, partClaimOf(kind), first, last)) {
            runPartedItems(kind, slot, first, last, scratch);
            processed += last - first;
        }
    }
}

// Claims and runs chunks of the slot's current phase until it is exhausted; returns the last
// claimed word.
uint64_t takeChunks(ParData& slot, uint32_t& processed, JobScratch& scratch) {
    // A parted phase is claimed through its part cursors only: a look at the job word, rather
    // than an addition to it, takes the line from the owner once and not once per helper.
    const uint64_t posted = slot.readJob();
    if (partedKind(jobword::kind(posted)) && jobword::generation(posted) > 1) {
        takeParts(slot, jobword::kind(posted), jobword::generation(posted), processed, scratch);
        return posted;
    }
    for (;;) {
        const uint64_t claimed = slot.job.fetch_add(kJobChunk);
        if (partedKind(jobword::kind(claimed)) && jobword::generation(claimed) > 1) {
            takeParts(slot, jobword::kind(claimed), jobword::generation(claimed), processed, scratch);
            return claimed;
        }
        if (jobword::next(claimed) >= jobword::count(claimed)) return claimed;
        const uint32_t end = runChunk(jobword::kind(claimed), slot, claimed, processed, scratch);
        if (end >= jobword::count(claimed)) return claimed;
    }
}

} // namespace

bool JobScratch::flush() {
    bool ok = true;
    if (candidates.size() != 0 && candidateSink)
        ok = candidateSink->addCandidates(candidates.begin(), candidates.end());
    candidates.clear();
    if (contacts.size() != 0 && contactFlush) contactFlush(*this);
    contacts.clear();
    return ok;
}

WorkRecord::~WorkRecord() { destroySlots(*this); }

TaskPool rootTaskPool() {
    const CZEL& root = CZEL::instance();
    return TaskPool{root.newGroup(), root.runTask(), root.waitGroup(), root.numThreads()};
}

uint32_t runChunk(uint32_t kind, ParData& slot, uint64_t claimedWord, uint32_t& processed, JobScratch& scratch) {
    switch (kind) {
    case JOB_POST_TETS:
    case JOB_POST_NODES:
        return postSolveChunk(slot, claimedWord, processed, scratch);
    case JOB_CONTACT_LINK:
        return contactLinkChunk(slot, claimedWord, processed, scratch);
    case JOB_CONTACT_COEFFICIENTS:
        return contactCoefficientsChunk(slot, claimedWord, processed, scratch);
    case JOB_RESTING_LOADS:
        return restingLoadsChunk(slot, claimedWord, processed, scratch);
    default:
        return jobword::count(claimedWord);
    }
}

namespace {

// The generation the slot's next phase posts. A generation may never wrap to 0 (free) or 1
// (claimed, nothing posted).
uint32_t nextGeneration(ParData& slot) {
    const uint32_t previous = jobword::generation(slot.readJob());
    return previous >= 0xffff ? 2 : previous + 1;
}

// The owner's wait for the last items of its phase: the helpers' last claims mostly end within
// a few microseconds of the owner's own.
void waitForPhaseEnd(const ParData& slot, uint32_t count) {
    waitUntil([&] { return slot.readDone() == count; });
}

// Posts a phase of `parts` parts, part p the items partStarts[p] to partStarts[p + 1], claimed from
// the end when `fromEnd`, and returns its generation. The cursors past `parts` are left as they
// are: every phase ends with its parts empty, so they have nothing to claim, and a thread that
// looks at them finds them in its cache. The job word announces the phase; its next field starts
// at the end, so that a thread claiming through it finds no chunk and turns to the part cursors.
uint32_t postParts(ParData& slot, uint32_t kind, const uint32_t* partStarts, uint32_t parts, bool fromEnd) {
    slot.done.exchange(0);
    const uint32_t generation = nextGeneration(slot);
    const uint32_t count = partStarts[parts];
    for (uint32_t p = 0; p < parts; ++p)
        slot.parts[p].word.exchange(partword::make(partStarts[p], partStarts[p + 1], generation, kind, fromEnd));
    slot.job.exchange(jobword::make(count, count, generation, kind));
    return generation;
}

} // namespace

void runOwnerPartedPhase(ParData& slot, uint32_t kind, const uint32_t* partStarts, uint32_t parts, bool fromEnd,
                         JobScratch& scratch, void (*ownerWork)(void*), void* context, bool announce) {
    const uint32_t generation = postParts(slot, kind, partStarts, parts, fromEnd);
    const uint32_t count = partStarts[parts];
    if (announce) announcePosting(slot.work);
    if (ownerWork) ownerWork(context);
    uint32_t processed = 0;
    takeParts(slot, kind, generation, processed, scratch);
    if (processed != 0) slot.done.fetch_add(processed);
    waitForPhaseEnd(slot, count);
}

void runOwnerRunsPhase(ParData& slot, uint32_t kind, const uint32_t* partStarts, uint32_t parts, JobScratch& scratch,
                       int claimWaitMicroseconds) {
    const uint32_t generation = postParts(slot, kind, partStarts, parts, false);
    const uint32_t count = partStarts[parts];
    announcePosting(slot.work);
    uint32_t held[kJobParts];
    uint32_t heldCount = 0;
    uint32_t first, last;
    const uint32_t home = scratch.thread % kJobParts;
    if (home < parts && claimPart(slot.parts[home], generation, kind, true, 1, first, last)) held[heldCount++] = first;
    // The runs wait for one another every iteration, so each must have a thread before any
    // starts: the owner gives the other threads of the solve a little while to claim theirs
    // (they watch the slot, or wake on the posting) and takes what is left after it.
    const int64_t start = perfCounter();
    const int64_t wait = perfFrequency() * claimWaitMicroseconds / 1000000;
    for (uint32_t look = 0;; ++look) {
        bool claimed = true;
        for (uint32_t p = 0; p < parts && claimed; ++p) {
            const uint64_t word = slot.parts[p].word.load();
            claimed = partword::front(word) >= partword::back(word);
        }
        if (claimed) break;
        if (look % 64 == 63 && perfCounter() - start > wait) break;
        processorPause();
    }
    for (uint32_t p = 0; p < parts; ++p)
        if (heldCount < kJobParts && claimPart(slot.parts[p], generation, kind, false, 1, first, last)) {
            // Kept in item order: the items of later parts are larger.
            uint32_t k = heldCount++;
            for (; k > 0 && held[k - 1] > first; --k) held[k] = held[k - 1];
            held[k] = first;
        }
    if (heldCount != 0) {
        computeReductionItems(slot, held, heldCount);
        slot.done.fetch_add(heldCount);
    }
    waitForPhaseEnd(slot, count);
}

namespace {

// The owner's side of a posted phase of chunks: claims chunks until none is left (running
// `afterFirstClaim` once right after the first claim), then waits for every item.
void takeOwnerChunks(ParData& slot, uint32_t kind, uint32_t count, JobScratch& scratch, void (*afterFirstClaim)(void*),
                     void* context) {
    uint32_t processed = 0;
    bool first = true;
    for (;;) {
        const uint64_t claimed = slot.job.fetch_add(kJobChunk);
        if (first) {
            first = false;
            if (afterFirstClaim) afterFirstClaim(context);
        }
        if (jobword::next(claimed) >= jobword::count(claimed)) break;
        runChunk(kind, slot, claimed, processed, scratch);
    }
    if (processed != 0) slot.done.fetch_add(processed);
    waitForPhaseEnd(slot, count);
}

void postPhase(ParData& slot, uint32_t kind, uint32_t count) {
    slot.done.exchange(0);
    const uint32_t generation = nextGeneration(slot);
    slot.job.exchange(jobword::make(0, count, generation, kind));
    announcePosting(slot.work);
}

} // namespace

void runOwnerPhase(ParData& slot, uint32_t kind, uint32_t count, JobScratch& scratch, void (*afterFirstClaim)(void*),
                   void* context) {
    postPhase(slot, kind, count);
    takeOwnerChunks(slot, kind, count, scratch, afterFirstClaim, context);
}

void runOwnerPhaseBeside(ParData& slot, uint32_t kind, uint32_t count, JobScratch& scratch, void (*ownerWork)(void*),
                         void* context) {
    postPhase(slot, kind, count);
    ownerWork(context);
    takeOwnerChunks(slot, kind, count, scratch, nullptr, nullptr);
}

bool dispatchWork(WorkRecord& work, WorkHandler& handler, const TaskPool& pool, double dt,
                  FractureCandidates* candidates) {
    // The release list is handled here, before any worker runs: releasing contacts changes
    // tetrahedron and object state that the solving threads read.
    handler.releaseContacts();
    work.releaseDone = 1;
    if (work.list.empty()) return true;
    std::sort(work.list.begin(), work.list.end(),
              [](const CBase* a, const CBase* b) { return workItemSortKey(*a) > workItemSortKey(*b); });
    const int32_t threads = std::clamp(pool.threads, 1, kJobMaxThreads);
    const uint32_t n = work.list.size();
    if (!prepareSlots(work, threads) || !work.cost.reserve(n)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    work.cost.clear();
    for (uint32_t i = 0; i < n; ++i) work.cost.pushBack(0);
    int64_t running = 0;
    for (uint32_t i = n; i-- > 0;) {
        work.cost[i] = running;
        CBase* item = work.list[i];
        if (item->flags & kWorkItemContactIsland) {
            const WorkHandler::ContactInfo info = handler.contactInfo(item);
            running += int64_t(info.nodeTotal) + 2 * int64_t(info.contactCount);
        } else {
            running += handler.islandNodeCount(item);
        }
    }
    work.threadCount = threads;
    work.dt = dt;
    work.cursor = 0;
    work.itemCount = int32_t(n);
    work.candidates = candidates;
    work.handler = &handler;
    if (threads > 1 && pool.newGroup && pool.runTask && pool.waitGroup) {
        const int32_t group = pool.newGroup();
        for (int32_t i = 0; i < threads - 1; ++i) pool.runTask(taskEntry, &work, i);
        solveWorker(work, threads - 1);
        pool.waitGroup(group);
    } else {
        solveWorker(work, threads - 1);
    }
    return true;
}

void solveWorker(WorkRecord& work, int32_t thread) {
    WorkHandler& handler = *work.handler;
    JobScratch scratch;
    scratch.thread = uint32_t(thread);
    for (;;) {
        work.lock.enter();
        if (work.cursor >= work.itemCount) {
            work.lock.leave();
            helpParallelJobs(work, thread);
            return;
        }
        const int32_t index = work.cursor++;
        CBase* item = work.list[uint32_t(index)];
        if (!(item->flags & kWorkItemContactIsland)) {
            work.lock.leave();
            setWorkItemSortKey(*item, 0);
            handler.solveIsland(item, work.dt);
            continue;
        }
        const WorkHandler::ContactInfo info = handler.contactInfo(item);
        if (contactIslandSolvedWhole(info.nodeTotal, info.contactCount, info.subStepCount, work.cost[uint32_t(index)],
                                     work.threadCount)) {
            work.lock.leave();
            handler.solveContactIsland(item, work.dt);
            work.lock.enter();
            handler.deleteContactIsland(item);
            work.lock.leave();
            continue;
        }
        // A thread holds at most one slot and there is one per thread, so one is always free.
        ParData* slot = nullptr;
        for (int32_t s = 0; s < work.threadCount && !slot; ++s)
            if (jobword::generation(work.slots[s].readJob()) == 0) slot = &work.slots[s];
        slot->job.exchange(jobword::make(0, 0, 1, 0));
        slot->item = item;
        work.lock.leave();
        handler.solveContactIslandParallel(*slot, scratch, item, work.dt);
        if (!scratch.flush()) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        work.lock.enter();
        slot->job.exchange(0);
        slot->item = nullptr;
        handler.deleteContactIsland(item);
        work.lock.leave();
        announcePosting(&work);
    }
}

void helpParallelJobs(WorkRecord& work, int32_t thread) {
    // How long a thread of a shared solve watches the slot for the solve's next phase: the owner's
    // work between two phases (the sums, the step's scalars) takes a few microseconds, so nearly
    // every watch ends well within the budget, which only bounds the rare long gap (docs/solver.md).
    constexpr int kFollowSolveMicroseconds = 50;
    const int32_t slots = work.threadCount;
    // Phases this thread has finished, per slot; 1 = a claimed slot with nothing posted yet.
    InlineArray<uint32_t, 4 * kJobMaxThreads> seen;
    for (int32_t s = 0; s < slots; ++s) seen.pushBack(1);
    JobScratch scratch;
    scratch.thread = uint32_t(thread);
    // Whether the owners' next posting is known to be far off: nothing was posted since the
    // thread came here (the owner is still building its system), the thread ran its run of a
    // one-reduction solve to the end (the owner then updates the nodes before it posts the
    // post-solve pass), or it passed over a solve that leaves it out (whose phases follow one
    // another to the solve's end). Such a wait sleeps at once: a spin after these caught no
    // posting and only held a processor (docs/solver.md).
    bool farOff = true;
    for (;;) {
        // Read before the sweep: a phase posted after a slot was looked at changes it.
        const uint32_t postings = work.postings.load();
        bool busy = false;
        bool progressed = false;
        for (int32_t s = 0; s < slots; ++s) {
            ParData& slot = work.slots[s];
            uint64_t word = slot.readJob();
            while (jobword::generation(word) != 0) {
                busy = true;
                if (jobword::generation(word) == seen[uint32_t(s)]) break;
                const bool solvePhase = solveKind(jobword::kind(word)) && jobword::generation(word) > 1;
                if (solvePhase && !takesSolvePhases(slot, uint32_t(thread))) {
                    // Not this thread's: passed over without counting as progress, so that the
                    // thread goes to sleep while the solve's threads iterate.
                    seen[uint32_t(s)] = jobword::generation(word);
                    farOff = true;
                    break;
                }
                progressed = true;
                uint32_t done = 0;
                const uint64_t claimed = takeChunks(slot, done, scratch);
                scratch.accumulators[0] = scratch.accumulators[1] = scratch.accumulators[2] = 0;
                if (!scratch.flush()) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                if (done != 0) slot.done.fetch_add(done);
                seen[uint32_t(s)] = jobword::generation(claimed);
                farOff = jobword::kind(claimed) == JOB_CG_RUNS;
                // The solve's next phase follows within microseconds (the owner adds the chunks'
                // sums in between) and is not announced: watch the slot's job word for it. Runs
                // last to the end of the solve, and what the owner posts after them is announced
                // and comes only after the owner has updated the nodes, so no spin follows them.
                if (solvePhase && jobword::kind(claimed) != JOB_CG_RUNS)
                    spinWhileEqual(slot.job, claimed, kFollowSolveMicroseconds);
                word = slot.readJob();
            }
        }
        if (!busy) break;
        // The owner's serial parts between phases are mostly short: a spin of this many
        // microseconds catches the next posting without a sleep and wake-up; a longer wait sleeps
        // instead of holding a core the owner or the host may need. The waits the spin catches are
        // mostly well within it, the others far longer (between Steps, or while a solve runs on
        // other threads), so a shorter spin would only turn the first kind into wake-ups
        // (docs/solver.md).
        constexpr int kSpinMicroseconds = 50;
        if (!progressed) {
            // The phases of a shared solve after its first are not announced: a thread of the
            // solve that waits here has the owner announce them until it is back.
            InlineArray<ParData*, sizeof(ParData*) * kJobMaxThreads> solves;
            for (int32_t s = 0; s < slots; ++s) {
                ParData& slot = work.slots[s];
                const uint64_t word = slot.readJob();
                if (solveKind(jobword::kind(word)) && jobword::generation(word) > 1 &&
                    takesSolvePhases(slot, uint32_t(thread)) && solves.pushBack(&slot))
                    slot.solveSleepers.fetch_add(1);
            }
            waitWhileEqual(work.postings, postings, farOff ? 0 : kSpinMicroseconds);
            for (ParData* slot : solves) slot->solveSleepers.fetch_sub(1);
        }
    }
}
