// Working records of the surface clipper newTetClip: the closed surfaces of the render mesh,
// the tetrahedra of the cage, the edge records of the surface checks and the small records of
// the cutting. Plain structures, zero-filled when handed out.
//
// Ownership: every record belongs to the newTetClip object that made it (its arrays, pools and
// single allocations); pointers between records are plain pointers into those. Nothing here is
// handed to a caller. Threads: whatever thread owns the clipper.
// Coordinates are doubles in the caller's length unit; a point's tolerance is the squared
// distance 2^-96 × |p|² below which two points coincide.
#pragma once

struct LoopBuffer;

namespace ntc {

struct Face;
struct Vertex;
struct FaceVertex;
struct NumericalVertex;
struct NumericalEdge;
struct LiteralEdge;
struct Loop;
struct Run;
struct TetNode;

// Plane n·p + d = 0 with unit normal n; ref is a point on it (not set on edge planes).
struct Plane {
    double n[3];
    double d;
    double ref[3];
};

// Unit direction and squared length of an edge (a leg of a tetrahedron face, an edge of a face).
struct Leg {
    double dir[3];
    double len2;
};

// Per-face-vertex attribute doubles, interleaved by set: u0 u1 v0 v1 r0 r1 g0 g1 b0 b1 a0 a1.
enum AttrSlot { kU = 0, kV = 2, kRed = 4, kGreen = 6, kBlue = 8, kAlpha = 10, kNumAttr = 12 };

struct FaceVertex {
    FaceVertex* next; // next FaceVertex on the same Vertex
    FaceVertex* prev;
    Vertex* vertex;
    Face* face;         // owning face; set after all faces exist
    double normal[3];   // unit, or zero when the input gave none
    double tangent1[3]; // unnormalised, as given
    double tangent2[3];
    double attr[kNumAttr];
    int inputVertex; // index into the caller's vertex array
};

struct Vertex {
    double pos[3];
    double tol;                 // 2^-96 × |pos|²
    NumericalVertex* numVertex; // set by the water-tightness check
    FaceVertex* fvHead;         // face vertices using this vertex, in the order faces were set up
    FaceVertex* fvTail;
    LiteralEdge* edges; // literal edges whose lower-address end this is
    int inputIndex;
    int visited; // connected-part search mark
};

// Face::flags bit 1, chosen (internal to one clipping run): a face of a classified tetrahedron
// runs along this face (set in the last cutting phase).
constexpr int kFaceCutByTetFace = 2;

struct Face {
    Plane plane;       // unit normal and offset; ref = centroid (polygon) or first vertex
    double dominant;   // signed normal component of largest magnitude
    double bounds[6];  // x min, x max, y min, y max, z min, z max
    double area;       // area bookkeeping only (options 0x08, 0x10, 0x40)
    double excessArea; // area not yet covered by cut pieces
    double tol;        // sqrt of the largest vertex tolerance
    FaceVertex* fvs;   // numFVs records, owned
    Leg* edges;        // numFVs records, owned: edge i runs from fv i to fv i + 1
    Loop* loops;       // uncut remainder pieces (area bookkeeping)
    int faceId;
    int flags;           // bit 0 visited while splitting surfaces, kFaceCutByTetFace
    unsigned queryStamp; // number of the last grid query that listed this face
    int inputFace;       // index of the caller's face it comes from
    int axis;            // dominant axis 1 = x, 2 = y, 3 = z
    int numFVs;
};

struct GridCell {
    double depthMin, depthMax; // extent along the projection axis of the listed faces
    Vertex** vertices;         // into Surface::cellVertices
    Face** faces;              // into Surface::cellFaces
    int numVertices, numFaces;
};

struct Surface {
    Surface* next;
    Surface* prev;
    double bounds[6];
    double horzMin, vtclMin;
    double cellWidth, cellHeight;
    double gridTolerance; // 2^-32 × the smaller cell side
    GridCell* cells;      // horzCells × vtclCells; cell (h, v) is h × vtclCells + v
    Vertex* vertices;
    Vertex** cellVertices;
    Face* faces;
    Face** cellFaces;
    double squaredRadius, radius; // largest vertex distance from the origin (squared, plain)
    int horzCells, vtclCells;     // 1..512
    int number;                   // creation number, never reused
    int numVertices, numFaces;
    int inward;         // 1 when the face normals point into the enclosed volume
    int projectionAxis; // 1 = x, 2 = y, 3 = z; 0 while no grid is built
};

struct NumericalVertex {
    NumericalEdge* edges;
    int numEdges;
};

struct NumericalEdge {
    NumericalEdge* next;
    NumericalVertex* a; // lower-address end
    NumericalVertex* b;
    int count; // face sides using it
};

struct LiteralEdge {
    LiteralEdge* next;
    Vertex* a; // lower-address end
    Vertex* b;
    Face* first;  // first face that used it
    Face* latest; // latest other face that used it
    int count;    // face sides using it
    int winding;  // +1 per side a -> b, -1 per side b -> a
};

struct TetNode {
    double pos[3];
    double tol;
    unsigned char* inside; // per surface number: bit 0 inside its solid, bit 1 loop tracing
};

struct Slice;

// TetFace::flags bits. Chosen: they live only inside one clipping run (no file or caller sees
// them); the input's face flag (bit 30 of a corner index) arrives as kTetFaceUnbreakable.
constexpr int kTetFaceUnbreakable = 1; // not cut: inside an unbreakable box, or a defective surface
constexpr int kTetFaceClassified = 2;  // the surface runs along it and its tetrahedron is classified
constexpr int kTetFaceCutAlong = 4;    // the surface runs along it (classification phase)
constexpr int kTetFaceBoundary = 8;    // on the mesh boundary: no other tetrahedron shares it

struct TetFace {
    TetNode* nodes[3];
    Leg legs[3];         // node i to node i + 1 (mod 3)
    Plane edgePlanes[3]; // through edge i, containing the face normal; positive side outside
    Plane plane;         // normal points into the tetrahedron; ref = first node
    Run* runHead;
    Run* runTail;
    LoopBuffer* loopBuffer;
    int flags; // kTetFace* bits
    int runCount;
};

struct ClipTet {
    double bounds[6];
    TetNode* nodes[4];
    TetFace faces[4]; // face f is opposite node f
    int classified;   // set: the per-surface cutting skips this tetrahedron
    int swapped;      // nodes 0 and 1 were swapped: input faces 0, 1 are TetFaces 1, 0
};

struct TetRef {
    TetRef* next;
    ClipTet* tet;
};

struct FaceKey {
    TetFace* face;
    int key;      // 4 × tetrahedron + face, face numbered in input node order
    int nodes[3]; // input node indices, ascending
};

// Working vertex of the cutting and of corner emission.
struct TempVertex {
    double pos[3];
    double normal[3];
    double tangent1[3];
    double tangent2[3];
    double attr[kNumAttr];
    double tol;           // coincidence tolerance 2^-96 × |pos|²
    double planeTol;      // sqrt(tol)
    TetFace* tetFaces[8]; // tetrahedron faces the point lies on, null-terminated, no duplicates
    Face* face;
    Vertex* vertex; // source vertex; null for a point made by cutting
};

// A corner of a kept piece (area bookkeeping).
struct Point {
    Point* link;
    double pos[3];
    double normal[3];
    double tangent1[3];
    double tangent2[3];
    double u, v; // position with the face's dominant coordinate dropped
    double attr[kNumAttr];
    int refCount;
    int mark;
};

struct PointRef {
    PointRef* next;
    Point* point;
};

struct Loop {
    Loop* next;
    PointRef* points;
    int numPoints;
};

struct End {
    End* next;
    End* prev;
    double pos[3];
    double tol;
    double u, v;
    int used;
};

struct Slice {
    Slice* next;
    Slice* prev;
    End* ends[2];
};

struct Run {
    Run* next;
    Run* prev;
    Slice* head;
    Slice* tail;
    double headSqDist, tailSqDist; // squared distance of each end from the start node of its edge
    int headEdge, tailEdge;        // nearest face edge 0..2 of each end; -1 while not set
    int numSlices;
    int flags; // bit 0 used by the tracing, bit 1 closed
};

// Scratch corner of polygon splitting and triangulation.
struct PolyPoint {
    double x, y, z;
    double u, v; // in the plane basis of the polygon's normal
    int index;   // the TempVertex or face-vertex it stands for
};

// Temporary per-cell list nodes while a surface grid is built.
struct FaceRef {
    FaceRef* next;
    Face* face;
};

struct VertexRef {
    VertexRef* next;
    Vertex* vertex;
};

// A piece that computeFacePlane split off a non-flat polygon.
struct SplitFace {
    SplitFace* next;
    SplitFace* prev;
    Face face;
};

} // namespace ntc
