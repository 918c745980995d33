/*
 * Builds, shrinks and frees circular doubly linked rings of zero-initialised nodes. Walks over a
 * ring run by its node count, since the ring has no null end, so count must change with each link
 * and unlink. Unlinked nodes move to a second list that reuses next, and the final free walks
 * both.
 */
#include "FrontLoop.h"

#include "CageMesher.h"

#include <cstdlib>
#include <new>

namespace autotet {

FrontLoop* newFrontLoop(int32_t loopId) {
    auto* loop = static_cast<FrontLoop*>(std::calloc(1, sizeof(FrontLoop)));
    if (loop == nullptr) throw std::bad_alloc();
    loop->loopId = loopId;
    return loop;
}

LoopNode* appendVertex(FrontLoop* loop, CageVertex* v) {
    auto* n = static_cast<LoopNode*>(std::calloc(1, sizeof(LoopNode)));
    if (n == nullptr) throw std::bad_alloc();
    n->vertex = v;
    // Zeroed memory would read as slot 0, a real heap position, so the mark for absence is set
    // explicitly.
    n->heapSlot = -1;
    if (loop->head == nullptr) {
        n->next = n->previous = n;
        loop->head = n;
    } else {
        LoopNode* last = loop->head->previous;
        n->next = loop->head;
        n->previous = last;
        last->next = n;
        loop->head->previous = n;
    }
    ++loop->count;
    return n;
}

void unlinkNode(FrontLoop* loop, LoopNode* n) {
    if (n->unlinked) return;
    if (n->next == n) {
        loop->head = nullptr;
    } else {
        n->previous->next = n->next;
        n->next->previous = n->previous;
        if (loop->head == n) loop->head = n->next;
    }
    n->previous = nullptr;
    n->unlinked = 1;
    // This overwrites the ring link, so a caller walking the ring must read next before unlinking.
    n->next = loop->unlinkedHead;
    loop->unlinkedHead = n;
    --loop->count;
}

void freeFrontLoop(FrontLoop* loop) {
    if (loop == nullptr) return;
    LoopNode* n = loop->head;
    // Counting ends the walk before it comes back round to the freed head.
    for (int i = 0; i < loop->count; ++i) {
        LoopNode* next = n->next;
        std::free(n);
        n = next;
    }
    while (loop->unlinkedHead != nullptr) {
        LoopNode* next = loop->unlinkedHead->next;
        std::free(loop->unlinkedHead);
        loop->unlinkedHead = next;
    }
    std::free(loop);
}

void loopCentroid(const FrontLoop* loop, double out[3]) {
    out[0] = out[1] = out[2] = 0;
    const LoopNode* n = loop->head;
    for (int i = 0; i < loop->count; ++i, n = n->next) {
        for (int k = 0; k < 3; ++k) out[k] += n->vertex->position[k];
    }
    if (loop->count > 0) {
        for (int k = 0; k < 3; ++k) out[k] /= loop->count;
    }
}

// Compares vertex pointers, not positions, pair by pair; an empty ring on either side gives false.
bool loopsShareVertex(const FrontLoop* a, const FrontLoop* b) {
    const LoopNode* u = a->head;
    for (int32_t i = 0; i < a->count; ++i, u = u->next) {
        const LoopNode* v = b->head;
        for (int32_t j = 0; j < b->count; ++j, v = v->next) {
            if (u->vertex == v->vertex) return true;
        }
    }
    return false;
}

} // namespace autotet
