// Per-step springs along an axis on single nodes of one object, keyed by node id.
//
// Ownership: owned by its CObject; owns its slot array and every overflow list (engine
// allocator, no label). Pointers handed out by find() stay valid until the next add() or
// clearForStep().
// Threads: filled on the host's thread between steps; the island set-up reads it on worker
// threads while nobody adds.
// Hashing as IntHashSet (Wang hash of the id, fixed odd probe stride, grow at 3/4, start at 4
// slots). Insertion keeps the keys of a probe run in ascending unsigned order by displacing
// larger keys along the run, so iteration in slot order does not depend on insertion order
// within a run. Entries are never removed one by one: the step's end empties the table.
#pragma once

#include <cstdint>

#include "zel.h"

struct AxisConstraint {
    Vec3 direction;   // axis the spring acts along (not normalised here)
    double target;    // position along the axis the spring pulls to
    double stiffness; // force per length, >= 0
    double damping;   // force per speed along the axis, >= 0
};
static_assert(sizeof(AxisConstraint) == 56);

class AxisConstraintTable {
public:
    struct Entry {
        int32_t nodeId;            // 0 = empty slot
        uint16_t overflowCount;    // further constraints of the node
        uint16_t overflowCapacity; // doubling from 1; 16-bit like the count
        AxisConstraint first;      // the node's first constraint of the step
        AxisConstraint* overflow;  // overflowCount further ones, or null
    };

    AxisConstraintTable() = default;
    ~AxisConstraintTable();
    AxisConstraintTable(const AxisConstraintTable&) = delete;
    AxisConstraintTable& operator=(const AxisConstraintTable&) = delete;

    // Adds a constraint for a node. False when it was dropped: node id 0, or memory ran out
    // (the table keeps what it had).
    bool add(int32_t nodeId, const AxisConstraint& c);
    // The node's entry, or null.
    const Entry* find(int32_t nodeId) const;
    // Every constraint of a node, the slot's first: f(const AxisConstraint&).
    template <class F>
    void forEach(int32_t nodeId, F f) const {
        const Entry* e = find(nodeId);
        if (!e) return;
        f(e->first);
        for (uint16_t i = 0; i < e->overflowCount; ++i) f(e->overflow[i]);
    }
    // The step's end: frees every overflow list; past 8 slots the table shrinks back to 4.
    void clearForStep();

    int32_t size() const { return count_; }
    uint32_t capacity() const { return mask_ + 1; }
    // Slot i (iteration in slot order); nodeId 0 when empty. Valid while slots exist.
    const Entry& slot(uint32_t i) const { return slots_[i]; }
    uint32_t homeSlot(int32_t nodeId) const;

private:
    bool ensureSlots();
    bool resizeTo(uint32_t newCapacity);
    // Places an entry along its run, displacing larger keys; the table has a free slot.
    Entry* place(const Entry& e, int32_t wantedId);

    Entry* slots_ = nullptr; // capacity() entries, nodeId 0 = empty; null until the first add
    int32_t count_ = 0;
    uint32_t mask_ = 3; // capacity - 1
    int32_t growThreshold_ = 3;
};
