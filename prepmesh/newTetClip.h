// newTetClip: the surface clipper. It fits a closed render surface (polygons over shared
// vertices, with normals, tangents, up to two UV and two colour sets) to a tetrahedral cage and
// hands back three lists of output corners, three per triangle: A the surface's own triangles
// (assigned or cut), B the triangles of the area bookkeeping, C the interior faces.
//
// Ownership: the clipper owns every record, pool and output; pointers returned by corners(),
// listedTetFaces(), vertexMarks(), faceAreas() and boundaryMarks() stay valid until the next
// initialize(), clear() or destruction. The log file stays open across clear().
// Threads: one caller at a time. The clipper draws from shuffleRng1() and shares it with nothing.
// Results: 0 success, -1 failure (1 from setLogFile); every failure leaves its text in message().
#pragma once

#include "BlockPool.h"
#include "ColorSetRecord.h"
#include "ToolMessage.h"
#include "UVSetRecord.h"
#include "UnbreakableBox.h"
#include "clipAlloc.h"
#include "clipRecords.h"

#include <vector>

// A distinct output position; corners at exactly the same position share one.
struct Loc {
    Loc* next; // next in its hash bucket
    double pos[3];
    int index; // output vertex index; -1 until the caller numbers it
};

// One corner of an output triangle.
struct OutputCorner {
    Loc* loc;
    double normal[3];
    double tangent1[3];
    double tangent2[3];
    double* uvs;     // owned: (u, v) per registered UV set; null without UV sets
    double* colours; // owned: (red, green, blue, alpha) per registered colour set; null without
    int pieceTet;    // FaceVertexTetFlags word: tetrahedron of the piece (bit 31, bits 29-30 on interior faces)
    int vertexTet;   // FaceVertexTetFlags word: tetrahedron holding the position
    int faceId;      // face ID of the input face the triangle comes from
};

namespace ntc {
// One vertex handed to the tessellator: its coordinates and the corner GLU passes back.
struct VertexDataWrapper {
    VertexDataWrapper* next;
    VertexDataWrapper* prev;
    const double* coords;
    double u, v; // planar coordinates in the face's plane basis
    OutputCorner corner;
};

struct GluContour {
    GluContour* next;
    GluContour* prev;
    VertexDataWrapper* head;
    VertexDataWrapper* tail;
    int count;
};

struct GluPolygon {
    GluPolygon* next;
    GluPolygon* prev;
    GluContour* head;
    GluContour* tail;
    int count;
};
} // namespace ntc

// Point loops of one tetrahedron face for its interior faces: a sequence of loops, each a count c
// (the number of doubles that follow, as a double) and c doubles, x, y, z per point; a count of
// 0 ends the sequence.
struct LoopBuffer {
    static constexpr int kCapacity = 30000;
    double data[kCapacity];
    int pos; // write position: index of the current loop's count word
};

// Clip modes (options & 7) and option bits.
enum : int {
    PM_OPT_ASSIGN = 0,
    PM_OPT_CLIP = 1,
    PM_OPT_CLIP_INTERIOR = 2,
    PM_OPT_CLIP_TETMESH = 3,
    PM_OPT_AREA_REPORT = 0x08,
    PM_OPT_QUIET_LOCATE = 0x10,
    PM_OPT_LOCATE_EXCESS = 0x20,
    PM_OPT_CLASSIFY = 0x40,
};

class newTetClip {
public:
    newTetClip();
    ~newTetClip();
    newTetClip(const newTetClip&) = delete;
    newTetClip& operator=(const newTetClip&) = delete;

    int setLogFile(const char* path);

    int registerUVSet(int uvCount, const double* uvs, int indexCount, const int* indices, double uvScale);
    int registerColorSet(int colourCount, const double* colours, int indexCount, const int* indices, double red,
                         double green, double blue, double alpha);
    int registerUnbreakableBox(double x0, double y0, double z0, double x1, double y1, double z1);

    int initialize(int numVertices, const double* vertices, int numNormals, const double* normals, int numTangents,
                   const double* tangents, const double* binormals, int numFaces, const int* faceIds,
                   const int* faceVertexCounts, const int* faceVertexIndices, const int* normalIndices,
                   const int* tangentIndices, int numTetNodes, const double* tetNodes, int numTets, const int* tets,
                   int options);
    int clipTets();
    int assignTets();
    void clear();

    // Tetrahedron holding the point; when none does, the nearest one with bit 30 (2^30) set.
    int locatePoint(double x, double y, double z);

    int numCorners(int list) const;              // list 0 = A, 1 = B, 2 = C
    const OutputCorner* corners(int list) const; // null when the list is empty
    int numListedTetFaces() const { return static_cast<int>(listed_.size()); }
    const int* listedTetFaces() const { return listed_.data(); } // (face << 29) | tetrahedron
    const int* vertexMarks() const { return vertexMarks_; }      // option 8: per input vertex
    const double* faceAreas() const { return faceAreas_; }       // option 8: before, after per input face
    const int* boundaryMarks() const { return boundaryMarks_; }  // option 8: per 4 × tet + input face
    const char* message() const { return message_.text(); }
    int surfaceCount() const;
    int surfaceDefect() const { return surfaceDefect_; }

private:
    friend struct NewTetClipProbe;
    friend struct NewTetClipTess;
    friend struct NewTetClipFaceTrace;

    struct CornerList {
        OutputCorner* data;
        int count;
        int capacity;
    };
    struct GridRange {
        int first;
        int count;
    };
    // A loop of the face being cut: its working vertices cutIdx_[start, start + count).
    struct CutLoop {
        int start;
        int count;
        int done;
    };

    // messages
    int msg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // One record from a pool; a failure is reported under the getter's name, as the log expects.
    template <class Pool>
    auto* takeRecord(Pool& pool, const char* getter) {
        auto* r = pool.get();
        if (!r) msg("ERROR: %s(): malloc(%lu) failed", getter, pool.blockBytes());
        return r;
    }
    // One zero-filled record of its own allocation, reported like takeRecord when refused.
    template <class T>
    T* newRecord(const char* getter) {
        T* r = static_cast<T*>(clipCalloc(sizeof(T)));
        if (!r) msg("ERROR: %s(): malloc(%lu) failed", getter, (unsigned long)sizeof(T));
        return r;
    }
    int fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // initialize()'s surface arrays as the caller passed them (borrowed for the call).
    struct SurfaceInput {
        int numVertices;
        const double* vertices;
        int numNormals;
        const double* normals;
        int numTangents;
        const double* tangents;
        const double* binormals;
        int numFaces;
        const int* faceIds;
        const int* faceVertexCounts;
        const int* faceVertexIndices;
        const int* normalIndices;
        const int* tangentIndices;
    };
    // How a step of initialize() ended: Abort releases the working data before initialize()
    // returns -1; Fail returns -1 and leaves what the failed call left.
    enum class Step { Done, Abort, Fail };
    // initialize()'s steps, in their order (their numbers in the comments of newTetClip.cpp).
    Step createFirstSurface(ntc::Surface*& s);
    Step readVertices(ntc::Surface* s, const SurfaceInput& in);
    Step readFaces(ntc::Surface* s, const SurfaceInput& in);
    Step appendSplitFaces(ntc::Surface* s, int numFaces);
    Step allocateAreaBookkeeping(const ntc::Surface* s, int numVertices, int numFaces, int numTets);
    Step separateAndMeasureSurfaces(ntc::Surface* s);
    Step checkSurfacesAndBuildGrids();
    void releaseGridBuildPools();
    Step classifyNeighbours();
    Step listTetFaces();

    // records and pools
    ntc::Surface* getSurface();
    ntc::NumericalEdge* getNumericalEdge(ntc::NumericalVertex* a, ntc::NumericalVertex* b);
    ntc::LiteralEdge* getLiteralEdge(ntc::Vertex* from, ntc::Vertex* to, ntc::Face* face);
    ntc::Point* getPoint();
    ntc::PointRef* getPointRef();
    ntc::Loop* getLoop(int n);
    ntc::TetRef* getTetRef();
    Loc* getLoc();
    ntc::End* getEnd(const double p[3]);
    ntc::Slice* getSlice(ntc::Run* run, const double p0[3], const double p1[3]);
    ntc::Run* getRun(ntc::TetFace* f);
    ntc::SplitFace* getSplitFace();
    void releaseLoops(ntc::Loop* list);
    void freeEnd(ntc::End* e);
    void freeAllEnds();
    void freeSlices(ntc::Run* r);
    void freeRuns(ntc::TetFace* f);
    int freshRun(ntc::TetFace* f);
    int resetTet(ntc::ClipTet* t);
    void freeSurfaces();
    void freeTets();
    void freeSplitFaces();
    void releaseWorkingData();
    int growTempVerticesArray(int n);
    int growTempVertexPtrsArray(int n);
    static void moveVertex(ntc::Vertex* to, const ntc::Vertex* from);
    static void moveFace(ntc::Face* to, const ntc::Face* from);

    // faces (planes, splitting, triangulation)
    int duplicateTest(int n) const;
    int computeFacePlane(ntc::Face* f, int n);
    int finalizeFace(ntc::Face* f);
    int findDiagonal(ntc::PolyPoint** pts, int nvert, int* j);
    int findBalancedDiagonal(ntc::PolyPoint** pts, int nvert, const double N[3], int* j);
    int chosenDiagonal(int bi, int bj, int* j);
    int triangulate(const int* loop, int n);
    int setupLeg(ntc::Leg* leg, const double from[3], const double to[3]);

    // tetrahedra and location
    int setupTets(int numTetNodes, const double* tetNodes, const int* tets);
    // setupTets' steps: the nodes merged by exact position and located (map: input node -> node),
    // 0 or -1 after a report; the tetrahedron grid's cells from the tetrahedra's extents; the
    // faces no cut may break (a defective surface, or the unbreakable boxes).
    int mergeTetNodes(int numTetNodes, const double* tetNodes, std::vector<int>& map);
    void sizeTetGrid(const double lo[3], const double hi[3], const double minExtent[3]);
    void markUnbreakableTetFaces();
    int setupTetFace(ntc::TetFace* f, ntc::TetNode* p, ntc::TetNode* q, ntc::TetNode* r);
    int buildTetGrid();
    void findBoundaryFaces(ntc::FaceKey* keys);
    bool tetMissesCell(const ntc::ClipTet* t, const double lo[3], const double hi[3]) const;
    int locateNode(ntc::TetNode* n);

    // surface grids and the inside test
    int buildSurfaceGrid(ntc::Surface* s);
    int fillFacePtrArray(ntc::Surface* s, int hLo, int hHi, int vLo, int vHi, double* min, double* max);
    int queryFaces(ntc::Surface* s, const ntc::ClipTet* t);
    int insideTest(ntc::Surface* s, const double p[3], bool warn);
    int orientSurface(ntc::Surface* s);
    int mergeCavity(ntc::Surface* container, ntc::Surface* cavity);

    // corners
    int getVuvVcolor(OutputCorner* c);
    int reInstanceVuvVcolor(OutputCorner* c);
    int copyCorner(OutputCorner* to, const OutputCorner* from);
    static void freeCornerArrays(OutputCorner* c);
    void emptyOutputs();
    void publish();
    Loc* findLoc(const double p[3]);
    int appendCorner(CornerList& list, OutputCorner* c);
    int fillCorner(OutputCorner* c, const double pos[3], const double normal[3], double normalSign,
                   const double tangent1[3], const double tangent2[3], const double attr[ntc::kNumAttr]);
    int emitFaceVertex(const ntc::FaceVertex* fv);
    int emitTempVertex(CornerList& list, ntc::TempVertex* tv, bool reversed);
    int emitTriangle(ntc::TempVertex* a, ntc::TempVertex* b, ntc::TempVertex* c);
    int loadFace(const ntc::Face* f);
    int growTempVerts(int n);
    static bool coincide(const ntc::TempVertex* a, const ntc::TempVertex* b);

    // phases that the surface checks, the grid queries and the cutting fill in
    int separateSurfaces();
    int checkSurfaces();
    int findVolumes();
    int prepareSurfaces();
    int cutNearFaces(ntc::ClipTet* t, ntc::Surface* s);
    int cutFace(ntc::Face* f);
    // cutFace's steps. The signed distance of working vertex i from tetrahedron face F's plane,
    // and whether it lies on it within the vertex's tolerance.
    double tetFaceValue(const ntc::TetFace* F, int i) const;
    bool onTetFace(const ntc::TetFace* F, int i) const;
    // Clips the current loops to the kept side of F (axis: the projection axis of the cut line);
    // 1 when loops remain, 0 when none does, -1 on failure.
    int clipLoopsToTetFace(ntc::TetFace* F, const ntc::Face* f);
    // Walks one current loop around F's kept side into the output loops; 0, or -1 on failure.
    int walkCutLoop(ntc::TetFace* F, CutLoop in, int axis);
    // Joins the last output loop of a walk to its first one.
    void joinWalkEnds(int walkFirst, int axis);
    // What the phase takes from the loops left: pieces and triangles, marks or slices; the
    // loops' corner count, or -1 on failure.
    int recordCutLoops(ntc::Face* f);
    int recordSideAlongTetFaces(ntc::Face* f, int pi, int qi);
    int newTempVertex();
    int cutPoint(ntc::TetFace* F, int a, int rec, int b);
    void reconnectLoops(int firstLoop, int axis);
    int recordPiece(ntc::Face* f, const int* idx, int m);
    static void addTetFace(ntc::TempVertex* v, ntc::TetFace* F);
    int matchTetMesh(ntc::ClipTet* t);
    int joinAndTessellate(ntc::ClipTet* t);
    int joinSlices(ntc::ClipTet* t);
    int joinRun(ntc::TetFace* F, ntc::Run* R);
    int tessellateTetFace(ntc::TetFace* F, ntc::Surface* s);
    ntc::VertexDataWrapper* getVertexDataWrapper(ntc::GluContour* contour);
    ntc::GluContour* getGluContour(ntc::GluPolygon* polygon);
    ntc::GluPolygon* getGluPolygon();
    void releaseGlu();
    int tessellatePolygons(CornerList* list);
    void tessVertex(OutputCorner* c);
    void tessTriangle(OutputCorner* a, OutputCorner* b, OutputCorner* c);
    void tessCombine(const double coords[3], void* const neighbours[4], const float weights[4], void** out);
    void tessError(int code);
    int appendShared(CornerList& list, const OutputCorner* c);
    int emitInteriorFaces(ntc::ClipTet* t);
    int reportExcess(ntc::Surface* s, ntc::Face* f);
    int excessPieces(ntc::Face* F, ntc::Loop*& S);
    int traceJunctions(ntc::Loop*& S);
    void releaseJunctions();
    void releaseCutPools();

    ToolMessage message_; // the last message and the log file
    int options_ = 0;
    int clipOpt_ = 0; // options & 7
    int phase_ = 0;   // classification phase 0, 1, 2

    // position hash of the output Locs
    double hashOrigin_[3] = {0, 0, 0};
    double hashCell_[3] = {1, 1, 1};
    Loc** hash_ = nullptr; // 32768 bucket heads

    // tetrahedron grid
    double gridOrigin_[3] = {0, 0, 0};
    double gridCell_[3] = {1, 1, 1};
    int gridCells_[3] = {0, 0, 0}; // 1..64 per axis once built
    double locTol_ = 0;            // 2^-32 × the smallest cell size
    GridRange* gridRanges_ = nullptr;
    ntc::ClipTet** gridTets_ = nullptr;

    ntc::Surface* surfHead_ = nullptr;
    ntc::Surface* surfTail_ = nullptr;
    int surfaceCounter_ = 0;
    ntc::End* endHead_ = nullptr;
    ntc::End* endTail_ = nullptr;
    int endCount_ = 0;

    int numTets_ = 0;
    ntc::ClipTet* tets_ = nullptr;
    ntc::ClipTet* curTet_ = nullptr;
    int numNodes_ = 0; // distinct nodes
    ntc::TetNode* nodes_ = nullptr;

    UVSetRecord* uvSets_ = nullptr;
    int numUVSets_ = 0;
    ColorSetRecord* colorSets_ = nullptr;
    int numColorSets_ = 0;
    UnbreakableBoxList boxes_;

    int surfaceDefect_ = 0;
    OutputCorner scratch_[4] = {};
    ClipArray<ntc::Face*> facePtrs_; // the faces of the last grid query

    // temporary arrays; they keep their capacity until clear() (tempFV_ until the end of
    // initialize())
    ClipArray<ntc::FaceVertex> tempFV_;   // the face being read
    ClipArray<ntc::PolyPoint> polyPts_;   // corners of the polygon being split or triangulated
    ClipArray<ntc::PolyPoint*> polyPtrs_; // as many pointers; grows after polyPts_
    ClipArray<ntc::PolyPoint*> cornerPtrs_;
    ClipArray<int> triStack_;     // (start, count) pairs, or corner triples from the sweep
    ClipArray<double> scratch2D_; // two doubles per face vertex
    ClipArray<ntc::TempVertex> tempVerts_;
    ntc::SplitFace* splitHead_ = nullptr;
    ntc::SplitFace* splitTail_ = nullptr;
    int numSplit_ = 0;
    int maxFVs_ = 0; // largest face-vertex count of any surface face

    // cutting working arrays, grown on demand
    std::vector<int> cutIdx_, cutOutIdx_, cutCopy_;
    std::vector<CutLoop> cutLoops_, cutOutLoops_;
    unsigned queryStamp_ = 0; // numbers the grid queries, so that a face is listed once per query
    int cutNextVertex_ = 0;   // next free working vertex of the face being cut
    // tessellation state
    ntc::GluPolygon* polyHead_ = nullptr;
    ntc::GluPolygon* polyTail_ = nullptr;
    int numPolygons_ = 0;
    ntc::VertexDataWrapper* looseHead_ = nullptr;
    int numLoose_ = 0;
    CornerList* tessList_ = nullptr;
    int primMode_ = 0;
    int primCount_ = 0;
    int tessErrorMark_ = 0;
    ntc::Face* excessFace_ = nullptr; // the face whose uncovered remainder is being tessellated
    // area bookkeeping: junctions of the piece loops
    struct JunctionRef {
        JunctionRef* next;
        int target; // junction index
    };
    struct Junction {
        ntc::Point* point;
        JunctionRef* refs;
    };
    ClipArray<Junction> junctions_;
    ClipArray<JunctionRef> junctionRefs_;
    double excessTol_ = 0;       // d: distance tolerance of the face being examined
    double excessCollinear_ = 0; // D = 4096 d
    ntc::Surface* curSurface_ = nullptr;
    LoopBuffer loopBuffers_[4];

    CornerList lists_[3] = {};
    int pubCount_[3] = {0, 0, 0};
    const OutputCorner* pubFirst_[3] = {nullptr, nullptr, nullptr};

    ClipArray<int> listed_;
    int numInputVertices_ = 0;
    int numInputFaces_ = 0;
    int* vertexMarks_ = nullptr;
    double* faceAreas_ = nullptr;
    int* boundaryMarks_ = nullptr;

    BlockPool<ntc::NumericalEdge, true> numEdgePool_;
    BlockPool<ntc::LiteralEdge, true> litEdgePool_;
    BlockPool<ntc::Point, true> pointPool_;
    BlockPool<ntc::PointRef, true> pointRefPool_;
    BlockPool<ntc::Loop, true> loopPool_;
    BlockPool<ntc::TetRef, false> tetRefPool_;
    BlockPool<Loc, false> locPool_;
    BlockPool<ntc::FaceRef, true> faceRefPool_;
    BlockPool<ntc::VertexRef, true> vertexRefPool_;
};
