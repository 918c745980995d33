// Converts between tetrahedron lists and the polygon form in which tetrahedral meshes travel
// between nodes: tetrahedron i with nodes N0..N3 is triangles 4i..4i+3, wound
// (N0,N1,N2), (N0,N2,N3), (N0,N3,N1), (N3,N2,N1); when ((N1-N0)x(N2-N0)).(N3-N0) < 0 every
// face normal by that winding points out of the tetrahedron.
//
// Ownership: the converter owns tets, triangles and masks (malloc'd blocks) until release();
// callers copy what they need. Results are 0 on success and 1 on failure; a failure formats
// an "ERROR: ..." text into message (no line end), appends it to the log when one is open,
// and releases every output, earlier ones included. A zero count (or no vertices for
// asTetMesh) succeeds and leaves every output as it was: a caller converting an empty mesh
// reads no count from the converter. Replacing tets also drops masks (they describe tets).
// Threads: one converter per caller; nothing is shared between converters.
//
// asTetMesh finds, for every face, the node behind it that neighbours all three corners (the
// apex). Where several do, the nearest one wins unless choosing it would make a segment to
// the other candidate pierce a face; once a face has its apex, the other three faces of that
// tetrahedron get theirs by propagation, so a consistent mesh searches one face per
// tetrahedron. Faces are then grouped by their sorted node quadruples, which makes the output
// independent of the input face order.
#pragma once

#include "ToolMessage.h"

// Whether segment p-q crosses triangle (t0, t1, t2), points as three doubles. A degenerate
// triangle and a segment lying in the triangle's plane never cross. asTetMesh uses it to
// choose between apex candidates.
bool segmentCrossesTriangle(const double* p, const double* q, const double* t0, const double* t1, const double* t2);

struct TetPolyConverter {
    TetPolyConverter();
    ~TetPolyConverter();
    TetPolyConverter(const TetPolyConverter&) = delete;
    TetPolyConverter& operator=(const TetPolyConverter&) = delete;

    // Four triangles per tetrahedron into triangles; node indices are copied unchecked.
    int asPolyMesh(int tetCount, const int* tets);
    // Tetrahedron i = triangle 4i followed by the third vertex of triangle 4i+1; the other
    // vertices are not read. triangleCount must be a non-negative multiple of 4.
    int reverseAsPolyMesh(int triangleCount, const int* triangles);
    // Tetrahedra from any triangle mesh of outward-wound tetrahedron faces, in any order;
    // points are three doubles per vertex. Output in ascending sorted-node order, each
    // tetrahedron negatively oriented.
    int asTetMesh(int vertexCount, const double* points, int triangleCount, const int* triangles);
    // masks[i] bit k set when the face of tetrahedron i opposite node k belongs to no other
    // tetrahedron. Node indices must not be negative.
    void boundaryFaceMasks();
    // Closes the log and frees every array; counts become 0.
    void release();

    // Appends messages of later failures to the file at path (opened for appending).
    bool openLog(const char* path);

    int tetCount;      // tetrahedra in tets; 0 when tets is null
    int* tets;         // 4 node indices per tetrahedron, 0-based
    int triangleCount; // triangles in triangles; 0 when triangles is null
    int* triangles;    // 3 vertex indices per triangle, 0-based
    int* masks;        // one boundary mask per tetrahedron of tets (bits 0-3), or null
    const char* message() const { return message_.text(); } // last error text, "" until one occurs

private:
    friend struct TetPolyWork;
    int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void dropTets();
    void dropTriangles();

    ToolMessage message_; // the last message and the log file
};
