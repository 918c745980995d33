/*
 * Finds the outline of a triangle patch by counting the uses of each edge and walking the edges
 * used once. extract() clears the old result, feeds each triangle's sides to addEdge(), then
 * indexes the boundary edges by first vertex and follows them head to tail.
 */
#include "BoundaryLoop.h"

#include <algorithm>
#include <cstdlib>

BoundaryLoop::~BoundaryLoop() { reset(); }

void BoundaryLoop::reset() {
    delete edgeList_;
    delete edgeTable_;
    edgeList_ = nullptr;
    edgeTable_ = nullptr;
    std::free(loop);
    loop = nullptr;
    loopLength = 0;
}

void BoundaryLoop::addEdge(int a, int b) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    auto* records = static_cast<IntHash*>(edgeTable_->find(lo));
    if (records) {
        for (int k = 0; k < records->count(); ++k) {
            auto* edge = static_cast<EdgeRecord*>(records->find(k));
            if (edge && edge->hi == hi) {
                ++edge->uses;
                return;
            }
        }
    } else {
        records = new IntHash;
        edgeTable_->insert(lo, records, true, false);
    }
    auto* edge = static_cast<EdgeRecord*>(std::malloc(sizeof(EdgeRecord)));
    *edge = {lo, hi, a, b, 1};
    // The count serves as the next key, giving gapless numbers from 0. The nested table owns the
    // record and edgeList_ only refers to it, so it is freed once.
    records->insert(records->count(), edge, false, false);
    edgeList_->insert(edgeList_->count(), edge, false, true);
}

int BoundaryLoop::extract(int numTriangles, const int* corners) {
    reset();
    edgeTable_ = new IntHash;
    edgeList_ = new IntHash;
    for (int t = 0; t < numTriangles; ++t) {
        const int* c = corners + 3 * static_cast<size_t>(t);
        addEdge(c[0], c[1]);
        addEdge(c[1], c[2]);
        addEdge(c[2], c[0]);
    }
    IntHash starts; // first vertex -> boundary edge (not owned); the earlier edge stays
    const EdgeRecord* firstEdge = nullptr;
    int boundary = 0;
    for (int k = 0; k < edgeList_->count(); ++k) {
        auto* edge = static_cast<EdgeRecord*>(edgeList_->find(k));
        if (!edge || edge->uses != 1) continue;
        if (!firstEdge) firstEdge = edge;
        starts.insert(edge->first, edge, false, true);
        ++boundary;
    }
    loopLength = boundary;
    if (boundary == 0) return 0;
    loop = static_cast<int*>(std::calloc(static_cast<size_t>(boundary), sizeof(int)));
    if (!loop) return -1;
    loop[0] = firstEdge->first;
    const EdgeRecord* current = firstEdge;
    // For triangles (0,1,2) and (0,2,3) the shared side 0-2 has two uses; 0-1, 1-2, 2-3 and 3-0
    // remain, so loop becomes 0, 1, 2, 3 and the last edge returns to 0.
    for (int i = 1; i < boundary; ++i) {
        loop[i] = current->second;
        current = static_cast<const EdgeRecord*>(starts.find(loop[i]));
        // Reaching loop[0] before the boundary edges are used up means a second loop or a pinch.
        if (!current || current->first != loop[i] || current->first == loop[0]) return -1;
    }
    return current->second == loop[0] ? 0 : -1;
}
