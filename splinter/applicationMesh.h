// The splinterizer's flat copy of a polygon mesh: points, normals, tangents, faces, per-face-vertex
// index lists and flags, and the UV and colour sets registered for it. The entry fills one from
// its arguments, the polygon surface is built from it, and every clipped piece converts back into
// one before its arrays join the results.
//
// Ownership: the mesh owns a separate heap block (malloc) per array; nothing is shared with the
// caller's arrays. Not copyable.
// Threads: one thread at a time.
#pragma once

constexpr int kMaxAttributeSets = 16; // UV sets and colour sets each

struct applicationMesh {
    int faceCapacity = 0;       // allocated entries of the per-face arrays
    int faceVertexCapacity = 0; // allocated entries of the per-face-vertex arrays
    int vertexCount = 0;
    double* points = nullptr; // 3 per point
    int normalCount = 0;
    double* normals = nullptr; // 3 per normal
    int tangentCount = 0;
    double* tangents = nullptr;  // 3 per tangent/binormal pair
    double* binormals = nullptr; // 3 per pair, same indices as tangents
    int faceCount = 0;
    int* faceGroups = nullptr; // per face; -1 on closing faces
    int* faceIDs = nullptr;    // per face: 0-based input face it comes from; -1 on closing faces
    int* faceVertexCounts = nullptr;
    int* faceVertexIndices = nullptr;        // per face vertex, into points
    int* normalIndices = nullptr;            // per face vertex into normals, or null
    int* tangentIndices = nullptr;           // per face vertex into tangents, or null
    int* faceVertexFlags = nullptr;          // per face vertex: 0 input corner, -1 made on a cut edge, -2 closing face
    int uvSetCount = 0;                      // 0 .. 16
    int uvCounts[kMaxAttributeSets] = {};    // UV pairs per set
    double uvScales[kMaxAttributeSets] = {}; // UV scale of new faces per set
    double* uvs[kMaxAttributeSets] = {};     // 2 per UV
    int* uvIndices[kMaxAttributeSets] = {};  // per face vertex
    int colorSetCount = 0;                   // 0 .. 16
    int colorCounts[kMaxAttributeSets] = {};
    double* colors[kMaxAttributeSets] = {};          // 4 per colour (r, g, b, a)
    int* colorIndices[kMaxAttributeSets] = {};       // per face vertex
    double newFaceColors[4][kMaxAttributeSets] = {}; // per set: red, green, blue, alpha rows
    // Entries of each set's index list. Registration cannot know the face vertices of the mesh
    // that comes later, so the surface build compares these with the real total.
    int uvIndexCounts[kMaxAttributeSets] = {};
    int colorIndexCounts[kMaxAttributeSets] = {};

    applicationMesh() = default;
    ~applicationMesh();
    applicationMesh(const applicationMesh&) = delete;
    applicationMesh& operator=(const applicationMesh&) = delete;

    // Replaces the geometry (registered sets stay) with copies of the arguments. Null faceGroups
    // give group 0; faceIDs become 0 .. faceCount-1 and every flag 0. Returns 0, or -1 for a
    // negative count or a missing array that a count requires (the mesh is then left empty).
    int setMesh(int vertexCount, const double* points, int normalCount, const double* normals, int tangentCount,
                const double* tangents, const double* binormals, int faceCount, const int* faceGroups,
                const int* faceVertexCounts, const int* faceVertexIndices, const int* normalIndices,
                const int* tangentIndices);
    // Appends copies of one set. Returns 0, or -1 storing nothing when 16 sets are already there or
    // a count is negative / an array missing.
    int registerUVSet(int uvCount, const double* uvs, int indexCount, const int* uvIndices, double uvScale);
    int registerColorSet(int colorCount, const double* colors, int indexCount, const int* colorIndices, double r,
                         double g, double b, double a);
    // Frees points, normals, tangents, faces and face-vertex arrays; the sets stay.
    void releaseGeometry();
    // The geometry, then every registered set.
    void releaseAll();
    // Sum of faceVertexCounts.
    int totalFaceVertices() const;
};
