// Vertex list of a set of tetrahedra for the shape node's tetrahedral surface: one vertex per
// corner (unwelded), or one per group of corners that belong to the same model node and sit
// at exactly the same position (welded), so the surface stays connected where a node's
// simulated corners still coincide and comes apart where fracture separated them.
//
// Ownership: the table owns its vertex and corner arrays until clear(), the next build or its
// destruction; the bucket chains exist only inside a build. Threads: one thread per table.
// The model node index is the hash: only corners of one node are compared, and exactly, so a
// weld costs one short chain walk per corner and needs no tolerance.
#pragma once

#include <vector>

class VertexWeldTable {
public:
    VertexWeldTable() = default;
    ~VertexWeldTable() { clear(); }
    VertexWeldTable(const VertexWeldTable&) = delete;
    VertexWeldTable& operator=(const VertexWeldTable&) = delete;

    // Frees both arrays and sets both counts to 0.
    void clear();

    // Rebuild from tetCount tetrahedra: corners holds 12 * tetCount doubles (corner c of
    // tetrahedron n at 12n + 3c), nodeIndex 4 * tetCount model node indices (corner c of
    // tetrahedron n at 4n + c). chosen: a node index outside [0, 4 * tetCount) names no bucket,
    // so such a corner always gets a vertex of its own (it is never welded).
    void buildUnwelded(int tetCount, const double* corners, const int* nodeIndex);
    void buildWelded(int tetCount, const double* corners, const int* nodeIndex);

    int vertexCount() const { return vertexCount_; }
    int tetCount() const { return tetCount_; }
    // 3 doubles per vertex, vertexCount() vertices (room for 4 * tetCount()).
    const double* vertices() const { return vertices_.data(); }
    // 4 * tetCount() vertex indices: corner c of tetrahedron n at 4n + c.
    const int* cornerVertices() const { return cornerVertices_.data(); }

private:
    struct Entry {
        const double* position; // the corner's coordinates in the caller's array
        int vertex;             // index into the vertex array
        int next;               // next entry of the chain; -1 ends it
    };

    // Chain operations of a build; only valid while a build holds its buckets.
    // Puts an entry {position, vertexCount_, bucket's head} at the head of the bucket and
    // returns that index; the caller then counts the vertex.
    int insert(int bucket, const double* position);
    // Index of the first entry of the bucket whose position equals the given one exactly in
    // x, y and z; -1 when none does.
    int find(int bucket, const double* position) const;
    void build(int tetCount, const double* corners, const int* nodeIndex, bool weld);

    int vertexCount_ = 0;
    int tetCount_ = 0;
    std::vector<double> vertices_;    // 3 doubles per vertex
    std::vector<int> cornerVertices_; // 4 per tetrahedron
    std::vector<int> bucketHeads_;    // one chain head per model node index; -1 = empty
    std::vector<Entry> entries_;      // chain entries of the build under way
};
