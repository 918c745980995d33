// The splinterizer's editable polygon surface: vertices, undirected edges that know every face
// using them (with each face's corner attributes at both ends), and faces that know their edges.
// The entry builds one record from an applicationMesh, copies it once per convex cage piece, clips
// each copy by the piece's planes and converts the copy back into an applicationMesh.
//
// Ownership: the record owns every array (malloc, grown by doubling from 1) and its GLU
// tessellator; toApplicationMesh() hands out a mesh made with new that the caller deletes.
// Elements are hidden by a flag, never removed, so indices stay valid until destroy(); pointers
// into the arrays do not survive an append.
// Threads: one thread at a time per record; records are independent (own tessellators, no globals).
// Diagnostics go to the standard output.
#pragma once

#include "applicationMesh.h"

#include <cstdint>
#include <vector>

namespace glu {
struct Tessellator;
}

struct SurfaceVertex {
    double x, y, z;
    double side;        // plane value of the last side test; exactly 0 when taken as on the plane
    int32_t endCounter; // scratch: edges of the face under study ending here
    bool visible;
};

struct CornerRecord {
    int32_t vertex;
    int32_t normalIndex;                     // into the record's normals; 0 when the surface has none
    int32_t tangentIndex;                    // into the record's tangents; 0 when the surface has none
    int32_t cornerFlag;                      // 0 input corner, -1 made on a cut edge, -2 corner of a closing face
    int32_t uvIndices[kMaxAttributeSets];    // per UV set slot; slots past the set count mean nothing
    int32_t colorIndices[kMaxAttributeSets]; // per colour set slot
};
static_assert(sizeof(CornerRecord) == 36 * 4, "a corner record is 36 int32");

// A face's corners at the two ends of an edge. Which record belongs to which end is told by the
// record's vertex, not by its position.
struct EdgeFaceUse {
    CornerRecord corner[2];
};

constexpr int kFaceMirrorSize = 20;

struct SurfaceEdge {
    int32_t vertexA, vertexB; // never equal
    int32_t faceCount, faceCapacity;
    int32_t* faces;                      // faces using the edge, in list order
    int32_t faceMirror[kFaceMirrorSize]; // diagnostic copy of face-list entries; see cornerAtEdgeEnd
    EdgeFaceUse* uses;                   // one per faces entry, same order and capacity
    bool visible;
    bool onCut;    // seam edge of the clip in progress
    int32_t shell; // connected piece of surface; -1 while unnumbered

    bool hasEnd(int v) const { return vertexA == v || vertexB == v; }
    // The end that is not v (v must be an end).
    int otherEnd(int v) const { return vertexA == v ? vertexB : vertexA; }
    // Whether the edge runs between a and b, in either direction.
    bool joins(int a, int b) const { return (vertexA == a && vertexB == b) || (vertexA == b && vertexB == a); }
};

struct SurfaceFace {
    int32_t edgeCount, edgeCapacity;
    int32_t* edges; // edge numbers; chain order only after a loop query
    int32_t group;  // input face group; -1 on closing faces
    int32_t ID;     // input face index; -1 on closing faces
    bool visible;
    double normal[3];    // unit normal; usable only when normal[0] < 1.5 (2,0,0 = collinear closing face)
    double capNormal[3]; // on closing faces: normal of the opening they fill
    int32_t shell;
    uint64_t visitStamp; // visitStamp of the last orientation query that reached the face
    uint64_t opening;    // 0 on input faces; openingCounter when a closing face was made
};

struct SurfaceNormal {
    double x, y, z;
    bool used;
};
struct SurfaceTangent {
    double bx, by, bz, tx, ty, tz;
    bool used;
}; // binormal, then tangent
struct SurfaceUV {
    double u, v;
    bool used;
};
struct SurfaceColor {
    double r, g, b, a;
    bool used;
};

// One outline loop reported by the tessellator while an opening is filled.
struct OpeningLoop {
    int32_t vertexCount;
    int32_t* vertices;   // SurfaceVertex indices in reported order
    double* coordinates; // 2 per vertex: loop-plane coordinates
    double interior[2];  // a point inside the loop from its solo triangulation; (0, 0) when none
    bool hole;
    int32_t nestId;     // 0 while unassigned; outer loops 1, 2, ...; a hole takes its outer loop's id
    int32_t* triangles; // 3 per triangle, positions in `vertices`
    int32_t triangleCount;
};

class splinterSurface {
public:
    int32_t vertexCount = 0, vertexCapacity = 0;
    SurfaceVertex* vertices = nullptr;
    int32_t edgeCount = 0, edgeCapacity = 0;
    SurfaceEdge* edges = nullptr;
    int32_t faceCount = 0, faceCapacity = 0;
    SurfaceFace* faces = nullptr;

    int32_t uvSetCount = 0;
    int32_t uvCounts[kMaxAttributeSets] = {};
    double uvScales[kMaxAttributeSets] = {}; // UV scale of new faces per set
    int32_t uvCapacities[kMaxAttributeSets] = {};
    SurfaceUV* uvs[kMaxAttributeSets] = {};

    int32_t normalCount = 0, normalCapacity = 0;
    SurfaceNormal* normals = nullptr; // absent when the surface has no normals
    int32_t tangentCount = 0, tangentCapacity = 0;
    SurfaceTangent* tangents = nullptr; // absent when the surface has no tangents

    uint64_t visitStamp = 0;     // advanced once per orientation query
    double sideTolerance = 1e-6; // written by every side test

    int32_t colorSetCount = 0;
    int32_t colorCounts[kMaxAttributeSets] = {};
    double newColorRed[kMaxAttributeSets] = {};
    double newColorGreen[kMaxAttributeSets] = {};
    double newColorBlue[kMaxAttributeSets] = {};
    double newColorAlpha[kMaxAttributeSets] = {};
    int32_t newColorIndex[kMaxAttributeSets] = {}; // entry made for new faces; -1 until made
    int32_t colorCapacities[kMaxAttributeSets] = {};
    SurfaceColor* colors[kMaxAttributeSets] = {};

    glu::Tessellator* tessellator = nullptr;

    // Re-polygonisation state of the opening being filled.
    int32_t tessPrimitive = 0;
    int32_t lineLoopCount = 0, lineLoopCapacity = 0;
    int32_t* lineLoopVertices = nullptr;
    int32_t openingLoopCount = 0, openingLoopCapacity = 0;
    OpeningLoop* openingLoops = nullptr;
    double loopProjection[9] = {}; // rows 0 and 1 map a point to loop-plane coordinates
    double tessNormal[3] = {};     // normal of the current filling
    int32_t openingEntryCount = 0;
    int32_t* openingEntries = nullptr; // the filling's entry list (edge numbers, negative = dropped)
    int32_t firstNewEdge = 0;          // edge count when the filling began
    // Cap-face state of the filling.
    int32_t pendingState = 0; // 0, 1 or 2 vertices held by the triangle/strip/fan handling
    int32_t pendingVertices[3] = {};
    int32_t triangleEdges[3] = {};
    bool capFrameReady = false;
    double capBinormal[3] = {};
    double capTangent[3] = {};
    int32_t capNormalIndex = 0;
    // +1 when the group's closing faces face along tessNormal; -1 for the cap of a hollow (a shell
    // facing inward), which faces into the hollow, and then its normal entry is the reverse one.
    double capFacing = 1;
    int32_t capReverseNormalIndex = -1; // entry of -tessNormal; -1 until a hollow's cap needs it
    int32_t capTangentIndex = 0;
    int32_t newEdgeShell = 0;
    double uvMatrices[kMaxAttributeSets][9] = {};
    double uvOrigins[kMaxAttributeSets][3] = {};
    double uvOffsets[kMaxAttributeSets][3] = {};
    bool fillFailed = false; // set inside tessellator callbacks; read after endPolygon

    uint64_t openingCounter = 0; // advanced once per contour given to fillOpenings

    splinterSurface() = default;
    ~splinterSurface();
    splinterSurface(const splinterSurface&) = delete;
    splinterSurface& operator=(const splinterSurface&) = delete;

    // Fills this (released first) from the mesh. 0, or -1 after "bad application mesh conversion\n"
    // (equal consecutive vertices, a face without vertices, an index outside its array, a set
    // whose index count is not the mesh's face vertices); the record is then left empty.
    int buildFromApplicationMesh(const applicationMesh& mesh);
    // Fills this (released first) with a deep copy of src; 0, or -1 when no tessellator could be made.
    int copy(const splinterSurface& src);
    // Deletes the tessellator and releases every array; safe to call again.
    void destroy();

    // Plane clip keeping the side where a*x + b*y + c*z + d > 0: 1 untouched, 0 clipped,
    // -1 nothing left, kInternalFailure for an internal inconsistency.
    int clipByPlane(double a, double b, double c, double d);
    // Fills the openings bounded by the contours; takes over `entries` (malloc'd). 0 or kInternalFailure.
    int fillOpenings(const double v[3], int entryCount, int* entries, int contourCount, const int* starts);
    static constexpr int kInternalFailure = -2;

    // The visible part as a new mesh (faces triangulated, attributes compacted); null after an
    // internal inconsistency. Leaves this record triangulated.
    applicationMesh* toApplicationMesh();

    // Vertex loop of a closed face into `loop` (room for edge count + 1); puts the face's edge
    // list in chain order; returns the edge count.
    int faceLoop(int face, int* loop);
    // Loop of an open face closed by a virtual step between its open ends (room for edge count
    // + 2); needs the end counters left by faceIsOpen(); returns edge count + 1.
    int openFaceLoop(int face, int* loop);
    // Corner records in loop order into `corners` (room for edge count + 1); -1 when a corner
    // cannot be found (after the cornerAtEdgeEnd diagnostics).
    int faceCorners(int face, CornerRecord* corners);
    // The face's corner at end (0 = vertexA, 1 = vertexB) of the edge; null after diagnostics when
    // the edge does not list the face.
    const CornerRecord* cornerAtEdgeEnd(int face, int edge, int end);
    static bool loopHasDirectedEdge(int a, int b, const int* loop, int length);
    bool faceIsOpen(int face);
    // 1 when the step a -> b runs counter-clockwise around the face, 0 when not, -1 when no face
    // with a usable normal can tell ("TOO MANY ZERO AREA FACES\n").
    int edgeOrientationInFace(int a, int b, int face);
    bool runsCounterClockwise(int a, int b, int face);
    // +1 or -1: the way the closing faces of shell `shell` must face relative to tessNormal, from
    // the way the faces beside the opening run its contour edges (a cap runs each edge against its
    // neighbour, so the contours' vector area points out of the shell's material).
    double openingFacing(int shell, int contourCount, const int* starts, const int* shellOf);

    EdgeFaceUse removeFaceUse(int edge, int face);
    void appendFaceUse(int edge, int face, const EdgeFaceUse& use);
    void moveFaceUses(int fromEdge, int toEdge, const int* faceList, int count);
    void detachFace(int face);
    bool sameEdgeEnds(int e1, int e2) const;
    bool faceHasRepeatedEdge(int face) const;
    void detachEdgeFromFace(int edge, int face);
    void setCornerRecords(int edge, int vertex, const CornerRecord& corner);

    void printCorner(const CornerRecord& corner) const;
    void printEdge(int edge) const;
    void printFace(int face) const;

    // Normal and degeneracy of a loop of this record's vertices.
    void polygonNormal(const int* loop, int n, double normal[3]) const;
    bool isDegeneratePolygon(const int* loop, int n) const;

    void labelShells();
    int createTessellator();

    // Appends an element, growing its array by doubling; returns its index.
    int appendVertex(double x, double y, double z);
    int appendEdge(int vertexA, int vertexB, int faceCapacity);
    int appendFace(int edgeCapacity);
    int appendNormal(const SurfaceNormal& n);
    int appendTangent(const SurfaceTangent& t);
    int appendUV(int set, const SurfaceUV& uv);
    int appendColor(int set, const SurfaceColor& c);

    // Steps of the clip.
    int classifyVertices(const double plane[4]);
    void cutEdges();
    // Fills target's attribute indices with new entries (1 - t) * A + t * B; target may be A or B.
    void interpolateCorner(CornerRecord& target, const CornerRecord& A, const CornerRecord& B, double t);
    int closeOpenings(const double n[3]);
    // Swaps the edge's ends when needed so that the face's counter-clockwise loop runs from
    // vertexB to vertexA; a seam edge also gives the face its recomputed normal.
    void orientAgainstFace(int edge, int face, bool updateNormal);
    // First two open ends of a face and its corners there (end counters zeroed by the caller).
    // Returns 0 with `ends` = 0, 1 or 2, or kInternalFailure after "FACE NOT FOUND IN EDGE\n".
    int findOpenEnds(int face, CornerRecord& P, CornerRecord& Q, int& ends);
    bool isCapBoundaryEdge(int edge) const;
    bool edgesCollinear(int e1, int e2) const;
    // A, or -1 when not merged, or kInternalFailure when the re-fill failed.
    int mergeCapEdges(int A, int B);

    // Steps of the filling.
    int polygonizeLoops();
    int pickOuterLoop() const;
    void buildLoopProjection(int loop);
    void projectLoop(int loop);
    void triangulateLoopAlone(int loop);
    bool loopContainsLoop(int q, int r) const;
    int triangulatePolygonWithHoles(int loop);
    void addOpeningLoop(int count, const int32_t* list);
    void releaseOpeningLoop(int loop);
    void releaseOpeningLoops();

    // Closing faces. Each returns kInternalFailure after its message.
    int findOrAddCapEdge(int a, int b);
    int makeCapTriangle();
    void addCornerAttributes(CornerRecord& corner);
    // Triangle, strip and fan handling of one tessellator vertex.
    int capVertex(int v);

private:
    const double* position(int vertex) const { return &vertices[vertex].x; }
    std::vector<bool> visibleAtStart; // per face, visibility when the clip in progress started
    int cutFirstEar(int face);
    int emitFaces(applicationMesh& mesh);

    // Tessellator callbacks; the polygon data is the record.
    static void onTessBegin(int type, void* self);
    static void onTessVertex(void* vertexData, void* self);
    static void onTessEnd(void* self);
    static void onTessCombine(const double coords[3], void* const neighbours[4], const float weights[4], void** outData,
                              void* self);
    static void onTessError(int errorNumber, void* self);
};
