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

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class prepareMesh;
class TJunctionFixer;

struct FixerEdge {
    // Bucket search reads lo, hi, uses and next only: they share the record's first bytes.
    int lo, hi;            // smaller and larger vertex
    int uses;              // faces that added the edge
    int next;              // next edge of the bucket, -1 at the end
    int a, b;              // first and second vertex as the adding face gave them
    int face;              // the face that added it first
    int posA, posB;        // face-vertex positions of a and b in that face
    double dir[3];         // (b - a) / |b - a|; left undivided when the length is 0
    double length2;        // squared length
    double keyMin, keyMax; // interval on the sweep axis
};

struct FixerCorner {
    int vertex, normal, tangent;
    // First of the corner's UV index per UV set, then colour index per colour set, in the
    // fixer's attribute pool. Written once when the corner is made, so copies share them.
    size_t attrs;
    int flag0, flag1;
};

struct FixerFace {
    int group = 0;
    int faceIndex = 0;
    int numUVSets = 0, numColorSets = 0;
    int inserted = 0;              // corners added by the pass
    int flag0 = 0;                 // flag word 0 of the first corner
    std::vector<FixerCorner> ring; // corners in face order
    TJunctionFixer* fixer = nullptr;

    void init(int g, int index, int uvSets, int colorSets, TJunctionFixer* owner);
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
    // Called by sweep() when the first vertex of R is to be inserted into L's face; a nonzero
    // result stops the sweep and is handed back.
    using SplitFn = std::function<int(const FixerEdge& L, const FixerEdge& R)>;

    explicit TJunctionFixer(const double* vertices) : vertices_(vertices) {}
    void sizeBuckets(int numVertices) { heads_.assign((size_t)(numVertices > 0 ? numVertices : 0), -1); }
    int addEdge(int a, int b, int face, int posA, int posB); // index of the edge record
    // Boundary edges (used once), their sweep keys and order, and the candidate grid: a bin grid
    // over the two axes across the sweep axis, each edge listed (in sweep order) in every cell
    // its box widened by a thousandth of its length meets. The pair test can only accept a
    // vertex within 2e-4 lengths of the other edge's line and between its ends, so two edges
    // that share no cell never pass it; the sweep tests only pairs within a cell, without
    // walking the whole sweep window (on a flat patch that window holds whole columns of edges).
    void buildSortedEdges();
    // The vertex of R to insert into L's face, or -1.
    int testEdgePair(const FixerEdge& L, const FixerEdge& R) const;
    // The whole sweep with tolerance averageLength / 10000 after buildSortedEdges: for each
    // candidate pair (j, k) in order, the pair test of (j, k) then of (k, j), calling split on
    // each hit. 0, or the first nonzero result of split. The tests run cell by cell; the hits
    // are then handed to split in the order of the plain sweep (tests read only the edges as
    // built, never what a split changed, so they may run first).
    int sweep(const SplitFn& split);
    const double* position(int v) const { return vertices_ + 3 * (size_t)v; }

    std::vector<FixerFace> faces;
    std::vector<FixerEdge> edges;
    std::vector<int> sorted;    // boundary edges in sweep order
    std::vector<int> attrPool;  // the corners' UV and colour indices (FixerCorner::attrs)
    double averageLength = 0.0; // of the boundary edges

private:
    // A boundary edge as the cell walk reads it, made for one cell at a time in a buffer that
    // stays in cache: the walk then reads consecutive records, and the pair tests find the end
    // points beside the key instead of in vertex positions all over the mesh.
    struct alignas(64) Entry {
        double key;          // key minimum
        double pa[3], pb[3]; // positions of the first and second vertex
        double dir[3];
        double length2;
        double nearEnd; // length2 / 10000: a vertex closer than this to an end is no T-junction
        int face;
        int pos;          // position in `sorted`
        int cellX, cellY; // lowest cell of its range per grid axis
    };
    static_assert(sizeof(Entry) == 128, "an entry fills two cache lines");
    // An edge in a cell's list: what the entry is made from.
    struct CellItem {
        int item;         // index in collected_
        int pos;          // position in `sorted`
        int cellX, cellY; // lowest cell of its range per grid axis; -1 when it is in one cell
    };

    const double* vertices_;
    std::vector<int> heads_; // per smaller vertex: newest edge, -1 when none
    size_t usedOnce_ = 0;    // edge records with one use, as addEdge left them
    int axis_ = 0;           // the sweep axis
    // A boundary edge as collected (bucket order): what its entries are made from, so the
    // passes after the first read this small array and the vertex positions, not the edge records.
    struct Boundary {
        double length2;
        double length; // its square root, as the edge record's direction was divided by
        int a, b;
        int face;
    };
    std::vector<Boundary> collected_;
    std::vector<int> edgeOf_;                            // per collected edge: its record
    double boxLo_[3] = {0, 0, 0}, boxHi_[3] = {0, 0, 0}; // bounds of the widened boxes
    bool boxesFinite_ = true;
    // Candidate grid over the two axes across the sweep axis.
    int gridAxis_[2] = {1, 2};
    double origin_[2] = {0, 0};
    double inverseCell_ = 0.0; // 1 / cell size; 0 with a single cell
    int dims_[2] = {1, 1};
    std::vector<int> cellStart_;                 // per cell: first of its items (one extra at the end)
    std::vector<CellItem> cellItems_;            // ascending positions within a cell
    std::vector<std::array<int, 4>> multiRects_; // cell ranges (x0, x1, y0, y1) of edges in several cells
    std::unique_ptr<Entry[]> entries_;           // the cell being walked; left uninitialised
    size_t entryRoom_ = 0;
    // Accepted pair tests as (j << 32) | (k << 1) | (1 when k's face is split): sorted, the
    // order of the plain sweep.
    std::vector<unsigned long long> hits_, hitsByJ_;
    std::vector<int> hitStart_; // per position: first of its hits in hitsByJ_
    void layOutGrid();
    void fillCell(size_t c, int cx, int cy);
    int cellOf(int g, double x) const {
        // Clamped without branches (boxes touching the grid's edge make a branch here a coin
        // toss); truncation is the floor: only coordinates in [0, dims - 1] reach the cast.
        double c = (x - origin_[g]) * inverseCell_;
        c = c > 0.0 ? c : 0.0; // also NaN
        const double top = (double)(dims_[g] - 1);
        return (int)(c < top ? c : top);
    }
};

// T lies strictly inside segment PQ: not within a hundredth of either end, off the line by an
// area ratio of at most 1e-4.
bool liesBetween(const double* t, const double* p, const double* q);

// The whole pass over the driver's outputs. 0, or -1 after "ERROR: realloc(%lu) failed" (or
// "ERROR: malloc(%lu) failed" for the rebuilt lists) in the driver's message and log.
int fixTJunctions(prepareMesh& driver);
