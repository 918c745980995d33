// T-junction repair of the reduced brick surface: a vertex of one face lying inside a boundary
// edge of another (left when merged outlines were re-triangulated) is inserted into the face
// with the long edge, with attributes interpolated along that edge, and every face that
// received vertices is re-triangulated, so the rendered surface shows no crack.
//
// Ownership: the fixer owns its edges, faces and corners; fixTJunctions() rewrites the
// driver's malloc'd output arrays in place and appends values in their spare room (growing
// them when it is used up). Threads: the driver's thread only.
// Numerical trap: Heron's product for an exactly collinear vertex can round below zero; it is
// clamped at 0, or its square root would be NaN and the pair test and insertion would disagree.
#pragma once

#include <cstddef>
#include <vector>

class prepareMesh;
class TJunctionFixer;

struct FixerEdge {
    int lo, hi;          // smaller and larger vertex
    int a, b;            // first and second vertex as the adding face gave them
    double dir[3];       // (b - a) / |b - a|; left undivided when the length is 0
    double length2;      // squared length
    double keyMin, keyMax; // interval on the sweep axis
    int uses;            // faces that added the edge
    int face;            // the face that added it first
    int posA, posB;      // face-vertex positions of a and b in that face
    int next;            // next edge of the bucket, -1 at the end
};

struct FixerCorner {
    int vertex, normal, tangent;
    std::vector<int> attrs; // UV index per UV set, then colour index per colour set
    int flag0, flag1;
};

struct FixerFace {
    int group = 0;
    int faceIndex = 0;
    int numUVSets = 0, numColorSets = 0;
    int inserted = 0;     // corners added by the pass
    int flag0 = 0;        // flag word 0 of the first corner
    std::vector<FixerCorner> ring; // corners in face order
    const TJunctionFixer* fixer = nullptr;

    void init(int g, int index, int uvSets, int colorSets, const TJunctionFixer* owner);
    FixerCorner makeCorner(int vertex, int normal, int tangent, const int* uvs, const int* colors, int f0,
                           int f1) const;
    void appendCorner(FixerCorner c) { ring.push_back(std::move(c)); }
    // Links c in at the first corner pair (then the closing pair) whose segment holds its
    // vertex; nothing when the vertex is already a corner or lies between no pair.
    void insertCorner(const FixerCorner& c);
    // Appends the ear-clipped triangles of the ring, each a face of this face's group.
    void retriangulate(std::vector<FixerFace>& out) const;
    int cornerCount() const { return (int)ring.size(); }
};

class TJunctionFixer {
public:
    explicit TJunctionFixer(const double* vertices) : vertices_(vertices) {}
    void sizeBuckets(int numVertices) { heads_.assign((size_t)(numVertices > 0 ? numVertices : 0), -1); }
    int addEdge(int a, int b, int face, int posA, int posB);  // index of the edge record
    // Boundary edges (used once), their sweep keys and order.
    void buildSortedEdges();
    // The vertex of R to insert into L's face, or -1.
    int testEdgePair(const FixerEdge& L, const FixerEdge& R) const;
    // After buildSortedEdges: a bin grid over the boundary edges' boxes, each widened by a
    // thousandth of its edge's length. The pair test can only accept a vertex within 2e-4
    // lengths of the other edge's line and between its ends, so pairs whose widened boxes do
    // not meet never pass it; the grid finds the pairs whose boxes do meet without walking the
    // whole sweep window (on a flat patch that window holds whole columns of edges).
    void buildCandidateGrid(double tolerance);
    // Positions k > j in `sorted` whose edge starts within edge sorted[j]'s sweep interval
    // (its keyMax + tolerance) and whose widened box meets its box, ascending: the pairs the
    // plain sweep would test, in the order it would test them.
    void candidates(size_t j, std::vector<int>& out);
    const double* position(int v) const { return vertices_ + 3 * (size_t)v; }

    std::vector<FixerFace> faces;
    std::vector<FixerEdge> edges;
    std::vector<int> sorted;    // boundary edges in sweep order
    double averageLength = 0.0; // of the boundary edges

private:
    const double* vertices_;
    std::vector<int> heads_;    // per smaller vertex: newest edge, -1 when none
    // Candidate grid (positions in `sorted`).
    double tolerance_ = 0.0;
    std::vector<double> boxes_;       // 6 per position: min, max per axis, widened
    double origin_[3] = {0, 0, 0};
    double inverseCell_ = 0.0;        // 1 / cell size; 0 when every box falls in one cell
    int dims_[3] = {1, 1, 1};
    std::vector<int> cellStart_;      // per cell: first entry in cellItems_ (one extra at the end)
    std::vector<int> cellItems_;      // positions, ascending within a cell
    std::vector<size_t> seen_;        // per position: 1 + the last j that collected it
    void cellRange(const double* box, int lo[3], int hi[3]) const;
};

// T lies strictly inside segment PQ: not within a hundredth of either end, off the line by an
// area ratio of at most 1e-4.
bool liesBetween(const double* t, const double* p, const double* q);

// The whole pass over the driver's outputs. 0, or -1 after "ERROR: realloc(%lu) failed" (or
// "ERROR: malloc(%lu) failed" for the rebuilt lists) in the driver's message and log.
int fixTJunctions(prepareMesh& driver);
