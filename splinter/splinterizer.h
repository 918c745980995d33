// The splinterizer: cuts a closed render surface into bricks along the closed cells of a polygon
// cage. Each convex piece of a cell clips its own copy of the surface by the piece's planes; the
// cut openings are closed again, and the pieces of one cell form one brick. Work happens in a
// normalised frame (bounding box centred, diagonal 1) so every tolerance is a fixed constant.
//
// Ownership: the object owns every result array (malloc blocks) until the next splinterize,
// clear() or destruction; callers read the public fields in place and never free them. The
// arguments are read during the call only. Registered sets are used by the next splinterize
// that gets past its checks and are released by it.
// Threads: one caller at a time; lives on the caller's stack. Diagnostics go to the standard output.
#pragma once

#include "applicationMesh.h"

class splinterizer {
    applicationMesh* mesh_; // registered sets between calls; the surface during a call

public:
    int vertexCount;
    double* points; // 3 per point, world space
    int normalCount;
    double* normals;
    int tangentCount;
    double* tangents;
    double* binormals;
    int faceCount;
    int* faceGroups;       // -1 on closing faces
    int* faceVertexCounts; // always 3
    int* faceVertexIndices;
    int* normalIndices;
    int* tangentIndices;
    int uvSetCount;
    int uvCounts[16];
    double uvScales[16]; // registered scale x diagonal length (the normalised frame's scale)
    double* uvs[16];
    int* uvIndices[16];
    int colorSetCount;
    int colorCounts[16];
    double* colors[16];
    int* colorIndices[16];
    double newFaceColors[4][16];
    int brickCount;
    int* brickFaceCounts;
    int* brickFaces;      // 0 .. faceCount-1: the faces of brick k follow those of bricks 0..k-1
    int* faceIDs;         // input face index; -1 on closing faces
    int* faceVertexFlags; // 0 input corner, -1 made on a cut edge, -2 closing face

    splinterizer();
    ~splinterizer();
    splinterizer(const splinterizer&) = delete;
    splinterizer& operator=(const splinterizer&) = delete;

    // Releases every result array and zeroes the results; registered sets stay.
    void clear();
    // 0, or -1 storing nothing (16 sets already, or a bad count or array).
    int registerUVSet(int uvCount, const double* uvs, int indexCount, const int* uvIndices, double uvScale);
    int registerColorSet(int colorCount, const double* colors, int indexCount, const int* colorIndices, double r,
                         double g, double b, double a);
    // 0 with the results filled (possibly empty); -1 with empty results for a surface whose
    // bounding-box diagonal is 0 or not finite, for counts, sizes or indices that do not fit their
    // arrays (registered sets then stay), or after an internal inconsistency of a step.
    int splinterize(int vertexCount, const double* points, int normalCount, const double* normals, int tangentCount,
                    const double* tangents, const double* binormals, int faceCount, const int* faceGroups,
                    const int* faceVertexCounts, const int* faceVertexIndices, const int* normalIndices,
                    const int* tangentIndices, int cageVertexCount, const double* cagePoints, int cagePolygonCount,
                    const int* cagePolygonSizes, const int* cagePolygonVertexIndices);

    // One set's results; -1 and null outside 0 .. set count - 1.
    int getUVCount(int set) const;
    const double* getUVs(int set) const;
    const int* getUVIndices(int set) const;
    int getColorCount(int set) const;
    const double* getColors(int set) const;
    const int* getColorIndices(int set) const;
    static const char* getVersion();

private:
    void appendPiece(const applicationMesh& piece, int cell, int& lastCell);
    bool argumentsFit(int vertexCount, const double* points, int normalCount, const double* normals, int tangentCount,
                      const double* tangents, const double* binormals, int faceCount, const int* faceVertexCounts,
                      const int* faceVertexIndices, const int* normalIndices, const int* tangentIndices,
                      int cageVertexCount, const double* cagePoints, int cagePolygonCount, const int* cagePolygonSizes,
                      const int* cagePolygonVertexIndices) const;
};
