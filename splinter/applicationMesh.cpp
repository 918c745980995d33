/*
 * Fills and frees a flat mesh whose arrays are separate heap copies of the caller's data. Geometry
 * and attribute sets have separate lifetimes: setMesh replaces the geometry and leaves the
 * registered sets, while releaseAll, which the destructor also runs, drops both. Inputs are
 * checked before anything is stored, so a refused call leaves no half-filled mesh or set. Freed
 * pointers become null and their counts zero, which lets the release methods run repeatedly.
 */
#include "applicationMesh.h"

#include <cstdlib>
#include <cstring>

namespace {

template <typename T>
T* copyBlock(const T* src, long long count) {
    // An absent optional array and an empty one both end up as null. The count is long long so
    // that products such as 3LL * vertexCount do not overflow int.
    if (!src || count <= 0) return nullptr;
    T* dst = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(count)));
    std::memcpy(dst, src, sizeof(T) * static_cast<size_t>(count));
    return dst;
}

template <typename T>
void release(T*& p) {
    std::free(p);
    p = nullptr;
}

} // namespace

applicationMesh::~applicationMesh() { releaseAll(); }

// The cast back to int fits for geometry stored by setMesh, which refuses larger totals.
int applicationMesh::totalFaceVertices() const {
    long long total = 0;
    for (int i = 0; i < faceCount; ++i) total += faceVertexCounts[i];
    return static_cast<int>(total);
}

void applicationMesh::releaseGeometry() {
    release(points);
    release(normals);
    release(tangents);
    release(binormals);
    release(faceGroups);
    release(faceIDs);
    release(faceVertexCounts);
    release(faceVertexIndices);
    release(normalIndices);
    release(tangentIndices);
    release(faceVertexFlags);
    vertexCount = normalCount = tangentCount = faceCount = 0;
    faceCapacity = faceVertexCapacity = 0;
}

void applicationMesh::releaseAll() {
    releaseGeometry();
    // Walks all the slots, not just the registered ones; unused slots hold null, which free
    // ignores.
    for (int s = 0; s < kMaxAttributeSets; ++s) {
        release(uvs[s]);
        release(uvIndices[s]);
        release(colors[s]);
        release(colorIndices[s]);
        uvCounts[s] = colorCounts[s] = 0;
        uvIndexCounts[s] = colorIndexCounts[s] = 0;
        uvScales[s] = 0;
        for (int c = 0; c < 4; ++c) newFaceColors[c][s] = 0;
    }
    uvSetCount = colorSetCount = 0;
}

int applicationMesh::setMesh(int vertexCount_, const double* points_, int normalCount_, const double* normals_,
                             int tangentCount_, const double* tangents_, const double* binormals_, int faceCount_,
                             const int* faceGroups_, const int* faceVertexCounts_, const int* faceVertexIndices_,
                             const int* normalIndices_, const int* tangentIndices_) {
    // Runs before the checks, so each -1 below leaves the geometry empty. The arguments must
    // therefore not point into this mesh's own arrays.
    releaseGeometry();
    if (vertexCount_ < 0 || normalCount_ < 0 || tangentCount_ < 0 || faceCount_ < 0) return -1;
    if ((vertexCount_ > 0 && !points_) || (normalCount_ > 0 && !normals_) ||
        (tangentCount_ > 0 && (!tangents_ || !binormals_)) || (faceCount_ > 0 && !faceVertexCounts_))
        return -1;
    // Summed in 64 bits so the limit test below sees the true total. Faces of 4, 4 and 3 corners
    // need 11 entries in each per-face-vertex list.
    long long total = 0;
    for (int i = 0; i < faceCount_; ++i) {
        if (faceVertexCounts_[i] < 0) return -1;
        total += faceVertexCounts_[i];
    }
    if (total > 0x7fffffff || (total > 0 && !faceVertexIndices_)) return -1;

    vertexCount = vertexCount_;
    points = copyBlock(points_, 3LL * vertexCount_);
    normalCount = normalCount_;
    normals = copyBlock(normals_, 3LL * normalCount_);
    tangentCount = tangentCount_;
    tangents = copyBlock(tangents_, 3LL * tangentCount_);
    binormals = copyBlock(binormals_, 3LL * tangentCount_);
    faceCount = faceCount_;
    faceCapacity = faceCount_;
    faceVertexCapacity = static_cast<int>(total);
    faceVertexCounts = copyBlock(faceVertexCounts_, faceCount_);
    // Zeroed first, so group 0 stands when no groups are given. At least one entry is allocated,
    // so a mesh without faces still asks for a block.
    faceGroups = static_cast<int*>(std::calloc(static_cast<size_t>(faceCount_ > 0 ? faceCount_ : 1), sizeof(int)));
    if (faceGroups_) std::memcpy(faceGroups, faceGroups_, sizeof(int) * static_cast<size_t>(faceCount_));
    faceIDs = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(faceCount_ > 0 ? faceCount_ : 1)));
    for (int i = 0; i < faceCount_; ++i) faceIDs[i] = i;
    faceVertexIndices = copyBlock(faceVertexIndices_, total);
    faceVertexFlags = static_cast<int*>(std::calloc(static_cast<size_t>(total > 0 ? total : 1), sizeof(int)));
    // Null index lists stay null even when normals or tangents were given.
    normalIndices = copyBlock(normalIndices_, total);
    tangentIndices = copyBlock(tangentIndices_, total);
    return 0;
}

// The set's number is its place in the order of registration. The count rises last, after the slot
// is filled.
int applicationMesh::registerUVSet(int uvCount, const double* uvs_, int indexCount, const int* uvIndices_,
                                   double uvScale) {
    if (uvSetCount >= kMaxAttributeSets) return -1;
    if (uvCount < 0 || indexCount < 0 || (uvCount > 0 && !uvs_) || (indexCount > 0 && !uvIndices_)) return -1;
    const int s = uvSetCount;
    uvCounts[s] = uvCount;
    uvs[s] = copyBlock(uvs_, 2LL * uvCount);
    uvIndexCounts[s] = indexCount;
    uvIndices[s] = copyBlock(uvIndices_, indexCount);
    uvScales[s] = uvScale;
    ++uvSetCount;
    return 0;
}

int applicationMesh::registerColorSet(int colorCount, const double* colors_, int indexCount, const int* colorIndices_,
                                      double r, double g, double b, double a) {
    if (colorSetCount >= kMaxAttributeSets) return -1;
    if (colorCount < 0 || indexCount < 0 || (colorCount > 0 && !colors_) || (indexCount > 0 && !colorIndices_))
        return -1;
    // The slot at colorSetCount holds no blocks, since sets are freed together by releaseAll,
    // which also resets the count.
    const int s = colorSetCount;
    colorCounts[s] = colorCount;
    colors[s] = copyBlock(colors_, 4LL * colorCount);
    colorIndexCounts[s] = indexCount;
    colorIndices[s] = copyBlock(colorIndices_, indexCount);
    // The channel comes first and the set second: the red of set 2 is at newFaceColors[0][2].
    newFaceColors[0][s] = r;
    newFaceColors[1][s] = g;
    newFaceColors[2][s] = b;
    newFaceColors[3][s] = a;
    ++colorSetCount;
    return 0;
}
