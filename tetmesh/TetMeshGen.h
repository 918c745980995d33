// Context of one tetrahedral meshing: progress callback and range, density regions, pools of
// working records, a message buffer with an optional log, and the outputs of the last run.
//
// Ownership: the context owns everything the generator allocates. Output arrays belong to it
// until the next run or release(); callers copy what they need before destroying it. Pool
// records stay valid until releasePools(), which genTetMesh calls at the end of every run.
// Threads: one caller thread per context. netgen is driven through process-wide state, so only
// one genTetMesh run may be in progress in a process at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ProgressCallback.h"
#include "ToolMessage.h"

struct TetMeshGen {
    struct Node {
        Node* next; // main node list, creation order
        Node* prev;
        Node* vertexLink;   // polygon vertex list of the density refinement
        double modelPos[3]; // caller's space (outputs)
        double meshPos[3];  // meshing space, where netgen works isotropically
        int32_t mark;       // generation stamp of the refinement; 0 for a fresh node
        int32_t index;      // 0-based output index once written; scratch number before
    };
    struct Tet;
    struct Edge;
    struct SubcageFace;
    struct Face {
        Face* next;
        Tet* tet;
        int32_t corner; // corner of tet the face leaves out, 0..3
        Node* nodes[3]; // identity (address) order
    };
    struct Tet {
        Tet* next;
        Tet* prev;
        double box[6];      // model space: min x, max x, min y, max y, min z, max z
        Node* corners[4];   // netgen's element order
        Tet* neighbours[4]; // across the face without corner i; null on the outside
        int32_t groupStamp; // internal: group of the density refinement holding it; 0 none
    };
    struct SubcageFace {
        SubcageFace* next;
        SubcageFace* prev;
        int32_t id;       // component or piece number; -1 marks a filler face
        Node* nodes[3];   // in the face's orientation
        Edge* edges[3];   // edge i joins the two nodes other than node i
        double normal[3]; // unit normal, meshing space
    };
    struct Edge {
        Edge* next;
        Edge* prev;
        SubcageFace* faceA;
        SubcageFace* faceB; // null when only one surface face holds the edge
        int32_t slotA;      // position of this edge in faceA->edges
        int32_t slotB;
        int32_t passStamp; // -1 once deleted
        int32_t loopStamp;
        int32_t polyEdgeIndex;
        Node* nodeA;
        Node* nodeB;
    };
    struct EdgeRef {
        EdgeRef* next;
        Edge* edge;
    };
    struct Boundary {
        Boundary* next;
        EdgeRef* first; // first edge reference of one closed loop
    };
    struct Piece {
        Piece* next;
        Boundary* boundaries; // outer loop first once chosen
        SubcageFace* firstFace;
        SubcageFace* lastFace;
    };
    struct ConvexDensityRegion {
        ConvexDensityRegion* next; // next part of the same region
        double scale;              // > 0
        int32_t numPoints;         // >= 4
        double* points;            // own copy, 3 doubles per point, model space
        double box[6];             // min x, max x, min y, max y, min z, max z
    };
    struct DensityRegion {
        DensityRegion* next; // context list, newest first
        DensityRegion* prev;
        ConvexDensityRegion* first;
        ConvexDensityRegion* last;
        double scale; // largest part scale, set at each refinement
    };

    // A chain of blocks of 1024 records each; released records go on the free list through
    // their own first field (every record type begins with its next link).
    template <class T>
    struct Pool {
        static constexpr int32_t kBlockRecords = 1024;
        struct Block {
            Block* next;
            int32_t used; // records handed out from this block, 0..1024
            T records[kBlockRecords];
        };
        T* freeList;
        Block* first;
        Block* last;

        void put(T* record) {
            record->next = freeList;
            freeList = record;
        }
    };

    TetMeshGen();
    ~TetMeshGen();
    TetMeshGen(const TetMeshGen&) = delete;
    TetMeshGen& operator=(const TetMeshGen&) = delete;

    // Stores the callback (null installs the default) and the range; returns 0.
    int setProgress(ProgressCallback cb, int32_t start, int32_t end);
    // 1 when path is null or cannot be opened for writing (an open log stays); else 0.
    int setLogFile(const char* path);
    // Appends message and a line end to the log file, when one is open.
    void log();

    // Zero-filled records, or null after logging "ERROR: getX(): malloc(%lu) failed".
    Node* getNode();
    Face* getFace();
    Edge* getEdge();
    EdgeRef* getEdgeRef();
    SubcageFace* getSubcageFace();
    Boundary* getBoundary();
    Piece* getPiece();
    Tet* getTet();

    void releasePools();
    void releaseOutputs();
    void releaseDensityRegions();
    void release();

    ProgressCallback progress;
    int32_t progressStart, progressEnd;
    // The caller's estimate of the tetrahedra the run makes, for the first pass's progress
    // (which netgen does not report): 0 when unknown.
    double expectedTetrahedra;
    FILE* logFile;
    DensityRegion* freeDensityRegions;
    DensityRegion* densityRegions; // newest first
    Pool<Node> nodePool;
    Pool<Face> facePool;
    Pool<Edge> edgePool;
    Pool<EdgeRef> edgeRefPool;
    Pool<SubcageFace> subcageFacePool;
    Pool<Boundary> boundaryPool;
    Pool<Piece> piecePool;
    Pool<Tet> tetPool;
    ToolMessage message;
    int32_t numOutPoints; // PointList, model space
    double* outPoints;
    int32_t numOutTets; // TetList, netgen's corner order
    int32_t* outTets;
    int32_t numOutTriangles; // TriangleList of the boundary, netgen's order
    int32_t* outTriangles;
};

// Fills the closed triangle surface (points, triangles) with tetrahedra through netgen and
// writes nodes, tetrahedra and boundary triangles into gen's outputs. maxh is netgen's maximal
// element size in meshing space, fineness 0 (coarse) to 1 (fine). The two scale-axis pairs
// stretch the elements: scale s along an axis makes elements s times longer along it; a zero
// axis counts as scale 1. Returns 0 on success, -1 on failure (message in gen->message.text(), logged;
// a cancel through the progress callback gives -1 with the message untouched).
int genTetMesh(TetMeshGen* gen, int32_t numPoints, const double* points, int32_t numTriangles, const int32_t* triangles,
               double maxh, double fineness, int32_t secondOrder, double scale1, double axis1x, double axis1y,
               double axis1z, double scale2, double axis2x, double axis2y, double axis2z);
