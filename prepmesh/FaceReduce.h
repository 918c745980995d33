// Face reduction of splinter bricks: welds coincident vertices, groups faces by the tetrahedron
// of their brick, drops inside walls hidden by the wall opposite, merges the triangles of one
// face ID back into one outline and re-triangulates it, and hands flat result arrays over.
//
// Ownership: the object owns every result array; they stay valid until destruction. One
// reduce() per object (a second call would keep the first call's output faces).
// Threads: one thread at a time. Input is trusted as the brick assigner validated it (face
// sizes >= 3, indices in range); tetrahedron numbers outside the cage fall into group 0.
#pragma once

#include "UnbreakableBox.h"
#include "WeldMap.h"

#include <cstddef>
#include <vector>

class FaceReduce {
public:
    FaceReduce() = default;
    FaceReduce(const FaceReduce&) = delete;
    FaceReduce& operator=(const FaceReduce&) = delete;

    // False when the box was stored, true when there was no room for it.
    bool registerUnbreakableBox(double x0, double y0, double z0, double x1, double y1, double z1);

    // flags: two words per input face vertex (brick's tetrahedron, vertex's tetrahedron);
    // faceGroups one per face; faceIDs (one per face) and faceVertFlags (one per face vertex)
    // may be null. numTetNodes is accepted for symmetry with the driver and not used.
    void reduce(int numVertices, const double* vertices, int numFaces, const int* faceVertexCounts,
                const int* faceVertexIndices, const int* flags, int numTetNodes, const double* tetNodes, int numTets,
                const int* tets, const int* faceGroups, const int* faceIDs, const int* faceVertFlags);

    // dest[i] = src[source face of output face i], at most destBytes / 4 values.
    void copyFaceValues(int* dest, const int* src, size_t destBytes) const;
    // dest[p] = src[input face-vertex index of output face vertex p], at most destBytes / 4 values.
    void copyFaceVertexValues(int* dest, const int* src, size_t destBytes) const;

    int numOutVertices = 0;
    double* outVertices = nullptr; // welded positions, x y z, in welded-index order
    int numOutFaces = 0;
    int* outFaceVertexCounts = nullptr;
    int numOutFaceVertices = 0;
    int* outVertexIndices = nullptr; // welded index per output face vertex
    int numOutFlags = 0;             // = numOutFaceVertices
    int* outFlags = nullptr;         // the two input flag words per output face vertex, unchanged
    int numOutTetFaces = 0;
    int* outTetFaces = nullptr; // (face << 29) | tetrahedron of box-joined faces

    struct ReduceCorner {
        int vertex;       // input vertex index
        int flag0, flag1; // the face vertex's two flag words as received
        int faceVertex;   // position in the input face-vertex lists
        int vertexFlag;   // faceVertFlags entry, 0 when none were given
    };
    static_assert(sizeof(ReduceCorner) == 20, "five 32-bit ints");

private:
    struct ReduceFace {
        bool covered = false;
        bool interior = false;
        bool degenerate = false;
        std::vector<ReduceCorner> corners;
        int source = 0; // input face whose group and attributes the face carries
    };
    struct PlaneTriangle {
        double p[3][3]; // welded positions of corners 0, 1, 2
        int welded[3];
        int face; // index into faces_
    };
    struct FacePlane {
        double n[3]; // unit normal
        double d;    // offset: n . p + d = 0 on the plane
        std::vector<PlaneTriangle> triangles;
    };
    struct OutFace {
        std::vector<ReduceCorner> corners;
        int source;
    };

    int weldedOf(const ReduceCorner& c) const { return weld_.weldedIndex(c.vertex); }
    void buildPlanes(const std::vector<int>& group, std::vector<FacePlane>& planes);
    void markCovered(std::vector<FacePlane>& planes);
    void outputIdSet(const std::vector<int>& set);
    void mergeLoop(const int* loop, int m, const std::vector<const ReduceCorner*>& cornerOf, int source);
    void publish();

    std::vector<UnbreakableBox> boxes_;
    std::vector<double> vertexCopy_;
    WeldMap weld_;
    std::vector<ReduceFace> faces_;
    std::vector<OutFace> outFaces_;
    std::vector<double> outVerticesStore_;
    std::vector<int> outCountsStore_;
    std::vector<int> outIndicesStore_;
    std::vector<int> outFlagsStore_;
    std::vector<int> outTetFacesStore_;
};
