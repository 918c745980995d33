// The cage mesher: grows a closed triangle cage around an input triangle mesh, at least a gap g
// away from it, by an advancing front that starts from one seed triangle.
//
// Ownership: the mesher owns every vertex, edge, triangle, front loop and blocked sphere it
// makes, live or removed; deleted elements move to the removed lists and are freed only by the
// destructor, so pointers held in lists and loops stay valid for the whole run. It borrows the
// input triangles and the input grid from its caller, which must outlive it.
// Threads: one mesher is driven by one thread; distinct meshers are independent.
// Work happens in the normalised space of the cage job (input inside [-1, 1]^3): every length
// and tolerance below is absolute in that space. Allocation failure throws std::bad_alloc.
//
// Orientation invariants the growth relies on:
// - a triangle made from edges (e0, e1, e2) has the vertices (e0.end, e0.start, far end of e1)
//   when e1 touches e0.start, else (e0.start, e0.end, far end of e1);
// - triangle normals point away from the input; a front edge (one triangle) runs the way its
//   triangle's vertex cycle runs along it (removing the first of two triangles swaps the ends);
// - a vertex's index is its position in the vertex list.
//
// Design note: the cage grids only answer yes/no questions (intersection, vertex inside a
// circumsphere), so their resolution is capped at 64 cells per axis; a fine target area would
// otherwise ask for hundreds of cells per axis and gigabytes per grid.
#pragma once

#include "EarHeap.h"
#include "FrontLoop.h"
#include "InputTriangle.h"
#include "PointerArray.h"
#include "UniformGrid.h"
#include "cageVector.h"

#include <vector>

namespace autotet {

struct CageEdge;
struct CageTriangle;

struct CageVertex {
    double position[3]; // first: grids and predicates read a vertex as its x, y, z
    double normal[3];   // angle-weighted mean of its triangles' normals (not unit length)
    int index;          // position in the mesher's vertex list
    PointerArray triangles;
    PointerArray edges;
    int removed;
};

struct CageEdge {
    CageVertex* start;
    CageVertex* end;
    PointerArray triangles; // one (a front edge) or two
    int serial;             // edge count when made; orders two neighbouring front edges
    int stamp;              // triangle count when last picked for advancing
    int loopId;
    int removed;

    bool isFront() const { return triangles.count == 1; }
    bool touches(const CageVertex* v) const { return start == v || end == v; }
    // The end that is not v (v must be an end).
    CageVertex* otherEnd(const CageVertex* v) const { return start == v ? end : start; }
};

// Two unit normals are compatible when their dot is at least kCompatibleNormals.
constexpr double kCompatibleNormals = -0.1;
inline bool compatibleNormals(const double* n1, const double* n2) { return vecDot(n1, n2) >= kCompatibleNormals; }

struct CageTriangle {
    CageEdge* edges[3];       // in the order given at creation
    CageVertex* vertices[3];  // by the vertex-order rule
    double normal[3];         // unit normal of the vertex order
    double circumcentre[3];   // (0, 0, 0) when degenerate
    double r2;                // squared circumradius from vertices[0]; 0 for closing triangles
    const double* corners[3]; // grid key: the vertices' positions
    int removed;
    int component; // label of the component clean-up
};

struct BlockedSphere {
    double centre[3];
    double radius;
    BlockedSphere* next; // newest first
};

class CageMesher {
public:
    PointerArray vertices, removedVertices, edges, removedEdges, triangles, removedTriangles;
    int edgeCursor;                                               // cyclic search position of nextFrontEdge()
    PointerArray splitStack, closeStack, parkedLoops, stuckLoops; // of FrontLoop
    EarHeap earHeap;
    FrontLoop* earLoop; // the loop whose ears earHeap holds
    UniformGrid triangleGrid, vertexGrid;
    double area;                  // target triangle area
    double gap;                   // required clearance g between cage and input
    PointerArray* inputTriangles; // borrowed, of InputTriangle
    UniformGrid* inputGrid;       // borrowed
    double stepLength;            // h = sqrt(area) / 0.759825
    double eps;                   // h / 1e6
    double pushOut;               // (h + g) / 1e4: a pivoted point is pushed off its triangle this far
    PointerArray inputQuery;      // GridEntry* of the input triangles last gathered
    int phase;                    // 0 advancing, 1 closing
    int relaxed;                  // 1: no circumradius limit
    int currentLoopId, nextLoopId;
    int progressMark; // triangle count when closing or repair last handed a loop back
    BlockedSphere* blockedSpheres;
    CageTriangle* startTriangle;
    int failed; // set by repair when blocked spheres crowd; the caller retries with a larger area

    CageMesher();
    ~CageMesher();
    CageMesher(const CageMesher&) = delete;
    CageMesher& operator=(const CageMesher&) = delete;

    // seed: nullptr or 9 doubles (A, B, C). Does nothing when the mesher already has vertices.
    void init(PointerArray* inputTriangles, double area, double gap, UniformGrid* inputGrid, const double* seed);
    // 1 progress, 0 nothing added but work remains, -1 finished (and on every later call).
    int step();
    double triangleScore(const CageTriangle* t);
    double distanceToInput(const double* p); // never more than h

    // ---- step loop
    void seedTriangle(const double* seed);
    CageEdge* nextFrontEdge();
    void startClosing();
    int closeOrRepair();

    // ---- front loops and closing
    FrontLoop* extractLoop(int id);   // none when fewer than 3 vertices or the walk breaks off
    void assignLoop(FrontLoop* loop); // the loop's id and stamp 0 on its edges; current loop id
    int splitOrMerge();
    int closeStep();
    bool evaluateEar(LoopNode* n, FrontLoop* loop);
    bool acceptBridge(CageVertex* x, CageVertex* y, CageVertex* z, CageVertex* w); // w: nullptr when splitting
    void prepareEars();
    void giveUpLoop(FrontLoop* loop);
    void clearEarHeap();
    // A triangle over existing edges of the cage, its r2 set to 0 (bridges, ears, closing).
    CageTriangle* newClosingTriangle(CageEdge* e0, CageEdge* e1, CageEdge* e2);

    // ---- repair
    int repair();
    void deleteTriangle(CageTriangle* t);
    void removeTriangleCascade(CageTriangle* t);
    void keepOneComponent();
    bool isPinching(const CageTriangle* t) const;

    // ---- advancing front
    bool advanceEdge(CageEdge* e, CageVertex* a, CageVertex* b, const double* edgeNormal, const double* m);
    // Writes the point into `out` and returns true, or returns false; `movedEnd` reports the end
    // it moved (1 = a, 2 = b, 0 = none).
    bool pivotPoint(CageVertex* a, CageVertex* b, const double* edgeNormal, const double* m, bool mayMove, double* out,
                    int* movedEnd);
    // Swings q about the axis s -> e (q is rotated in place); the result goes to `out`.
    bool pivot(const double* s, const double* e, double* q, bool freeStart, double startAngle, double* out,
               double* sweptAngle, double* contact);
    void refineTowardInput(double* out, CageVertex* a, CageVertex* b, const double* p, double target);
    bool bulges(CageVertex* a, CageVertex* b, const double* p);
    bool addVertexTriangle(CageEdge* e, CageVertex* a, CageVertex* b, const double* p);
    bool fillFromNeighbour(CageEdge* e, CageVertex* a, CageVertex* b, const double* n);
    int acceptOverVertices(CageVertex* x, CageVertex* y, CageVertex* z, int mode);
    int moveVertex(CageVertex* v, const double* destination, bool unchecked);
    bool adjacentFrontEdges(CageVertex* a, CageVertex* b, CageEdge** neighbours);

    // ---- acceptance tests
    bool validateTriangle(CageVertex* a, CageVertex* b, const double* p, bool prismMode, CageVertex* pVertex);
    bool touchesInflatedInput(const double* x, const double* y, const double* z, double* contact = nullptr);
    bool insideCageCircumsphere(const double* p, const double* n, bool skipSharing, const CageTriangle* skip);
    bool vertexInCircumsphere(const double* centre, double r2, const double* n, CageVertex* const* excluded,
                              const CagePlane* planes);
    bool intersectsCage(const double* a, const double* b, const double* c);
    bool foldsOverNeighbour(const double* x, const double* w, const double* p, const double* n, bool first);

    // ---- element bookkeeping
    CageVertex* newVertex(const double* p);
    CageEdge* newEdge(CageVertex* a, CageVertex* b);
    CageTriangle* newTriangle(CageEdge* e0, CageEdge* e1, CageEdge* e2);
    void deleteEdge(CageEdge* e);
    void deleteVertex(CageVertex* v);
    void removeTriangleFromEdge(CageEdge* e, CageTriangle* t);
    void relocateVertex(CageVertex* v, const double* p); // grids and normals follow
    void updateVertexNormal(CageVertex* v);
    CageEdge* findEdge(const CageVertex* a, const CageVertex* b) const;
    void gather(const double* box); // fills inputQuery from the input grid within the gap of box
    static CageTriangle* triangleOfKey(void* gridItem);
    static void freeLoop(FrontLoop* loop);

private:
    PointerArray scratchVertices_; // the walk of extractLoop
    std::vector<int> scratchIds_;  // loop ids still open after a repair, in edge-list order
    PointerArray scratch_;         // private query results of distanceToInput and the cage-grid tests
};

} // namespace autotet
