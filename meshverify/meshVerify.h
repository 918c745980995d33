// The mesh checker behind the zelMeshVerify command: turns one Maya mesh at a time into its own
// model (Maya vertices, unique points merged by exactly equal coordinates, faces with their
// boundary loops and corners, Maya edges, and the geometric edges between unique points), then
// checks it for everything the meshing and preparation tools cannot take: inconsistent data
// from Maya, lone / open / non-manifold / inverted elements, degenerate, small-angled,
// non-planar and non-convex faces, UV problems and faces with holes.
//
// Every finding is one line ("MESH: ", "INCONSISTENCY: ", "MAYA: ", "MEMORY: ", "INTERNAL: ")
// shown as an error and appended to the optional report file; the offending components are
// added to a result list. Status bits: 1 runtime error (stops the call), 2 inconsistency,
// 4 irregularity.
// Ownership: the model lives in one module-wide state for the duration of one doVerify and is
// released on every way out. Threads: the host's main thread only; not re-entrant.
#pragma once

#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <cstdint>
#include <string>

#include "ToolMessage.h"

// 2^563: a vector whose squared length underflowed to 0 is scaled up by this and measured again.
constexpr double kMvUnderflowRescue = 3.0191699398572330e169;

enum MvStatus : int {
    kMvRuntimeError = 1,
    kMvInconsistency = 2,
    kMvIrregularity = 4,
    kMvModelIncomplete = 0x100, // internal to buildVerifyModel's result: construction stopped
};

struct MvOptions {
    double angleThreshold = 2 * 0.017453292519943295; // radians
    double gapThreshold = 0.001;                      // relative to the mesh radius
    double planarThreshold = 0.05;                    // relative face deviation
    bool uvCheck = false;
    double uvThreshold = 0; // relative to the face radius; read only with uvCheck
    bool sameUVCheck = false;
    bool verbose = false;
    bool silent = false;
    bool convex = false;
    bool watertight = false;
    bool noSelfIntersect = false;
    bool fullSelfIntersect = false;
    char reportPath[1024] = ""; // "" = no report file
};

struct MvPoint;
struct MvEdge;
struct MvMayaEdge;
struct MvFace;
struct MvLoop;
struct MvCorner;

struct MvVertex {
    MvVertex *next, *prev; // the other vertices of its point, ascending number
    double x, y, z;        // object space
    int edgeUses;          // ends of Maya edges on this vertex
    int cornerUses;        // polygon corners on this vertex
    MvPoint* point;
    MvMayaEdge *firstMayaEdge, *lastMayaEdge; // Maya edges whose lower-numbered end this is
    MObject component;                        // from Maya's vertex iterator
    uint8_t visited;
};

struct MvPoint {
    double x, y, z;
    int island;   // -1 for none
    int edgeUses; // ends of geometric edges here (a self edge counts twice)
    int cornerUses;
    int vertexCount; // Maya vertices at this position, >= 1
    MvVertex *firstVertex, *lastVertex;
    MvEdge *firstEdge, *lastEdge; // geometric edges whose lower end this is
};

struct MvMayaEdge {
    MvMayaEdge *next, *prev;             // list of its lower-numbered vertex
    MvMayaEdge *nextInEdge, *prevInEdge; // list of its geometric edge
    MvVertex *lowVertex, *highVertex;
    int loopUses; // polygon sides along it
    MvEdge* edge;
    MObject component;
    uint8_t visited;
};

struct MvEdge {
    MvEdge *next, *prev;           // list of its lower end point
    MvPoint *lowPoint, *highPoint; // by index in the point array
    double minX, maxX, minY, maxY, minZ, maxZ;
    int island;           // -1 until numbered
    int loopUseCount;     // polygon sides on it
    MvCorner** loopEdges; // corners whose side runs along it, in the order found
    int mayaEdgeCount;
    MvMayaEdge *firstMayaEdge, *lastMayaEdge;
};

struct MvFace {
    double deviation;                          // relative non-planarity
    double minX, maxX, minY, maxY, minZ, maxZ; // box of the outer loop's corners
    double radius;                             // largest corner distance from the outer centroid
    int island;                                // -1 until numbered
    int loopCount;
    MvLoop *firstLoop, *lastLoop; // the first is the outer boundary
    MObject component;
    uint8_t visited;
};

struct MvLoop {
    MvLoop *next, *prev;
    double nx, ny, nz;  // unit normal
    double offset;      // n . p + offset = 0 on the plane
    int dominantAxis;   // 1 x, 2 y, 3 z
    double cx, cy, cz;  // centroid of the corners
    uint8_t degenerate; // the normal came out zero
    double orientation; // normal . Maya's unit polygon normal
    int cornerCount;
    MvCorner *firstCorner, *lastCorner;
};

struct MvCorner {
    MvCorner *next, *prev;
    double s, t;      // plane coordinates (outer loops)
    float u[2], v[2]; // UV in the first two sets
    uint8_t hasUV[2];
    MvFace* face;
    MvLoop* loop;
    MvVertex* vertex;
    MvEdge* edge; // from this corner to the next
    int index;    // position of its vertex in the face's vertex list
};

struct MvIsland {
    double maxNormSq; // largest squared distance of its points from the origin
    uint8_t inward;   // its faces point inward
    int pointCount, edgeCount, faceCount;
    MvPoint** points; // in point order
    MvEdge** edges;   // in the order points and their edge lists give
    MvFace** faces;   // in face order
};

struct MvState {
    MvOptions options;
    ToolMessage message;
    MvVertex* vertices;
    int vertexCount;
    MvMayaEdge* mayaEdges;
    int mayaEdgeCount;
    MvPoint* points;
    int pointCount;
    MvFace* faces;
    int faceCount;
    int edgeCount;  // geometric edges
    int uvSetCount; // at most 2
    bool uvsRead;   // corners hold their UVs (only the layout without holes reads them)
    MStringArray uvSetNames;
    MvIsland* islands;
    int islandCount;
    uint8_t* intersectTable; // n (n - 1) / 2 bytes: pair crossed; with >= 2 islands
    uint8_t* containTable;   // n x n bytes: (a, b) set when a lies inside b
    double radius;           // R
    double nearSq, tol, tolSq, tinySq;
};

extern MvState mv;

// Output of one line: appended to the report file (when there is one) and shown as an error
// when show is set.
void reportLine(const char* text, bool show = true);
void showInfo(const char* text);
// Creates or empties the report file.
void truncateReport();
// The findings reported since the last reset, counted per kind: "1009 NOT WATERTIGHT, 8 NOT
// MANIFOLD" in the order the kinds were first met; "" when there were none. Lines that only sum
// up a kind ("... found 3 faces ...") are not counted again.
void resetFindingCounts();
std::string describeFindingCounts();

// Checks one mesh; returns its status bits.
int doVerify(const MObject& node, const MDagPath& path, MSelectionList& result);

// The model (construction and release).
// Status bits, with kMvModelIncomplete added when construction stopped (the mesh is then not
// examined further).
int buildVerifyModel(const MObject& node);
void freeVerifyData();
MvEdge* getEdge(MvPoint* a, MvPoint* b);
MvMayaEdge* findMayaEdge(const MvVertex* a, const MvVertex* b);
int comparePoints(const MvVertex* a, const MvVertex* b);

// The checks.
int checkTopology(const MObject& node, const MDagPath& path, MSelectionList& result);
int checkFaceElements(const MDagPath& path, MSelectionList& result);
int checkSmallAngles(const MDagPath& path, MSelectionList& result);
int checkNonPlanar(const MDagPath& path, MSelectionList& result);
int checkConvexity(const MDagPath& path, MSelectionList& result);
int checkUVs(const MDagPath& path, MSelectionList& result);
int checkHoles(const MDagPath& path, MSelectionList& result);

// Progress lines of the self-intersection test. next() takes the face-edge pairs passed so far
// and the total and gives the percentage to show, or -1 when no line is due: a line is due each
// time another 10,000,000 pairs have passed, unless it would repeat the percentage shown last
// (on a large mesh one percent spans several such steps).
struct SelfIntersectProgress {
    long long lastChunk = 0; // 10,000,000-pair steps passed at the last call
    int lastPercent = -1;    // percentage shown last; -1 before the first line
    int next(double done, double total);
};
double vectorAngle(const double a[3], const double b[3]);
// Islands (faces joined through shared geometric edges), their records and pair tables;
// status bits (a runtime error when a table cannot be had).
int buildIslands();
int checkSelfIntersection(const MDagPath& path, MSelectionList& result);
int checkIslandOrientation();
int pairIndex(int a, int b);
// Winding number with which the segment p0-p1 pierces the loop; 0 for no crossing. Leaves the
// projected corner coordinates in the corners' s and t.
int loopWinding(const double p0[3], const double p1[3], MvLoop* loop);
// Appends " edge %d" for each Maya edge on e (adding each to the result list); the new end.
char* appendEdgeList(char* at, const MvEdge& e, const MDagPath& path, MSelectionList& result);
char* appendText(char* at, const char* format, ...);
