// The pass engine of the surface re-triangulator (internal to surftri/).
//
// One pass builds its records from the caller's arrays, splits each polygon's edges into an
// outer loop and hole loops, moves the coordinates by an exact shift, applies the anisotropic
// forward map, gives every polygon a plane frame and runs Triangle on every polygon, sweep
// after sweep, carrying each node Triangle inserts on an edge into both polygons that share it
// (fused with a nearby node the other side inserted) until no polygon inserts a boundary node.
// Ownership: records come from per-type pools emptied once at the end of a pass; only the
// owner's outputs (after success) and the spare bnodes survive a pass. Records and arrays live
// in scratch memory (scratchMemory.h), warm from earlier passes.
// Threads: one thread at a time; separate workers share nothing.
#pragma once

#include "Csurftri.h"
#include "ToolMessage.h"
#include "scratchMemory.h"
#include "triangleAdapter.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

class Csurftri::worker {
public:
    // Records. The ones kept in sorted singly linked lists derive from sortable.
    struct sortable {
        virtual int compare(const sortable* other) const = 0; // -1, 0 or +1
        virtual sortable* getNext() const = 0;
        virtual void setNext(sortable* next) = 0;
    };

    // A node of one polygon (kept in input order, never sorted).
    struct flatNode {
        flatNode* next = nullptr;
        int point = -1;             // index into points
        int local = -1;             // 0-based position in the polygon's node list (sweeps);
                                    // 1-based Triangle point number (output stage)
        double x = 0, y = 0, z = 0; // local coordinates in the polygon's frame; z: offset
    };

    // A node Triangle inserted on a global edge, seen from one polygon.
    struct createdNode : sortable {
        createdNode* next = nullptr;
        double position = 0;           // distance along the edge from its vertexA
        double far = 0;                // distance to the edge's vertexB
        double tolerance = 0;          // half the smaller gap to a neighbour on the edge
        createdNode* fuseTo = nullptr; // partner in the other polygon's list, or none
        createdNode* fuseFrom = nullptr;
        int compare(const sortable* other) const override;
        sortable* getNext() const override { return next; }
        void setNext(sortable* n) override { next = static_cast<createdNode*>(n); }
    };

    // A boundary node seen from an interior node while it is lifted (output stage).
    struct bnode : sortable {
        bnode* next = nullptr;
        flatNode* node = nullptr;
        double angle = 0; // radians, atan2 from the interior node
        double weight = 0;
        int compare(const sortable* other) const override;
        sortable* getNext() const override { return next; }
        void setNext(sortable* n) override { next = static_cast<bnode*>(n); }
    };

    struct loop;
    struct poly;

    struct loopEdge {
        loopEdge* next = nullptr; // chain order within the loop
        loopEdge* prev = nullptr; // kept so that splits link in constant time
        loop* owner = nullptr;
        int edge = -1;              // global edge index
        flatNode* first = nullptr;  // node of the global edge's vertexA
        flatNode* second = nullptr; // node of the global edge's vertexB
    };

    struct loop {
        loop* next = nullptr;
        loopEdge* edges = nullptr;
    };

    struct holePoint {
        holePoint* next = nullptr;
        double x = 0, y = 0, z = 0;    // working space (input space until the shift)
        double lx = 0, ly = 0, lz = 0; // local coordinates in the polygon's frame
    };

    // A polygon's reference on a global edge, held in the edge record. Pointers to it are valid
    // until the edge array grows (a split adds edges).
    struct polyRef {
        poly* p = nullptr;              // null: no polygon
        createdNode* created = nullptr; // this sweep's nodes on the edge; empty between sweeps
        loopEdge* edge = nullptr;       // the polygon's loop edge of this global edge
    };

    struct globalEdge {
        int vertexA = -1; // input edges: lower index first; split edges: own order
        int vertexB = -1;
        polyRef refs[2]; // the first two polygons (input order) using it
        polyRef* ref(int k) { return refs[k].p != nullptr ? &refs[k] : nullptr; }
        const polyRef* ref(int k) const { return refs[k].p != nullptr ? &refs[k] : nullptr; }
    };

    // One polygon's Triangle output of the current sweep, in the worker's sweep arena.
    struct triangleShare {
        const double* points = nullptr; // 2 doubles a point (plane coordinates)
        int* markers = nullptr;         // one a point, 0 each when the switches suppress them;
                                        // the output stage reuses the array
        int* corners = nullptr;         // 3 Triangle point numbers a triangle
        int numPoints = 0;
        int numTriangles = 0;
        bool hasMarkers = false; // false when the switches suppress point markers
        bool nodesLead = false;  // the polygon's nodes come first, in order, with their
                                 // markers, and every other point has marker 0 (Triangle's
                                 // own output when it inserted no boundary node)
    };

    struct poly {
        poly* next = nullptr;
        loop* loops = nullptr; // outer loop first
        holePoint* holes = nullptr;
        flatNode* nodesHead = nullptr;
        flatNode* nodesTail = nullptr;
        int firstInteriorPoint = 0;                    // output stage: the interior nodes are points
        int numInterior = 0;                           // firstInteriorPoint on, numInterior of them
        triangleShare tri;                             // this sweep's Triangle output; after the last sweep its
                                                       // triangles are the polygon's output triangles once oriented
        double callerNormal[3] = {0, 0, 0};            // as given, then mapped into the working space
        double normal[3] = {0, 0, 0};                  // plane normal, z >= 0
        double frame[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; // rows r0, r1, r2 (r2 = normal)
        int numNodes = 0;
        int numLoopEdges = 0; // over all its loops
        int numHoles = 0;
        int number = 0; // 1-based position in input order
    };

    // Fixed-size records handed out from chunks and released all at once.
    template <class T>
    class RecordPool {
    public:
        RecordPool() = default;
        RecordPool(const RecordPool&) = delete;
        RecordPool& operator=(const RecordPool&) = delete;
        ~RecordPool() { release(); }
        T* make() // null when the heap is exhausted
        {
            if (next_ != end_) [[likely]]
                return new (next_++) T();
            return makeInNewChunk();
        }
        void release() {
            for (std::size_t c = 0; c < chunks_.size(); ++c) {
                if constexpr (!std::is_trivially_destructible_v<T>) {
                    const std::size_t n =
                        c + 1 == chunks_.size() ? static_cast<std::size_t>(next_ - chunks_[c]) : kChunk;
                    for (std::size_t i = 0; i < n; ++i) chunks_[c][i].~T();
                }
                giveScratch(chunks_[c]);
            }
            chunks_.clear();
            next_ = end_ = nullptr;
        }
        static constexpr std::size_t kChunk = 256;

    private:
        // Kept out of line so that make() stays small enough to inline.
        [[gnu::noinline]] T* makeInNewChunk() {
            if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.empty() ? 32 : 2 * chunks_.size());
            void* c = takeScratch(sizeof(T) * kChunk);
            if (c == nullptr) return nullptr;
            chunks_.push_back(static_cast<T*>(c));
            next_ = chunks_.back();
            end_ = next_ + kChunk;
            return new (next_++) T();
        }
        std::vector<T*> chunks_;
        T* next_ = nullptr; // the next free record of the last chunk
        T* end_ = nullptr;  // the end of the last chunk
    };

    // Test seam: what a converged pass hands its records to. Null: the real output stage.
    using OutputStageFn = int (*)(worker& w, void* context);

    explicit worker(Csurftri* owner);
    ~worker();
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    // Most points one sweep of a pass may add inside and along the polygons together; 0 means no
    // limit. Triangle gets the points left as its "S" (Steiner point) bound, so a polygon that
    // cannot reach the quality angle without millions of points (a sliver, a thin plate) fails
    // the pass with a message instead of taking gigabytes.
    void setPointLimit(long limit) { pointLimit_ = limit; }
    bool pointLimitReached() const { return pointLimitReached_; } // by the last pass

    // The range the front end gives the next pass: reports go to start + span * p / 100.
    void setProgress(ProgressCallback cb, int start, int end, int span);

    // One pass: 0 (outputs written into the owner), -1 (message set), -2 (not converged
    // after 10 sweeps).
    int run(int nverts, const double* points, int nedges, const int* edges, int npolys, const int* loopEdgeCounts,
            const int* loopEdges, const double* normals, const char* switches, double scale1, double axis1x,
            double axis1y, double axis1z, double scale2, double axis2x, double axis2y, double axis2z, int watertight);

    const char* message() const { return message_.text(); }
    void setOutputStageForTests(OutputStageFn fn, void* context);

    // Formats the message buffer; returns -1 so failures read `return fail(...)`.
    int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reports `percent` of the pass's range; -1 with "*** user interrupt" on a cancel.
    int progressAt(int percent);

    // Steps of a pass (public for the tests of each step).
    int buildMesh(int nverts, const double* points, int nedges, const int* edges, int npolys, const int* loopEdgeCounts,
                  const int* loopEdges, const double* normals);
    int findHoles();
    int fuseAndSplit(int edgeIndex);
    int outputStage();
    // Interior node k of the polygon is point firstInteriorPoint + k and Triangle point
    // interiorLocal[k] (1-based), or firstLocal + k when interiorLocal is null.
    int liftInteriorNodes(poly* p, const int* interiorLocal, int firstLocal = 0);
    void freePass();

    // Put a loop's edges in chain order (false, with the loop as it was, when they are not one
    // simple cycle); chainGivenCycle takes only loops given in chain order, without tables.
    bool chainCycle(loop* l, ScratchVector<loopEdge*>& firstEdge, ScratchVector<loopEdge*>& secondEdge);
    bool chainGivenCycle(loop* l, int numEdges); // numEdges: the loop's edge count
    int loopAreas(const loop* l, double* area, double* sum) const;

    static sortable* sortList(sortable* head); // stable merge sort through compare

    // Pass state.
    Csurftri* owner_;
    ScratchBuffer<double> points_; // 3 a point: input points, then created ones
    int numPoints_ = 0;
    ScratchVector<globalEdge> edges_; // input edges, then the edges splits create
    int numGlobalEdges_ = 0;
    int edgesWithRefs_[2] = {0, 0}; // input edges with a first, a second polygon reference
    std::vector<poly*> polys_;      // input order
    int numInputPoints_ = 0;
    double inputLow_[3] = {0, 0, 0};  // per axis over the input points (buildMesh), scanned in
    double inputHigh_[3] = {0, 0, 0}; // order with strict comparisons; unset without points
    int watertight_ = 0;
    const char* switches_ = nullptr;
    long pointLimit_ = 0;  // see setPointLimit
    long sweepPoints_ = 0; // points Triangle added in the current sweep
    bool pointLimitReached_ = false;
    double shift_[3] = {0, 0, 0}; // exact per-axis shift, added back to the outputs
    bool mapped_ = false;         // a scale pair takes part
    double forward_[9] = {};      // G: input space to working space
    double back_[9] = {};         // F: working space to input space
    double orientationSign_ = 1;  // -1 when F mirrors

    RecordPool<poly> polyPool_;
    RecordPool<loop> loopPool_;
    RecordPool<loopEdge> loopEdgePool_;
    RecordPool<holePoint> holePool_;
    RecordPool<flatNode> nodePool_;
    RecordPool<createdNode> createdPool_;
    bnode* spareBnodes_ = nullptr; // kept across passes for reuse
    RecordPool<bnode> bnodePool_;  // backs the spare list; freed with the worker

    // Scratch reused across polygons and sweeps; the Triangle input arrays are written whole
    // before every call.
    ScratchBuffer<double> triPoints_;
    ScratchBuffer<int> triMarkers_;
    ScratchBuffer<int> triSegments_;
    ScratchBuffer<int> triSegmentMarkers_;
    ScratchBuffer<double> triHoles_;
    // The Triangle output of every polygon of the current sweep, kept for the output stage while
    // no polygon of the sweep has inserted a boundary node (after that the sweep is not the last,
    // and each polygon's output is dropped once its created nodes are collected).
    ScratchArena sweepArena_;
    struct LoopGroup {
        int key; // union-find root of the loop's vertices
        loop* l;
        loopEdge* tail;
        double centroid[3]; // of the loop's distinct vertices
    };
    ScratchVector<LoopGroup> groupScratch_;
    ScratchVector<loopEdge*> takenScratch_;
    ScratchVector<int> vertexScratch_;

    ProgressCallback progress_ = defaultProgress;
    int progressStart_ = 0;
    int progressEnd_ = 0;
    int progressSpan_ = 0;
    OutputStageFn outputStageHook_ = nullptr;
    void* outputStageContext_ = nullptr;
    ToolMessage message_; // the last message; this worker keeps no log

    // Limits that keep markers unambiguous (point markers up to 1,000,000, segment markers
    // above it) and indices inside int.
    static constexpr int kMaxPoints = 1000000;
    static constexpr int kMaxEdges = 1048576;
    static constexpr int kSegmentMarkerBase = 1000001;
    static constexpr int kMaxSweeps = 10;

private:
    template <class T>
    T* make(RecordPool<T>& pool) // null, with the message set once, when the heap is exhausted
    {
        T* r = pool.make();
        if (r == nullptr) [[unlikely]]
            noteRecordAllocFailed(sizeof(T) * RecordPool<T>::kChunk);
        return r;
    }
    void noteRecordAllocFailed(std::size_t bytes);
    flatNode* appendNode(poly* p, int point);
    void setLocal(const poly* p, const double* q, double& x, double& y, double& z) const;
    int newPoint(const double* xyz);
    int setUpPolygon(poly* p);
    flatNode* nodeOfEnd(poly* p, int v, const loopEdge* e, const loopEdge* before, const loopEdge* first);
    int checkGlobalEdges();
    int triangulatePolygon(poly* p);
    void keepTriangleOutput(poly* p, const TriangleOutputView& t);
    bool nodesLeadTriangleOutputs() const;
    int outputInTriangleOrder();
    int outputByMarkers();
    template <bool kEveryNumberKnown>
    int orientTriangles(poly* p, const int* pointOfTri);
    int allocateOutputs(std::size_t numPlaces, std::size_t numTriangles);
    void finishOutputs(int numOut);
    int collectCreatedNodes(poly* p, int& created);
    int sortCreatedNodes(int edgeCount);
    int chainLoop(poly* p, loop* l, ScratchVector<loopEdge*>& firstEdge, ScratchVector<loopEdge*>& secondEdge);

    // Steps of run: the exact per-axis shift of the points and hole points (shift_), the scale
    // pair's map (mapped_, forward_, back_, orientationSign_), the points, hole points and
    // polygon normals taken into the working space, and the sweeps up to the output stage.
    int shiftToExactOrigin(int nverts, const ScratchVector<holePoint*>& holes);
    void setUpScaleMap(const double scales[2], const double axes[2][3]);
    void mapIntoWorkingSpace(int nverts, const ScratchVector<holePoint*>& holes);
    int sweepUntilConverged();

    // Steps of fuseAndSplit. Each polygon on a split edge is one side: its loop edge made or
    // shortened last, and where the next loop edge goes.
    struct SplitSide {
        poly* p;
        loopEdge* last;  // the loop edge made or shortened last
        bool after;      // the loop runs A to B: new edges follow the last one
        flatNode* nodeB; // the polygon's node of the former vertexB
        flatNode* lastNode;
    };
    // The other polygon's nodes merged into the first's list in position order, fused pairs
    // moved to their tolerance-weighted position; head: the merged list.
    int mergeCreatedNodes(createdNode* a0, createdNode* b0, createdNode*& head);
    // The edge split at the merged nodes: it ends at the first, new edges run on to vertexB.
    int splitEdgeAt(int edgeIndex, polyRef* refA, polyRef* refB, createdNode* head);
    // A new global edge carrying the polygons of the split one, each with its new loop edge.
    int addSplitEdge(SplitSide* sides, int numSides, int from, int to, flatNode* const* fromNodes,
                     flatNode* const* toNodes);
    loopEdge* linkSplitLoopEdge(SplitSide& s, int globalIndex, flatNode* from, flatNode* to);

    bool allocFailed_ = false;
};
