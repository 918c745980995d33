/*
 * Keeps an unordered slot array in step with the slot number stored in each node, so removal needs
 * no search.
 */
#include "EarHeap.h"

namespace autotet {

void EarHeap::push(LoopNode* node) {
    nodes.push(node);
    node->heapSlot = nodes.count - 1;
}

void EarHeap::remove(LoopNode* node) {
    if (node->heapSlot < 0) return;
    if (nodes.count > 0) {
        LoopNode* last = nodes.at<LoopNode>(nodes.count - 1);
        nodes.elements[node->heapSlot] = last;
        last->heapSlot = node->heapSlot;
        --nodes.count;
    }
    // Comes after the move because node may itself be the last entry, whose slot was just
    // rewritten.
    node->heapSlot = -1;
}

LoopNode* EarHeap::popMax() {
    if (nodes.count < 1) return nullptr;
    LoopNode* best = nodes.at<LoopNode>(0);
    for (int i = 1; i < nodes.count; ++i) {
        LoopNode* n = nodes.at<LoopNode>(i);
        if (n->heapKey > best->heapKey) best = n;
    }
    remove(best);
    return best;
}

} // namespace autotet
