// Front loops of the cage mesher: rings of nodes along the still-open edges of the cage.
//
// Ownership: a FrontLoop owns every node of its ring and of its unlinked list; both are freed
// with the loop. A node refers to its cage vertex without owning it.
// Threads: one cage job, one thread.
// For consecutive nodes (n, n.next) the front edge runs from n.next's vertex to n's vertex.
// A node taken out of the ring keeps its memory until the loop is freed (the closing code may
// still hold it); it is threaded onto the loop's unlinked list through `next`.
#pragma once

#include <cstdint>

namespace autotet {

struct CageVertex;

struct LoopNode {
    CageVertex* vertex;
    LoopNode* next;     // ring successor; next unlinked node once unlinked
    LoopNode* previous; // ring predecessor; nullptr once unlinked
    int32_t unlinked;   // 1 once taken out of the ring
    double heapKey;     // ear-heap priority (larger pops first)
    double earCosine;   // cosine of the ear's angle at this node
    int32_t heapSlot;   // position in the ear heap; -1 when not in it
};

struct FrontLoop {
    LoopNode* head;         // nullptr when the ring is empty
    int32_t count;          // nodes in the ring
    int32_t loopId;         // the loop id the front edges of this loop carry
    LoopNode* unlinkedHead; // nodes taken out of the ring, newest first
};

// Loop operations.
// A new, empty loop with the given id; freed with freeFrontLoop.
FrontLoop* newFrontLoop(int32_t loopId);
// Links a new node for v in before the head (so appending in order builds the ring in order);
// the first node becomes the head, linked to itself.
LoopNode* appendVertex(FrontLoop* loop, CageVertex* v);
// Takes n out of the ring onto the unlinked list; the head moves on when n was the head.
void unlinkNode(FrontLoop* loop, LoopNode* n);
// Frees every ring node, every unlinked node and the loop itself; null does nothing.
void freeFrontLoop(FrontLoop* loop);
// The mean position of the ring's vertices (0, 0, 0 for an empty ring).
void loopCentroid(const FrontLoop* loop, double out[3]);
// Whether the two rings hold a common cage vertex. Such loops are never merged: the two bridge
// triangles would pinch the cage at that vertex.
bool loopsShareVertex(const FrontLoop* a, const FrontLoop* b);

} // namespace autotet
