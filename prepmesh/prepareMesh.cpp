/*
 * Drives a clipping run and owns its results: callers register UV sets, colour sets, boxes and
 * face IDs, call run, then read the output arrays. A run without bricks creates a temporary
 * newTetClip, hands it the registered data, and copies its triangle corners into arrays owned
 * here, because the clipper is cleared before run returns. Arrays are kept and resized between
 * runs, while the counts say how much of them is valid. The message buffer is shared by the whole
 * class and also serves as scratch space, so a text in it has to be logged before the next one is
 * built.
 */
#include "prepareMesh.h"

#include "clipAlloc.h"
#include "indexedSets.h"
#include "newTetClip.h"

#include <cstdarg>
#include <cstring>
#include <memory>

namespace {
// The clipper's log path is the driver's with a four-character suffix, built in the
// 1024-character message buffer: a longer path could not be held there.
constexpr size_t kMaxLogPath = 1023 - 4;

// Resizes an array and replaces the pointer only on success, so after a failure the caller still
// holds its old one. The error text is written to the given buffer but not logged; clipPath does
// that through failRunAsWritten.
template <class T>
int growArray(T*& array, size_t count, char* text, size_t textSize) {
    // At least one element is requested, so a null result means failure even for an empty array.
    const size_t bytes = sizeof(T) * (count ? count : 1);
    void* p = clipRealloc(array, bytes);
    if (!p) {
        snprintf(text, textSize, "ERROR: realloc(%p, %lu) failed", (void*)array, (unsigned long)bytes);
        return -1;
    }
    array = static_cast<T*>(p);
    return 0;
}
} // namespace

// The pointers must start as null because growArray hands them to clipRealloc and freeOutputs to
// clipFree, whether or not a run has taken place.
prepareMesh::prepareMesh() {
    logPath_[0] = '\0';
    for (int k = 0; k < kMaxSets; ++k) {
        numOutUVs[k] = numOutColors[k] = 0;
        outUVs[k] = outColors[k] = nullptr;
        outUVIndices[k] = outColorIndices[k] = nullptr;
    }
    numFaceIDs = numFaceVertFlags = 0;
    faceIDs = faceVertFlags = nullptr;
    outVertices = outNormals = outTangents = outBinormals = nullptr;
    outFlags = outFaceGroups = outFaceVertexCounts = outVertexIndices = nullptr;
    outNormalIndices = outTangentIndices = outFlagIndices = outTetFaces = nullptr;
    vertexReport = faceReport = tetFaceReport = nullptr;
    numFlagsPerVertex = 0;
    zeroOutputCounts();
}

prepareMesh::~prepareMesh() {
    message_.closeLog();
    clear();
}

// Resets counts and capacities only. The arrays stay allocated for the next run to resize, so
// their contents mean nothing while the counts are zero.
void prepareMesh::zeroOutputCounts() {
    numOutVertices = numOutNormals = numOutTangents = numOutFaces = numOutFlags = numOutTetFaces = 0;
    capOutNormals = capOutTangents = 0;
    for (int k = 0; k < kMaxSets; ++k) numOutUVs[k] = numOutColors[k] = capOutUVs[k] = capOutColors[k] = 0;
}

void prepareMesh::freeOutputs() {
    for (int k = 0; k < kMaxSets; ++k) {
        clipFree(outUVs[k]);
        clipFree(outUVIndices[k]);
        clipFree(outColors[k]);
        clipFree(outColorIndices[k]);
        outUVs[k] = outColors[k] = nullptr;
        outUVIndices[k] = outColorIndices[k] = nullptr;
    }
    for (double** a : {&outVertices, &outNormals, &outTangents, &outBinormals}) {
        clipFree(*a);
        *a = nullptr;
    }
    for (int** a : {&outFlags, &outFaceGroups, &outFaceVertexCounts, &outVertexIndices, &outNormalIndices,
                    &outTangentIndices, &outFlagIndices, &outTetFaces, &vertexReport}) {
        clipFree(*a);
        *a = nullptr;
    }
    // These two point into the block of vertexReport, which has just been freed, so they are only
    // reset; freeing them would be an error.
    faceReport = tetFaceReport = nullptr;
    zeroOutputCounts();
}

// Releases the results as well as everything registered, but leaves the log open, which the
// destructor closes separately.
void prepareMesh::clear() {
    freeOutputs();
    freeUVSets(uvSets_, numUVSets_);
    freeColorSets(colorSets_, numColorSets_);
    boxes_.release();
    clipFree(faceIDs);
    clipFree(faceVertFlags);
    faceIDs = faceVertFlags = nullptr;
    numFaceIDs = numFaceVertFlags = 0;
}

// Returns 1, not -1, for a null or overlong path or a file that can't be opened. The path is
// remembered only after the log has opened, since clipPath derives the clipper's log name from it.
int prepareMesh::setLogFile(const char* path) {
    if (!path || std::strlen(path) > kMaxLogPath) return 1;
    if (!message_.openLog(path, "w")) return 1;
    std::strcpy(logPath_, path);
    return 0;
}

void prepareMesh::logMessage() { message_.log(); }

// Inserts the suffix before the extension of the file name: "out/run.log" with "_ntc" becomes
// "out/run_ntc.log". dest needs room for both strings and the terminator.
void prepareMesh::insertFileSuffix(char* dest, const char* path, const char* suffix) {
    const size_t n = std::strlen(path);
    size_t at = n;
    for (size_t i = n; i > 0; --i) {
        const char c = path[i - 1];
        if (c == '.') {
            at = i - 1;
            break;
        }
        // Stopping at a separator keeps a dot in a directory name from being taken for an
        // extension, so "out.d/run" becomes "out.d/run_ntc".
        if (c == '/' || c == '\\') break;
    }
    const size_t sl = std::strlen(suffix);
    std::memmove(dest, path, at);
    // The tail moves first, with its terminator (hence the + 1), and the suffix then fills the
    // gap. In this order the function also works when dest and path are the same buffer.
    std::memmove(dest + at + sl, path + at, n - at + 1);
    std::memcpy(dest + at, suffix, sl);
}

int prepareMesh::setProgress(ProgressCallback cb, int start, int end) {
    // A null callback selects the default one, so passing null is the way to go back to it.
    progress_ = cb ? cb : defaultProgress;
    start_ = start;
    end_ = end;
    range_ = end - start;
    return 0;
}

// Reports an error and returns -1 without touching the results, unlike failRun. run uses it for an
// interrupt that comes before the old results are discarded.
int prepareMesh::fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    message_.sayV(fmt, ap);
    va_end(ap);
    return -1;
}

// Ends a run that has already begun changing the results: the message is formatted and logged, and
// the counts go back to zero so that no half-filled arrays are presented as output.
int prepareMesh::failRun(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    message_.setV(fmt, ap);
    va_end(ap);
    return failRunAsWritten();
}

// For errors whose text is already in the message buffer, as growArray leaves it; formatting a new
// message would overwrite the detailed one.
int prepareMesh::failRunAsWritten() {
    message_.log();
    zeroOutputCounts();
    numFlagsPerVertex = 0;
    return -1;
}

int prepareMesh::progress(int percent) { return reportProgress(progress_, start_, end_, percent); }

int prepareMesh::registerUVSet(int numUVs, const double* uvs, int numIndices, const int* indices, double uvScale) {
    // The helper writes its error text straight into the message buffer, so only logging remains
    // to be done here.
    if (appendUVSet(uvSets_, numUVSets_, kMaxSets, numUVs, uvs, numIndices, indices, uvScale, message_.buffer(),
                    ToolMessage::kCapacity) != 0) {
        logMessage();
        return -1;
    }
    return 0;
}

int prepareMesh::registerColorSet(int numColors, const double* colors, int numIndices, const int* indices, double red,
                                  double green, double blue, double alpha) {
    const double rgba[4] = {red, green, blue, alpha};
    if (appendColorSet(colorSets_, numColorSets_, kMaxSets, numColors, colors, numIndices, indices, rgba,
                       message_.buffer(), ToolMessage::kCapacity) != 0) {
        logMessage();
        return -1;
    }
    return 0;
}

int prepareMesh::registerUnbreakableBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    return appendUnbreakableBox(boxes_, UnbreakableBox{x0, y0, z0, x1, y1, z1}, message_) ? 0 : -1;
}

// Keeps its own copies of the face IDs and the flags per face vertex, so the caller's arrays are
// not needed afterwards. The previous IDs are dropped before the arguments are checked, so a
// refused call leaves none registered.
int prepareMesh::registerFaceIDs(int numFaces, const int* ids, int numFaceVertices, const int* flags) {
    clipFree(faceIDs);
    faceIDs = nullptr;
    numFaceIDs = 0;
    if (numFaces < 0 || numFaceVertices < 0 || (numFaces > 0 && !ids) || (numFaceVertices > 0 && !flags))
        return fail("ERROR: registerFaceIDs(): bad arguments (%d faces, %d face vertices)", numFaces, numFaceVertices);
    const size_t bytes = (size_t)numFaces * 4;
    // Asking for at least one byte lets a null result mean out of memory, also when there are no
    // faces.
    faceIDs = static_cast<int*>(clipMalloc(bytes ? bytes : 1));
    if (!faceIDs) return fail("ERROR: registerFaceIDs(): malloc(%lu) faceIDs failed", (unsigned long)bytes);
    if (numFaces > 0) std::memcpy(faceIDs, ids, bytes);
    numFaceIDs = numFaces;
    clipFree(faceVertFlags);
    faceVertFlags = nullptr;
    numFaceVertFlags = 0;
    if (numFaceVertices > 0) {
        const size_t fbytes = (size_t)numFaceVertices * 4;
        faceVertFlags = static_cast<int*>(clipMalloc(fbytes));
        if (!faceVertFlags)
            return fail("ERROR: registerFaceIDs(): malloc(%lu) faceVertFlags failed", (unsigned long)fbytes);
        std::memcpy(faceVertFlags, flags, fbytes);
        numFaceVertFlags = numFaceVertices;
    }
    return 0;
}

// These accessors accept set numbers 0 and 1; for others, counts are -1 and pointers null.
// Pointers stay valid only until the next run resizes the arrays or clear frees them.
int prepareMesh::getUVCount(int k) const { return k >= 0 && k <= 1 ? numOutUVs[k] : -1; }
const double* prepareMesh::getUVs(int k) const { return k >= 0 && k <= 1 ? outUVs[k] : nullptr; }
const int* prepareMesh::getUVIndices(int k) const { return k >= 0 && k <= 1 ? outUVIndices[k] : nullptr; }
int prepareMesh::getColorCount(int k) const { return k >= 0 && k <= 1 ? numOutColors[k] : -1; }
const double* prepareMesh::getColors(int k) const { return k >= 0 && k <= 1 ? outColors[k] : nullptr; }
const int* prepareMesh::getColorIndices(int k) const { return k >= 0 && k <= 1 ? outColorIndices[k] : nullptr; }

// Chooses the path by numBricks: nonzero goes to brickPath, which isn't given the options, and
// zero goes to the clipper. Returns 0 on success, which includes an empty result.
int prepareMesh::run(int numVertices, const double* vertices, int numNormals, const double* normals, int numTangents,
                     const double* tangents, const double* binormals, int numFaces, const int* faceGroups,
                     const int* faceVertexCounts, const int* faceVertexIndices, const int* normalIndices,
                     const int* tangentIndices, int numBricks, const int* brickFaceCounts, const int* brickFaces,
                     int numTetNodes, const double* tetNodes, int numTets, const int* tets, int options) {
    // An interrupt here comes before the counts are reset, so the results of the previous run
    // remain readable.
    if (progress(0) != 0) return fail("*** user interrupt");
    zeroOutputCounts();
    if (numBricks != 0)
        return brickPath(numVertices, vertices, numNormals, normals, numTangents, tangents, binormals, numFaces,
                         faceGroups, faceVertexCounts, faceVertexIndices, normalIndices, tangentIndices, numBricks,
                         brickFaceCounts, brickFaces, numTetNodes, tetNodes, numTets, tets);
    // The clipper holds its loop buffers inline (about a megabyte): it lives on the heap.
    std::unique_ptr<newTetClip> clip(new (std::nothrow) newTetClip);
    // The nothrow form of new gives null instead of an exception, which lets memory shortage be
    // reported like any other error.
    if (!clip) return failRun("ERROR: malloc(%lu) failed", (unsigned long)sizeof(newTetClip));
    const int r = clipPath(*clip, numVertices, vertices, numNormals, normals, numTangents, tangents, binormals,
                           numFaces, faceGroups, faceVertexCounts, faceVertexIndices, normalIndices, tangentIndices,
                           numTetNodes, tetNodes, numTets, tets, options);
    // This ends the life of the corner lists, so clipPath has to have copied everything it needs
    // by now, on failure as on success.
    clip->clear();
    return r;
}

// Makes room for nf triangles in the worst case, where no corner shares a vertex. Each triangle
// takes 9 coordinates, 6 flags (two per corner), 6 UV values and 12 colour values per set, so 10
// triangles need 90 vertex coordinates.
int prepareMesh::sizeOutputs(int nf) {
    const size_t f = (size_t)nf;
    char* t = message_.buffer();
    const size_t ts = ToolMessage::kCapacity;
    // The chain stops at the first failure, so the buffer holds the message for the array that
    // failed. Those already resized stay valid and are freed as usual.
    if (growArray(outFaceGroups, f, t, ts) || growArray(outFaceVertexCounts, f, t, ts) ||
        growArray(outVertexIndices, 3 * f, t, ts) || growArray(outNormalIndices, 3 * f, t, ts) ||
        growArray(outTangentIndices, 3 * f, t, ts) || growArray(outFlagIndices, 3 * f, t, ts) ||
        growArray(outVertices, 9 * f, t, ts) || growArray(outNormals, 9 * f, t, ts) ||
        growArray(outTangents, 9 * f, t, ts) || growArray(outBinormals, 9 * f, t, ts) ||
        growArray(outFlags, 6 * f, t, ts))
        return -1;
    for (int k = 0; k < numUVSets_; ++k)
        if (growArray(outUVIndices[k], 3 * f, t, ts) || growArray(outUVs[k], 6 * f, t, ts)) return -1;
    for (int k = 0; k < numColorSets_; ++k)
        if (growArray(outColorIndices[k], 3 * f, t, ts) || growArray(outColors[k], 12 * f, t, ts)) return -1;
    return 0;
}

// Takes the clipper through a fixed order: log file and registered sets first, then initialize,
// then clipping or assignment, and finally the copy of its corner lists into the output arrays.
// Every error or interrupt on the way goes through failRun or failRunAsWritten, so a failed run
// shows no output.
int prepareMesh::clipPath(newTetClip& clip, int numVertices, const double* vertices, int numNormals,
                          const double* normals, int numTangents, const double* tangents, const double* binormals,
                          int numFaces, const int* faceGroups, const int* faceVertexCounts,
                          const int* faceVertexIndices, const int* normalIndices, const int* tangentIndices,
                          int numTetNodes, const double* tetNodes, int numTets, const int* tets, int options) {
    if (message_.hasLog()) {
        // The name is built directly in the message buffer, which kMaxLogPath guarantees is long
        // enough. The result of setLogFile is ignored: without its own log the clipper still runs.
        insertFileSuffix(message_.buffer(), logPath_, "_ntc");
        clip.setLogFile(message_.text());
    }
    // Sets are passed on in the order they were registered, since the corner data is later read by
    // that same set number.
    for (int k = 0; k < numUVSets_; ++k) {
        const UVSetRecord& s = uvSets_[k];
        if (clip.registerUVSet(s.numUVs, s.uvs, s.numIndices, s.indices, s.uvScale) != 0)
            return failRun("ERROR: newTetClip->registerUVSet() failed");
    }
    for (int k = 0; k < numColorSets_; ++k) {
        const ColorSetRecord& s = colorSets_[k];
        if (clip.registerColorSet(s.numColors, s.colors, s.numIndices, s.indices, s.newFaceColor[0], s.newFaceColor[1],
                                  s.newFaceColor[2], s.newFaceColor[3]) != 0)
            return failRun("ERROR: newTetClip->registerColorSet() failed");
    }
    for (size_t k = 0; k < boxes_.size(); ++k) {
        const UnbreakableBox& b = boxes_[k];
        if (clip.registerUnbreakableBox(b.x0, b.y0, b.z0, b.x1, b.y1, b.z1) != 0)
            return failRun("ERROR: newTetClip->registerUnbreakableBox() failed");
    }
    if (clip.initialize(numVertices, vertices, numNormals, normals, numTangents, tangents, binormals, numFaces,
                        faceGroups, faceVertexCounts, faceVertexIndices, normalIndices, tangentIndices, numTetNodes,
                        tetNodes, numTets, tets, options) != 0)
        return failRun("ERROR: newTetClip->initialize() failed");
    // The listed faces are copied before any clipping, and their count stays valid even if no
    // triangles come out.
    const int nListed = clip.numListedTetFaces();
    if (growArray(outTetFaces, (size_t)nListed, message_.buffer(), ToolMessage::kCapacity) != 0)
        return failRunAsWritten();
    if (nListed > 0) std::memcpy(outTetFaces, clip.listedTetFaces(), sizeof(int) * (size_t)nListed);
    numOutTetFaces = nListed;
    if (progress(1) != 0) return failRun("*** user interrupt");

    const bool report = (options & PM_OPT_AREA_REPORT) != 0;
    if (report) {
        // All three reports share one block: vertices first, then faces, then four entries per
        // tetrahedron. With 100 vertices, 50 faces and 10 tetrahedra it holds 190 ints, with
        // faceReport at 100 and tetFaceReport at 150.
        const size_t n = (size_t)numVertices + (size_t)numFaces + 4 * (size_t)numTets;
        if (growArray(vertexReport, n, message_.buffer(), ToolMessage::kCapacity) != 0) return failRunAsWritten();
        // The block may hold values from an earlier run, and parts of it stay as they are when the
        // clipper supplies no marks or tetrahedra are only assigned.
        std::memset(vertexReport, 0, sizeof(int) * n);
        faceReport = vertexReport + numVertices;
        tetFaceReport = faceReport + numFaces;
    }
    const OutputCorner* lists[3] = {nullptr, nullptr, nullptr};
    int counts[3] = {0, 0, 0};
    // A missing list counts as empty, so the copy loop below never reads through a null pointer.
    auto take = [&](int l) {
        lists[l] = clip.corners(l);
        counts[l] = lists[l] ? clip.numCorners(l) : 0;
    };
    // The low three bits of options are compared as one mode value. Clipping yields three corner
    // lists; assignment fills only the first.
    if ((options & 7) != PM_OPT_ASSIGN) {
        if (clip.clipTets() != 0) return failRun("ERROR: newTetClip->clipTets() failed");
        if (progress(90) != 0) return failRun("*** user interrupt");
        take(0);
        if (progress(93) != 0) return failRun("*** user interrupt");
        take(1);
        if (progress(96) != 0) return failRun("*** user interrupt");
        take(2);
        if (progress(99) != 0) return failRun("*** user interrupt");
        if (report) {
            if (clip.vertexMarks()) std::memcpy(vertexReport, clip.vertexMarks(), sizeof(int) * (size_t)numVertices);
            const double* areas = clip.faceAreas();
            for (int i = 0; i < numFaces && areas; ++i) {
                const double before = areas[2 * i], after = areas[2 * i + 1];
                // A face is marked when it lost more than a 1e-9 part of its area, which keeps
                // rounding from counting as a loss. From 2.0 to 1.5 the loss is 0.25, so it is
                // marked. Testing for zero first avoids dividing by the area of a degenerate face.
                faceReport[i] = before != 0.0 && (before - after) / before > 1e-9 ? 1 : 0;
            }
            if (clip.boundaryMarks())
                std::memcpy(tetFaceReport, clip.boundaryMarks(), sizeof(int) * 4 * (size_t)numTets);
        }
    } else {
        if (clip.assignTets() != 0) return failRun("ERROR: newTetClip->assignTets() failed");
        take(0);
        if (progress(99) != 0) return failRun("*** user interrupt");
    }

    const int totalCorners = counts[0] + counts[1] + counts[2];
    const int nf = totalCorners / 3;
    // No triangles is a valid result: run has already zeroed the counts, and the arrays need not
    // be resized.
    if (nf == 0) {
        numFlagsPerVertex = 2;
        return 0;
    }
    if (sizeOutputs(nf) != 0) return failRunAsWritten();
    int fvi = 0;
    // fvi runs on through all three lists, so the triangles of each list follow those of the one
    // before, and fvi / 3 is the output face number.
    for (int l = 0; l < 3; ++l)
        for (int c = 0; c + 2 < counts[l]; c += 3) {
            const int f = fvi / 3;
            outFaceGroups[f] = lists[l][c].faceId;
            outFaceVertexCounts[f] = 3;
            for (int j = 0; j < 3; ++j, ++fvi) {
                const OutputCorner& oc = lists[l][c + j];
                Loc* loc = oc.loc;
                // Corners that point to the same Loc share one output vertex, numbered when it is
                // first met; a negative index means not yet numbered. Two triangles with two
                // common Locs give 4 vertices but 6 normals. The index is stored in the clipper's
                // own data, so this copy can be made only once per clipping.
                if (loc->index < 0) {
                    loc->index = numOutVertices++;
                    std::memcpy(outVertices + 3 * (size_t)loc->index, loc->pos, sizeof loc->pos);
                }
                outVertexIndices[fvi] = loc->index;
                std::memcpy(outNormals + 3 * (size_t)fvi, oc.normal, sizeof oc.normal);
                std::memcpy(outTangents + 3 * (size_t)fvi, oc.tangent1, sizeof oc.tangent1);
                std::memcpy(outBinormals + 3 * (size_t)fvi, oc.tangent2, sizeof oc.tangent2);
                // Normals, tangents, UVs, colours and flags are never shared between corners, so
                // their index is simply the corner number.
                outNormalIndices[fvi] = fvi;
                outTangentIndices[fvi] = fvi;
                for (int k = 0; k < numUVSets_; ++k) {
                    // A corner without UV data gets zeros, so the arrays hold no leftovers from an
                    // earlier run; colours are treated the same way.
                    outUVs[k][2 * (size_t)fvi] = oc.uvs ? oc.uvs[2 * k] : 0.0;
                    outUVs[k][2 * (size_t)fvi + 1] = oc.uvs ? oc.uvs[2 * k + 1] : 0.0;
                    outUVIndices[k][fvi] = fvi;
                }
                for (int k = 0; k < numColorSets_; ++k) {
                    for (int q = 0; q < 4; ++q)
                        outColors[k][4 * (size_t)fvi + q] = oc.colours ? oc.colours[4 * k + q] : 0.0;
                    outColorIndices[k][fvi] = fvi;
                }
                outFlags[2 * (size_t)fvi] = oc.pieceTet;
                outFlags[2 * (size_t)fvi + 1] = oc.vertexTet;
                outFlagIndices[fvi] = fvi;
            }
        }
    numOutFaces = nf;
    // Binormals have no count of their own: they are written in step with the tangents and use the
    // tangent indices.
    numOutNormals = numOutTangents = numOutFlags = fvi;
    for (int k = 0; k < numUVSets_; ++k) numOutUVs[k] = fvi;
    for (int k = 0; k < numColorSets_; ++k) numOutColors[k] = fvi;
    numFlagsPerVertex = 2;
    return 0;
}
