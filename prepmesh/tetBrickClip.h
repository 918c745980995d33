// Brick assignment in splinter mode: decides which cage tetrahedron holds each brick (by its
// centroid) and each surface vertex, and hands the driver two tetrahedron numbers per face
// vertex: the tetrahedron of the brick owning the face, then that of the vertex. A point no
// tetrahedron contains gets the nearest one, with a warning.
//
// Ownership: the object owns every array, outFlags and outFlagIndices included; clipToTets()
// clears it first, so results stay valid until the next call, clear() or destruction.
// Threads: one thread at a time. Results are 0 / -1; a failure prints its message (log and
// standard output), clears the object, message buffer included, and returns -1.
// Location is a linear scan over the tetrahedra, cheapened by bounding boxes; there is no
// spatial index.
#pragma once

#include "ToolMessage.h"

#include <array>
#include <vector>

class tetBrickClip {
public:
    tetBrickClip();
    ~tetBrickClip();
    tetBrickClip(const tetBrickClip&) = delete;
    tetBrickClip& operator=(const tetBrickClip&) = delete;

    // 0 on success (a log already open is replaced); 1 for a null path or a file that cannot
    // be opened for writing.
    int setLogFile(const char* path);
    // The message buffer and a line end to the log (flushed), then always to standard output.
    void logMessage();

    // The preparation driver's arguments in its order. Used: vertices (numVertices points),
    // faceVertexCounts / faceVertexIndices (numFaces polygons), brickFaceCounts / brickFaces
    // (per brick its face count, then all face indices), tetNodes (numTetNodes points) and
    // tets (numTets tetrahedra). Normals, tangents, face groups and their indices are ignored.
    int clipToTets(int numVertices, const double* vertices, int numNormals, const double* normals, int numTangents,
                   const double* tangents, const double* binormals, int numFaces, const int* faceGroups,
                   const int* faceVertexCounts, const int* faceVertexIndices, const int* normalIndices,
                   const int* tangentIndices, int numBricks, const int* brickFaceCounts, const int* brickFaces,
                   int numTetNodes, const double* tetNodes, int numTets, const int* tets);
    // Releases every array and empties the message buffer; the log stays open.
    void clear();

    // Index of the first tetrahedron containing the point (faces included), else of the nearest
    // one when the point lies within insideTolerance_ of it (a point on a face or edge that
    // rounding put just outside), else -1 - index of the nearest one (lower index on ties); 0
    // when there is no tetrahedron.
    int locatePoint(double x, double y, double z) const;
    const char* message() const { return message_.text(); }

    int numOutFlags = 0;           // face vertices of the last successful call
    int numFlagsPerVertex = 0;     // 2 after a successful call
    int* outFlags = nullptr;       // 2 per face vertex: brick's tetrahedron, vertex's tetrahedron
    int* outFlagIndices = nullptr; // k at position k

private:
    struct Plane {
        double n[3]; // unit normal
        double d;    // offset: n . p + d is the signed distance
    };
    struct CageTetFace {
        Plane plane;    // positive inside the tetrahedron
        int corner[3];  // node indices c0, c1, c2
        Plane edges[3]; // edges (c0, c1), (c1, c2), (c2, c0); positive beyond the edge
    };
    struct CageTet {
        double box[6];       // min x, max x, min y, max y, min z, max z
        int node[4];         // node indices after the order fix
        CageTetFace face[4]; // face f opposite node f
    };

    int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int setupTetFace(CageTet& tet, int face, int i, int j, int k);
    int computeVoronoiPlane(const double n[3], const double* a, const double* b, Plane& plane);
    double nearestSquaredDistance(const CageTet& tet, const double p[3], const double faceValues[4]) const;
    const double* node(int index) const { return &nodes_[3 * static_cast<size_t>(index)]; }
    template <typename T>
    bool allocate(std::vector<T>& v, size_t n);

    ToolMessage message_;       // the last message and the log file
    std::vector<double> nodes_; // copied cage node positions, three doubles each
    std::vector<CageTet> tets_;
    // The tetrahedra's boxes again, packed: the containment scan reads these for every
    // tetrahedron and touches the large CageTet records only on a box hit.
    std::vector<std::array<double, 6>> boxes_;
    // Distance within which a point outside every tetrahedron still counts as inside its nearest:
    // 1e-9 of the cage's box diagonal. Chosen: far above the rounding of world transforms and of
    // the splinterizer's way back to world space (about 1e-15 of the size), far below any
    // distance that places a vertex in the wrong tetrahedron.
    double insideTolerance_ = 0;
};
