/*
 * Cuts a surface along the convex pieces of a cage and gathers what remains in flat result arrays.
 * A call clears the old results, checks the arguments, and moves surface and cage into a frame
 * centred on the surface's bounding box with diagonal 1. There it clips one copy of the surface
 * for each piece and appends what is left, pieces of one cell forming one brick. Points return to
 * world space in a last pass. UV and colour sets go to mesh_ and must be registered before the
 * call that uses them, because mesh_ is replaced once the cutting has run.
 */
#include "splinterizer.h"

#include "splinterCage.h"
#include "splinterSurface.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

template <typename T>
void freeArray(T*& p) {
    std::free(p);
    // Null lets clear() run twice in a row, and lets the next append start from realloc of a null
    // pointer, which allocates.
    p = nullptr;
}

// Appends n entries of src to arr (oldCount entries), adding `offset` to each when asked.
template <typename T>
void appendBlock(T*& arr, long long oldCount, const T* src, long long n, T offset = T()) {
    if (n <= 0) return;
    // oldCount is in units of T, not of points: for coordinates appendPiece passes three times the
    // point count.
    arr = static_cast<T*>(std::realloc(arr, sizeof(T) * static_cast<size_t>(oldCount + n)));
    for (long long i = 0; i < n; ++i) arr[oldCount + i] = static_cast<T>(src[i] + offset);
}

} // namespace

// Every pointer must be null from the start, since the first splinterize calls clear() and so
// frees them all before anything was allocated.
splinterizer::splinterizer() : mesh_(new applicationMesh) {
    vertexCount = normalCount = tangentCount = faceCount = uvSetCount = colorSetCount = brickCount = 0;
    points = normals = tangents = binormals = nullptr;
    faceGroups = faceVertexCounts = faceVertexIndices = normalIndices = tangentIndices = nullptr;
    brickFaceCounts = brickFaces = faceIDs = faceVertexFlags = nullptr;
    for (int s = 0; s < 16; ++s) {
        uvCounts[s] = colorCounts[s] = 0;
        uvScales[s] = 0;
        uvs[s] = colors[s] = nullptr;
        uvIndices[s] = colorIndices[s] = nullptr;
        for (int c = 0; c < 4; ++c) newFaceColors[c][s] = 0;
    }
}

splinterizer::~splinterizer() {
    clear();
    delete mesh_;
}

void splinterizer::clear() {
    freeArray(points);
    freeArray(normals);
    freeArray(tangents);
    freeArray(binormals);
    freeArray(faceGroups);
    freeArray(faceVertexCounts);
    freeArray(faceVertexIndices);
    freeArray(normalIndices);
    freeArray(tangentIndices);
    freeArray(brickFaceCounts);
    freeArray(brickFaces);
    freeArray(faceIDs);
    freeArray(faceVertexFlags);
    for (int s = 0; s < 16; ++s) {
        freeArray(uvs[s]);
        freeArray(uvIndices[s]);
        freeArray(colors[s]);
        freeArray(colorIndices[s]);
        uvCounts[s] = colorCounts[s] = 0;
        uvScales[s] = 0;
        for (int c = 0; c < 4; ++c) newFaceColors[c][s] = 0;
    }
    vertexCount = normalCount = tangentCount = faceCount = uvSetCount = colorSetCount = brickCount = 0;
}

int splinterizer::registerUVSet(int uvCount, const double* uvs_, int indexCount, const int* uvIndices_,
                                double uvScale) {
    return mesh_->registerUVSet(uvCount, uvs_, indexCount, uvIndices_, uvScale);
}

int splinterizer::registerColorSet(int colorCount, const double* colors_, int indexCount, const int* colorIndices_,
                                   double r, double g, double b, double a) {
    return mesh_->registerColorSet(colorCount, colors_, indexCount, colorIndices_, r, g, b, a);
}

int splinterizer::getUVCount(int set) const { return set >= 0 && set < uvSetCount ? uvCounts[set] : -1; }
const double* splinterizer::getUVs(int set) const { return set >= 0 && set < uvSetCount ? uvs[set] : nullptr; }
const int* splinterizer::getUVIndices(int set) const { return set >= 0 && set < uvSetCount ? uvIndices[set] : nullptr; }
int splinterizer::getColorCount(int set) const { return set >= 0 && set < colorSetCount ? colorCounts[set] : -1; }
const double* splinterizer::getColors(int set) const { return set >= 0 && set < colorSetCount ? colors[set] : nullptr; }
const int* splinterizer::getColorIndices(int set) const {
    return set >= 0 && set < colorSetCount ? colorIndices[set] : nullptr;
}
const char* splinterizer::getVersion() { return "splinterizer version 1.3"; }

// Counts and pointers are tested first because the loops below read through them. The face sizes
// are then summed, as that sum is the length of every per-corner index array.
bool splinterizer::argumentsFit(int vc, const double* pts, int nc, const double* nrm, int tc, const double* tan,
                                const double* bin, int fc, const int* fvCounts, const int* fvIndices, const int* nIdx,
                                const int* tIdx, int cvc, const double* cpts, int cpc, const int* cpSizes,
                                const int* cpIndices) const {
    if (vc < 0 || nc < 0 || tc < 0 || fc < 0 || cvc < 0 || cpc < 0) return false;
    if ((vc > 0 && !pts) || (nc > 0 && !nrm) || (tc > 0 && (!tan || !bin)) || (fc > 0 && !fvCounts) ||
        (cvc > 0 && !cpts) || (cpc > 0 && !cpSizes))
        return false;
    long long total = 0;
    for (int f = 0; f < fc; ++f) {
        if (fvCounts[f] < 1) return false;
        total += fvCounts[f];
    }
    // The sum is 64 bits wide so that it cannot wrap: two faces of 2,000,000,000 corners give
    // 4,000,000,000 and are refused here.
    if (total > 0x7fffffff || (total > 0 && !fvIndices)) return false;
    for (long long k = 0; k < total; ++k) {
        if (fvIndices[k] < 0 || fvIndices[k] >= vc) return false;
        // Normal and tangent indices are optional; a null index array or a count of zero skips the
        // test.
        if (nIdx && nc > 0 && (nIdx[k] < 0 || nIdx[k] >= nc)) return false;
        if (tIdx && tc > 0 && (tIdx[k] < 0 || tIdx[k] >= tc)) return false;
    }
    long long cageTotal = 0;
    for (int p = 0; p < cpc; ++p) {
        if (cpSizes[p] < 1) return false;
        cageTotal += cpSizes[p];
    }
    if (cageTotal > 0x7fffffff || (cageTotal > 0 && !cpIndices)) return false;
    for (long long k = 0; k < cageTotal; ++k)
        if (cpIndices[k] < 0 || cpIndices[k] >= cvc) return false;
    const applicationMesh& m = *mesh_;
    for (int s = 0; s < m.uvSetCount; ++s) {
        // A registered set needs one index per face corner, which can only be compared once the
        // faces are known: two triangles and a quad ask for exactly 10.
        if (m.uvIndexCounts[s] != total) return false;
        for (long long k = 0; k < total; ++k)
            if (m.uvIndices[s][k] < 0 || m.uvIndices[s][k] >= m.uvCounts[s]) return false;
    }
    for (int s = 0; s < m.colorSetCount; ++s) {
        if (m.colorIndexCounts[s] != total) return false;
        for (long long k = 0; k < total; ++k)
            if (m.colorIndices[s][k] < 0 || m.colorIndices[s][k] >= m.colorCounts[s]) return false;
    }
    return true;
}

// The result counts serve both as write positions and as index offsets, so they keep their old
// values until every block has been appended and are raised only at the end.
void splinterizer::appendPiece(const applicationMesh& piece, int cell, int& lastCell) {
    const int V = vertexCount, N = normalCount, T = tangentCount, F = faceCount;
    long long fvOld = 0;
    // The number of corners held so far is not stored, so it is summed anew for each piece.
    for (int f = 0; f < F; ++f) fvOld += faceVertexCounts[f];
    long long fvNew = 0;
    for (int f = 0; f < piece.faceCount; ++f) fvNew += piece.faceVertexCounts[f];

    appendBlock(points, 3LL * V, piece.points, 3LL * piece.vertexCount);
    appendBlock(normals, 3LL * N, piece.normals, 3LL * piece.normalCount);
    appendBlock(tangents, 3LL * T, piece.tangents, 3LL * piece.tangentCount);
    appendBlock(binormals, 3LL * T, piece.binormals, 3LL * piece.tangentCount);
    appendBlock(faceGroups, F, piece.faceGroups, piece.faceCount);
    appendBlock(faceVertexCounts, F, piece.faceVertexCounts, piece.faceCount);
    appendBlock(faceIDs, F, piece.faceIDs, piece.faceCount);
    for (int k = 0; k < piece.uvSetCount; ++k) {
        // Taken while the set is still empty, so the first piece that brings UVs settles the
        // scale.
        if (uvCounts[k] == 0) uvScales[k] = piece.uvScales[k];
        appendBlock(uvs[k], 2LL * uvCounts[k], piece.uvs[k], 2LL * piece.uvCounts[k]);
        appendBlock(uvIndices[k], fvOld, piece.uvIndices[k], fvNew, uvCounts[k]);
    }
    for (int k = 0; k < piece.colorSetCount; ++k) {
        if (colorCounts[k] == 0)
            for (int c = 0; c < 4; ++c) newFaceColors[c][k] = piece.newFaceColors[c][k];
        appendBlock(colors[k], 4LL * colorCounts[k], piece.colors[k], 4LL * piece.colorCounts[k]);
        appendBlock(colorIndices[k], fvOld, piece.colorIndices[k], fvNew, colorCounts[k]);
    }
    // Piece indices count from 0 and are shifted by the entries already held: with 8 points in the
    // results, index 2 of the piece becomes 10. The flags below are markers, not indices, and get
    // no offset.
    appendBlock(faceVertexIndices, fvOld, piece.faceVertexIndices, fvNew, V);
    appendBlock(normalIndices, fvOld, piece.normalIndices, fvNew, N);
    appendBlock(tangentIndices, fvOld, piece.tangentIndices, fvNew, T);
    appendBlock(faceVertexFlags, fvOld, piece.faceVertexFlags, fvNew);

    // A brick opens when the cell changes, so pieces of one cell must arrive one after another:
    // cells 0, 0, 2 give two bricks. A cell whose pieces all came out empty never gets here and
    // has no brick.
    if (brickCount == 0 || cell != lastCell) {
        const int zero = 0;
        appendBlock(brickFaceCounts, brickCount, &zero, 1);
        ++brickCount;
    }
    brickFaceCounts[brickCount - 1] += piece.faceCount;
    lastCell = cell;

    vertexCount += piece.vertexCount;
    normalCount += piece.normalCount;
    tangentCount += piece.tangentCount;
    faceCount += piece.faceCount;
    for (int k = 0; k < piece.uvSetCount; ++k) uvCounts[k] += piece.uvCounts[k];
    for (int k = 0; k < piece.colorSetCount; ++k) colorCounts[k] += piece.colorCounts[k];
    uvSetCount = piece.uvSetCount;
    colorSetCount = piece.colorSetCount;
    // The size is kept at one entry or more because realloc to zero bytes may free the block.
    brickFaces =
        static_cast<int*>(std::realloc(brickFaces, sizeof(int) * static_cast<size_t>(faceCount > 0 ? faceCount : 1)));
    for (int f = 0; f < faceCount; ++f) brickFaces[f] = f;
}

int splinterizer::splinterize(int vc, const double* pts, int nc, const double* nrm, int tc, const double* tan,
                              const double* bin, int fc, const int* groups, const int* fvCounts, const int* fvIndices,
                              const int* nIdx, const int* tIdx, int cvc, const double* cpts, int cpc,
                              const int* cpSizes, const int* cpIndices) {
    clear();
    // An empty surface is a success with empty results, and the registered sets stay for a later
    // call.
    if (vc == 0) return 0;
    // Checked before anything is placed: counts, sizes and indices that do not fit their arrays
    // fail the call like a zero diagonal, and the registered sets stay.
    if (!argumentsFit(vc, pts, nc, nrm, tc, tan, bin, fc, fvCounts, fvIndices, nIdx, tIdx, cvc, cpts, cpc, cpSizes,
                      cpIndices))
        return -1;
    double lo[3], hi[3], c[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = pts[a];
    for (int i = 0; i < vc; ++i)
        for (int a = 0; a < 3; ++a) {
            const double x = pts[3 * static_cast<size_t>(i) + static_cast<size_t>(a)];
            // A coordinate that is not finite gives a diagonal that is not finite: refused like 0.
            if (!std::isfinite(x)) return -1;
            if (x < lo[a]) lo[a] = x;
            if (x > hi[a]) hi[a] = x;
        }
    double diag2 = 0;
    for (int a = 0; a < 3; ++a) {
        c[a] = (lo[a] + hi[a]) / 2;
        diag2 += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    }
    const double L = std::sqrt(diag2);
    // Coinciding points give 0, which has no inverse. Finite coordinates can still overflow when
    // squared, for example 1e200, hence the second test.
    if (L == 0 || !std::isfinite(L)) return -1;
    const double s = 1 / L;

    std::vector<double> surfacePoints(3 * static_cast<size_t>(vc));
    // For a box from (0,0,0) to (3,4,0), L is 5, c is (1.5,2,0) and s is 0.2, so the corner
    // (3,4,0) becomes (0.3,0.4,0).
    for (size_t i = 0; i < surfacePoints.size(); ++i) surfacePoints[i] = (pts[i] - c[i % 3]) * s;
    std::vector<double> cagePoints(3 * static_cast<size_t>(cvc));
    // The cage takes the surface's centre and scale, not its own, or the two would no longer line
    // up.
    for (size_t i = 0; i < cagePoints.size(); ++i) cagePoints[i] = (cpts[i] - c[i % 3]) * s;

    applicationMesh& m = *mesh_;
    // Dividing by s multiplies by the diagonal: a scale of 2 with a diagonal of 5 becomes 10.
    for (int k = 0; k < m.uvSetCount; ++k) m.uvScales[k] /= s;
    m.setMesh(vc, surfacePoints.data(), nc, nrm, tc, tan, bin, fc, groups, fvCounts, fvIndices, nIdx, tIdx);
    surfacePoints = {};

    bool failed = false;
    {
        splinterSurface surface;
        splinterCage cage;
        if (surface.buildFromApplicationMesh(m) != 0) failed = true;
        if (!failed && cage.buildCells(cvc, cagePoints.data(), cpc, cpSizes, cpIndices) != 0) failed = true;
        cagePoints = {};
        const double* plane = cage.piecePlanes;
        int lastCell = -1;
        for (int piece = 0; piece < cage.pieceCount && !failed; ++piece) {
            const int planeCount = cage.piecePlaneCounts[piece];
            // Clipping changes the surface it works on, so each piece starts from a fresh copy.
            splinterSurface copy;
            if (copy.copy(surface) != 0) {
                failed = true;
                break;
            }
            bool empty = false;
            for (int p = 0; p < planeCount && !empty; ++p) {
                const double* q = plane + 4 * p;
                // Flipping all four signs names the same plane with its sides exchanged.
                const int r = copy.clipByPlane(-q[0], -q[1], -q[2], -q[3]);
                if (r == splinterSurface::kInternalFailure) failed = true;
                // An empty result and a failure both end the loop; failed is looked at first
                // below, so a failure is not taken for an empty piece.
                empty = r == -1 || failed;
            }
            // This must come before the continue, or the next piece would read the wrong planes:
            // after a piece of 6 planes the next one starts 24 doubles further on.
            plane += 4 * planeCount;
            if (failed) break;
            if (empty || planeCount < 3) continue;
            std::unique_ptr<applicationMesh> converted(copy.toApplicationMesh());
            if (!converted) {
                failed = true;
                break;
            }
            appendPiece(*converted, cage.pieceCells[piece], lastCell);
        }
    }
    // Sets registered for this call are used up, also by a call that failed past its checks.
    delete mesh_;
    mesh_ = new applicationMesh;
    if (failed) {
        // Drops the pieces appended before the failure, so the caller never sees a partial result.
        clear();
        return -1;
    }
    // Undoes the normalisation: (0.3,0.4,0) / 0.2 + (1.5,2,0) is (3,4,0) again. Normals and
    // tangents need no such step, as a shift and an even scale leave directions unchanged.
    for (int i = 0; i < vertexCount; ++i)
        for (int a = 0; a < 3; ++a) points[3 * i + a] = points[3 * i + a] / s + c[a];
    return 0;
}
