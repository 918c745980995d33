/*
 * Numbers the corners of a tetrahedron set as vertices, giving each corner an index into one
 * position list. Both public builds run the same pass; the welding one first searches the chain of
 * the corner's node and reuses a vertex found there. Chains link entries by index, and the pass
 * drops them when it ends.
 */
#include "VertexWeldTable.h"

#include "TetNodesData.h"

#include <cstddef>

void VertexWeldTable::clear() {
    // Swapping with a temporary gives the memory back, where vector::clear would keep the
    // capacity.
    std::vector<double>().swap(vertices_);
    std::vector<int>().swap(cornerVertices_);
    vertexCount_ = 0;
    tetCount_ = 0;
}

int VertexWeldTable::insert(int bucket, const double* position) {
    const int index = vertexCount_;
    // The entry points into the caller's corner array, so that array must stay in place until the
    // build ends.
    entries_.push_back(Entry{position, index, bucketHeads_[static_cast<size_t>(bucket)]});
    bucketHeads_[static_cast<size_t>(bucket)] = static_cast<int>(entries_.size()) - 1;
    return index;
}

int VertexWeldTable::find(int bucket, const double* position) const {
    for (int e = bucketHeads_[static_cast<size_t>(bucket)]; e >= 0; e = entries_[static_cast<size_t>(e)].next) {
        const double* p = entries_[static_cast<size_t>(e)].position;
        // With ==, 0.0 and -0.0 weld together, while a NaN coordinate matches nothing and gets its
        // own vertex.
        if (p[0] == position[0] && p[1] == position[1] && p[2] == position[2])
            return entries_[static_cast<size_t>(e)].vertex;
    }
    return -1;
}

void VertexWeldTable::buildUnwelded(int tetCount, const double* corners, const int* nodeIndex) {
    build(tetCount, corners, nodeIndex, false);
}

void VertexWeldTable::buildWelded(int tetCount, const double* corners, const int* nodeIndex) {
    build(tetCount, corners, nodeIndex, true);
}

void VertexWeldTable::build(int tetCount, const double* corners, const int* nodeIndex, bool weld) {
    clear();
    if (tetCount <= 0 || !corners || !nodeIndex) return;
    const size_t cornerCount = size_t(4) * static_cast<size_t>(tetCount);
    // Sized for no sharing at all. Two tetrahedra welded along a face use 5 of the 8 places, and
    // the rest stay zero.
    vertices_.assign(3 * cornerCount, 0.0);
    cornerVertices_.assign(cornerCount, -1);
    bucketHeads_.assign(cornerCount, -1);
    entries_.clear();
    entries_.reserve(cornerCount);

    for (size_t n = 0; n < static_cast<size_t>(tetCount); ++n) {
        for (size_t c = 0; c < 4; ++c) {
            const double* position = corners + tetCornerIndex(n, c);
            const int node = nodeIndex[4 * n + c];
            const bool hashed = node >= 0 && static_cast<size_t>(node) < cornerCount;
            int index = (weld && hashed) ? find(node, position) : -1;
            if (index < 0) {
                // insert also returns vertexCount_, so both branches number the new vertex alike;
                // the count must rise only afterwards.
                index = hashed ? insert(node, position) : vertexCount_;
                double* v = vertices_.data() + 3 * static_cast<size_t>(index);
                v[0] = position[0];
                v[1] = position[1];
                v[2] = position[2];
                ++vertexCount_;
            }
            cornerVertices_[4 * n + c] = index;
        }
        ++tetCount_;
    }
    std::vector<int>().swap(bucketHeads_);
    std::vector<Entry>().swap(entries_);
}
