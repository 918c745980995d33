// The ordered set of nodes waiting to be split by the fracture pass: highest separation stress
// first, equal stresses by node id descending, each entry keeping the key it was inserted with.
//
// Ownership: one set per scene, held by the fracture manager; it stores node pointers it does
// not own (nodes outlive the pass that drains the set). Storage comes from the engine allocator.
// Threads: addCandidates may be called by several island workers at once and serialises them
// on one process-wide lock; every other member is for single-threaded phases only.
// Design note: the key is stored in the entry rather than read from the node, so a stress that
// changes while the node is listed cannot corrupt the order or make an erase miss, and NaN
// stresses (which the criterion counts as breaking) sort after every number (chosen: a split
// driven by a numeric failure should not take the budget from real cracks).
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "CriticalSection.h"
#include "fracture/nodeFracture.h"

class CNode;

struct FractureCandidate {
    double stress; // separation stress when inserted, Pa (NaN sorts last)
    int32_t id;    // node id, the tie-breaker
    uint32_t unused;
    CNode* node;
};
static_assert(sizeof(FractureCandidate) == 24);

// True when a goes before b in the set.
bool candidateBefore(const FractureCandidate& a, const FractureCandidate& b);

class FractureCandidates {
public:
    struct InsertResult {
        uint32_t position; // index of the new entry, or of the equal entry already there
        bool inserted;     // false for an equal key, or when memory ran out (then position is
                           // size(); the caller sets error 2)
    };

    // Ordered insertion; an entry with an equal key (same stress and id) stays and is returned.
    InsertResult insertCandidate(const FractureCandidate& c);

    // Inserts every entry of [first, last) holding the process-wide lock for the whole range.
    // Returns false when memory ran out (the caller sets error 2); the set then keeps what it
    // held before.
    bool addCandidates(const FractureCandidate* first, const FractureCandidate* last);

    // Removes the node's entries: the one with the given key, or (when its stress changed since
    // it was inserted) every entry that names the node. Returns how many were removed.
    uint32_t eraseCandidate(CNode* node, double currentStress, int32_t id);

    // Host-forced fracture of a node: take it out, set its stress to its threshold and its plane,
    // put it back, and stop the island passes from overwriting the forced values (clears
    // NODE_MAY_BE_CANDIDATE). Returns false when the insertion ran out of memory.
    bool forceFracture(CNode* node, int32_t id, NodeFracture& fracture, uint32_t& nodeFlags, const Vec3& plane);

    uint32_t size() const { return entries_.size() - head_; }
    bool empty() const { return size() == 0; }
    const FractureCandidate& operator[](uint32_t i) const { return entries_[head_ + i]; }
    const FractureCandidate* begin() const { return entries_.begin() + head_; }
    const FractureCandidate* end() const { return entries_.end(); }
    void clear() {
        entries_.clear();
        head_ = 0;
    }
    void release() {
        entries_.clearAndFree();
        scratch_.clearAndFree();
        head_ = 0;
    }

    // The process-wide lock of addCandidates (lives from first use to process exit and is
    // never destroyed, so no worker can meet a destroyed lock during shutdown).
    static CriticalSection& lock();

private:
    // Position relative to the first live entry.
    uint32_t lowerBound(const FractureCandidate& c) const;
    // Moves the live entries to the start of the storage.
    void compact();

    // The fracture pass takes the set from the front, one entry at a time: the first entry is
    // removed (and an entry going first is inserted) by moving head_, so draining a set of n
    // candidates costs O(n), not O(n^2) moves.
    Array<FractureCandidate> entries_; // [head_, size) sorted by candidateBefore, keys unique
    uint32_t head_ = 0;                // entries before it are free
    Array<FractureCandidate> scratch_; // the run being merged by addCandidates
};
