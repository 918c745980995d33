// Priority list of loop nodes by ear key, for closing front loops one ear at a time.
//
// Ownership: holds LoopNode pointers it does not own; destroy() frees only its slot array.
// Threads: one cage job, one thread.
// Not a binary heap: popMax() scans linearly, which keeps removing an arbitrary node O(1)
// (the closing step removes two neighbours per cut ear). Each node records its own slot.
#pragma once

#include "FrontLoop.h"
#include "PointerArray.h"

namespace autotet {

struct EarHeap {
    PointerArray nodes;

    void init() { nodes.init(); }
    void push(LoopNode* node);
    void remove(LoopNode* node); // no-op when the node's slot is negative
    LoopNode* popMax();          // largest key, the first of equal keys; nullptr when empty
    void clear() { nodes.clear(); }
    void destroy() { nodes.destroy(); }
    int count() const { return nodes.count; }
};

} // namespace autotet
