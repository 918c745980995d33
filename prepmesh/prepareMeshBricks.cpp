// The driver's splinter-mode run: brick assignment, face reduction, T-junction repair.
#include "FaceReduce.h"
#include "TJunctionFixer.h"
#include "clipAlloc.h"
#include "prepareMesh.h"
#include "tetBrickClip.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {
// Replaces field with a fresh block of count entries plus spare; 0 or the failed size in bytes.
template <class T>
size_t replaceBlock(T*& field, size_t count, size_t spareBytes = 0) {
    // The new block is obtained before the old one is freed, so on failure field still points at
    // its old block and clear() can release it as usual. A request for zero bytes is raised to
    // one, which keeps an empty array from looking like a failed allocation.
    const size_t bytes = sizeof(T) * count + spareBytes;
    T* p = static_cast<T*>(clipMalloc(bytes ? bytes : 1));
    if (!p) return bytes;
    clipFree(field);
    field = p;
    return 0;
}

// Spare room of the value arrays for the T-junction pass: a tenth of the entries, in bytes,
// double products taken from the left and truncated as the pass's growth rule expects.
size_t spareBytes(int entries, int width) { return (size_t)(int)(entries * 0.1 * width * 8); }
} // namespace

// Walks the flat index lists in face order and stops at the first bad index. Missing face arrays
// or a negative face size give 0 here, which leaves the error to the assigner that runs next.
int prepareMesh::checkBrickIndices(int numNormals, int numTangents, int numFaces, const int* faceVertexCounts,
                                   const int* normalIndices, const int* tangentIndices) {
    // The brick assigner ignores normal and tangent indices, but the T-junction pass reads the
    // values they address: they are checked here, before anything is assigned.
    if (numFaces <= 0 || !faceVertexCounts) return 0;
    // Position in the flat lists. It runs on across faces, so with face sizes 4 and 3 the second
    // face reads entries 4 to 6.
    int w = 0;
    for (int f = 0; f < numFaces; ++f) {
        const int n = faceVertexCounts[f];
        if (n < 0) return 0; // the assigner reports bad face sizes
        for (int i = 0; i < n; ++i, ++w) {
            // A missing normal list counts as index 0 throughout, as copyReduced() will fill it
            // in. That index still has to exist, so a mesh with corners but no normals is refused
            // here.
            const int ni = normalIndices ? normalIndices[w] : 0;
            if (ni < 0 || ni >= numNormals) return failRun("ERROR: face #%d refers to unknown normal (%d)", f, ni);
            // Tangents are optional: the indices matter only when there are both tangents and a
            // list. Otherwise copyReduced() writes zeros and the list is not read.
            if (numTangents > 0 && tangentIndices && (tangentIndices[w] < 0 || tangentIndices[w] >= numTangents))
                return failRun("ERROR: face #%d refers to unknown tangent (%d)", f, tangentIndices[w]);
        }
    }
    return 0;
}

// Runs in a fixed order: the assigner produces flags per face vertex, the reducer turns faces and
// flags into the output faces, copyReduced() moves the result into the driver's arrays, and
// fixTJunctions() then works on those arrays in place. Both tools must stay alive until their
// results have been copied, and are released on every return.
int prepareMesh::brickPath(int numVertices, const double* vertices, int numNormals, const double* normals,
                           int numTangents, const double* tangents, const double* binormals, int numFaces,
                           const int* faceGroups, const int* faceVertexCounts, const int* faceVertexIndices,
                           const int* normalIndices, const int* tangentIndices, int numBricks,
                           const int* brickFaceCounts, const int* brickFaces, int numTetNodes, const double* tetNodes,
                           int numTets, const int* tets) {
    std::unique_ptr<tetBrickClip> assigner(new (std::nothrow) tetBrickClip);
    if (!assigner) return failRun("ERROR: malloc(%lu) failed", (unsigned long)sizeof(tetBrickClip));
    if (message_.hasLog()) {
        // The message buffer serves as scratch space for the path: with a log at run.log the
        // assigner gets run_tbc.log. Any earlier message text is overwritten.
        insertFileSuffix(message_.buffer(), logPath_, "_tbc");
        assigner->setLogFile(message_.text());
    }
    if (progress(1) != 0) return failRun("*** user interrupt");
    // The failing check has already written the message through failRun(), so only the result is
    // passed on.
    if (checkBrickIndices(numNormals, numTangents, numFaces, faceVertexCounts, normalIndices, tangentIndices))
        return -1;
    if (assigner->clipToTets(numVertices, vertices, numNormals, normals, numTangents, tangents, binormals, numFaces,
                             faceGroups, faceVertexCounts, faceVertexIndices, normalIndices, tangentIndices, numBricks,
                             brickFaceCounts, brickFaces, numTetNodes, tetNodes, numTets, tets) != 0)
        return failRun("ERROR: tetBrickClip->clipToTets() failed");
    if (progress(90) != 0) return failRun("*** user interrupt");

    std::unique_ptr<FaceReduce> reducer(new (std::nothrow) FaceReduce);
    if (!reducer) return failRun("ERROR: malloc(%lu) failed", (unsigned long)sizeof(FaceReduce));
    // The boxes have to be known to the reducer before reduce() is called, since it takes none as
    // arguments.
    for (size_t b = 0; b < boxes_.size(); ++b) {
        const UnbreakableBox& x = boxes_[b];
        if (reducer->registerUnbreakableBox(x.x0, x.y0, x.z0, x.x1, x.y1, x.z1))
            return failRun("ERROR: FaceReduce.registerUnbreakableBox() failed");
    }
    int numFaceVertices = 0;
    for (int f = 0; f < numFaces; ++f) numFaceVertices += faceVertexCounts[f];
    // A missing group list reads as group 0 everywhere; the assigner has checked the rest.
    std::vector<int> zeroGroups;
    // groups may point into this vector, so it has to outlive both reduce() and copyReduced().
    if (!faceGroups) zeroGroups.assign((size_t)numFaces, 0);
    const int* groups = faceGroups ? faceGroups : zeroGroups.data();
    // Face-vertex flags are one per face vertex or not used at all: a shorter list would be read
    // past its end.
    const int* vertFlags = numFaceVertFlags == numFaceVertices ? faceVertFlags : nullptr;
    // Face IDs follow the same rule as the flags: a list whose length differs from the face count
    // is left out altogether, not cut or padded.
    reducer->reduce(numVertices, vertices, numFaces, faceVertexCounts, faceVertexIndices, assigner->outFlags,
                    numTetNodes, tetNodes, numTets, tets, groups, numFaceIDs == numFaces ? faceIDs : nullptr,
                    vertFlags);
    if (copyReduced(*reducer, numNormals, normals, numTangents, tangents, binormals, numFaces, groups, faceVertexCounts,
                    normalIndices, tangentIndices) != 0) {
        // copyReduced() reports through fail() and may already have set some UV or colour counts,
        // so the counts are cleared here to keep the rule that a failed run shows no output.
        zeroOutputCounts();
        numFlagsPerVertex = 0;
        return -1;
    }
    numFlagsPerVertex = assigner->numFlagsPerVertex;
    // This pass comes last because it needs the complete driver arrays and their spare room. If it
    // fails, the finished copy is given up too: the blocks stay allocated but their counts go back
    // to 0.
    if (fixTJunctions(*this) != 0) {
        zeroOutputCounts();
        numFlagsPerVertex = 0;
        return -1;
    }
    return 0;
}

// Normals, tangents, UVs and colours are copied whole; only the index lists follow the reduced
// faces. Values that no remaining face uses therefore stay in the output, and input indices keep
// their meaning without renumbering.
int prepareMesh::copyReduced(const FaceReduce& r, int numNormals, const double* normals, int numTangents,
                             const double* tangents, const double* binormals, int numFaces, const int* faceGroups,
                             const int* faceVertexCounts, const int* normalIndices, const int* tangentIndices) {
    size_t failed = 0;
    // Remembers the first size that failed, for the message at the end. Later replaceBlock() calls
    // still run, but check() then stays false and nothing is copied into their blocks.
    auto check = [&](size_t bytes) {
        if (bytes && !failed) failed = bytes;
        return failed == 0;
    };
    // This is the input corner count, the length of the source lists; nfv is the output count, the
    // length of the new ones. The two may differ after reduction.
    int numFaceVertices = 0;
    for (int f = 0; f < numFaces; ++f) numFaceVertices += faceVertexCounts[f];
    const size_t nfv = (size_t)r.numOutFaceVertices;
    const size_t nf = (size_t)r.numOutFaces;

    if (check(replaceBlock(outVertices, 3 * (size_t)r.numOutVertices)))
        std::memcpy(outVertices, r.outVertices, sizeof(double) * 3 * (size_t)r.numOutVertices);
    if (check(replaceBlock(outNormals, 3 * (size_t)numNormals, spareBytes(numNormals, 3)))) {
        if (numNormals > 0) std::memcpy(outNormals, normals, sizeof(double) * 3 * (size_t)numNormals);
        // For 25 normals the spare is 25 * 0.1 * 3 * 8 = 60 bytes, which holds 2 whole entries of
        // 24 bytes, so the capacity is 27. Below 10 entries there is no room for even one more.
        capOutNormals = numNormals + (int)(spareBytes(numNormals, 3) / 24);
    }
    // One capacity describes both arrays, so it is set only when both blocks have been obtained.
    if (check(replaceBlock(outTangents, 3 * (size_t)numTangents, spareBytes(numTangents, 3))) &&
        check(replaceBlock(outBinormals, 3 * (size_t)numTangents, spareBytes(numTangents, 3)))) {
        if (numTangents > 0) {
            std::memcpy(outTangents, tangents, sizeof(double) * 3 * (size_t)numTangents);
            std::memcpy(outBinormals, binormals, sizeof(double) * 3 * (size_t)numTangents);
        }
        capOutTangents = numTangents + (int)(spareBytes(numTangents, 3) / 24);
    }
    if (check(replaceBlock(outFaceVertexCounts, nf)))
        std::memcpy(outFaceVertexCounts, r.outFaceVertexCounts, sizeof(int) * nf);
    if (check(replaceBlock(outFaceGroups, nf))) r.copyFaceValues(outFaceGroups, faceGroups, sizeof(int) * nf);
    if (check(replaceBlock(outVertexIndices, nfv)))
        std::memcpy(outVertexIndices, r.outVertexIndices, sizeof(int) * nfv);
    // Index lists that are missing or short read as index 0 past their end.
    std::vector<int> padded((size_t)numFaceVertices, 0);
    auto copyPadded = [&](int*& field, const int* src, int count) {
        // The buffer is shared by all lists and must be zeroed each time, or a short list would
        // end with the previous list's indices. With 8 input corners, a list of 5 gets three zeros
        // and a list of 10 loses its last two.
        std::fill(padded.begin(), padded.end(), 0);
        if (src && count > 0) std::copy(src, src + std::min(count, numFaceVertices), padded.begin());
        if (check(replaceBlock(field, nfv))) r.copyFaceVertexValues(field, padded.data(), sizeof(int) * nfv);
    };
    copyPadded(outNormalIndices, normalIndices, normalIndices ? numFaceVertices : 0);
    copyPadded(outTangentIndices, tangentIndices, tangentIndices && numTangents > 0 ? numFaceVertices : 0);
    if (check(replaceBlock(outFlags, 2 * nfv))) std::memcpy(outFlags, r.outFlags, sizeof(int) * 2 * nfv);
    // Each output corner has its own flag entry, so the index is the position itself: corner 3
    // uses words 6 and 7 of outFlags.
    if (check(replaceBlock(outFlagIndices, nfv)))
        for (size_t p = 0; p < nfv; ++p) outFlagIndices[p] = (int)p;

    for (int k = 0; k < numUVSets_ && !failed; ++k) {
        const UVSetRecord& s = uvSets_[k];
        // A set without pairs gets one (0, 0) so that index 0, given to face vertices past its
        // index list, is valid.
        const int n = s.numUVs > 0 ? s.numUVs : 1;
        if (check(replaceBlock(outUVs[k], 2 * (size_t)n, spareBytes(n, 2)))) {
            if (s.numUVs > 0)
                std::memcpy(outUVs[k], s.uvs, sizeof(double) * 2 * (size_t)n);
            else
                outUVs[k][0] = outUVs[k][1] = 0.0;
            numOutUVs[k] = n;
            capOutUVs[k] = n + (int)(spareBytes(n, 2) / 16);
        }
        // A wrong length is reported but does not end the run; copyPadded() pads or cuts the list.
        if (s.numIndices != numFaceVertices) {
            message_.say("ERROR: unexpected number of uv indices %d not %d", s.numIndices, numFaceVertices);
        }
        copyPadded(outUVIndices[k], s.indices, s.numIndices);
    }
    for (int k = 0; k < numColorSets_ && !failed; ++k) {
        const ColorSetRecord& s = colorSets_[k];
        const int n = s.numColors > 0 ? s.numColors : 1;
        if (check(replaceBlock(outColors[k], 4 * (size_t)n, spareBytes(n, 4)))) {
            if (s.numColors > 0) {
                std::memcpy(outColors[k], s.colors, sizeof(double) * 4 * (size_t)n);
            } else {
                const double opaqueBlack[4] = {0.0, 0.0, 0.0, 1.0};
                std::memcpy(outColors[k], opaqueBlack, sizeof opaqueBlack);
            }
            numOutColors[k] = n;
            // A colour takes four doubles, hence 32 bytes per entry where a UV pair takes 16.
            capOutColors[k] = n + (int)(spareBytes(n, 4) / 32);
        }
        if (s.numIndices != numFaceVertices) {
            message_.say("ERROR: unexpected number of color indices %d not %d", s.numIndices, numFaceVertices);
        }
        copyPadded(outColorIndices[k], s.indices, s.numIndices);
    }
    if (failed) return fail("ERROR: malloc(%lu) failed", (unsigned long)failed);

    const size_t tf = (size_t)r.numOutTetFaces;
    // The result goes into p first: if the call fails, outTetFaces still owns the old block.
    void* p = clipRealloc(outTetFaces, sizeof(int) * (tf ? tf : 1));
    if (!p)
        return fail("ERROR: realloc(%p, %lu) failed", (void*)outTetFaces, (unsigned long)(sizeof(int) * (tf ? tf : 1)));
    outTetFaces = static_cast<int*>(p);
    if (tf) std::memcpy(outTetFaces, r.outTetFaces, sizeof(int) * tf);

    // These counts are set only after every block is filled, so they never describe a partial
    // copy.
    numOutVertices = r.numOutVertices;
    numOutNormals = numNormals;
    numOutTangents = numTangents;
    numOutFaces = r.numOutFaces;
    numOutFlags = r.numOutFaceVertices;
    numOutTetFaces = r.numOutTetFaces;
    return 0;
}
