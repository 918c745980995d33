// newTetClip: the object, registration entry points, initialisation and the run phases.
#include "newTetClip.h"

#include "clipAlloc.h"
#include "indexedSets.h"

#include <cmath>
#include <cstring>

using namespace ntc;

namespace {
// Applies to UV sets and colour sets separately. readFaces() sizes its warning flags by it and
// places set s at kU + s, kV + s, kRed + s and so on, so a higher limit also needs room in the
// attribute layout.
constexpr int kMaxSets = 2;
constexpr int kHashBuckets = 32768;
constexpr double kRescue = 0x1p86; // null-vector rescue factor 2^86

bool finite3(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }
} // namespace

newTetClip::newTetClip() = default;

newTetClip::~newTetClip() {
    message_.closeLog();
    clear();
}

int newTetClip::setLogFile(const char* path) { return message_.openLog(path, "w") ? 0 : 1; }

// Sets must be registered before initialize(), which copies their values into the face vertices.
// They outlive releaseWorkingData(), so one registration serves repeated initialize() calls until
// clear().
int newTetClip::registerUVSet(int uvCount, const double* uvs, int indexCount, const int* indices, double uvScale) {
    // The message arrives fully formatted and is passed on through "%s", so a percent sign in it
    // is not read as a conversion.
    char text[ToolMessage::kCapacity];
    if (appendUVSet(uvSets_, numUVSets_, kMaxSets, uvCount, uvs, indexCount, indices, uvScale, text, sizeof text) != 0)
        return fail("%s", text);
    return 0;
}

int newTetClip::registerColorSet(int colourCount, const double* colours, int indexCount, const int* indices, double red,
                                 double green, double blue, double alpha) {
    char text[ToolMessage::kCapacity];
    const double rgba[4] = {red, green, blue, alpha};
    if (appendColorSet(colorSets_, numColorSets_, kMaxSets, colourCount, colours, indexCount, indices, rgba, text,
                       sizeof text) != 0)
        return fail("%s", text);
    return 0;
}

int newTetClip::registerUnbreakableBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    return appendUnbreakableBox(boxes_, UnbreakableBox{x0, y0, z0, x1, y1, z1}, message_) ? 0 : -1;
}

// List numbers outside 0 to 2 give a count of 0 here and a null pointer from corners().
int newTetClip::numCorners(int list) const { return list >= 0 && list < 3 ? pubCount_[list] : 0; }

const OutputCorner* newTetClip::corners(int list) const { return list >= 0 && list < 3 ? pubFirst_[list] : nullptr; }

int newTetClip::surfaceCount() const {
    int n = 0;
    for (const Surface* s = surfHead_; s; s = s->next) ++n;
    return n;
}

// Takes the object back to the state before initialize(), which calls this first and again when it
// aborts. Registered sets, boxes and the buffers of lists_ are kept; clear() frees those. Freed
// pointers are set to null so that the function can run repeatedly.
void newTetClip::releaseWorkingData() {
    freeSurfaces();
    freeSplitFaces();
    numEdgePool_.release();
    litEdgePool_.release();
    releaseCutPools();
    tetRefPool_.release();
    faceRefPool_.release();
    vertexRefPool_.release();
    freeAllEnds();
    freeTets();
    clipFree(gridRanges_);
    clipFree(gridTets_);
    gridRanges_ = nullptr;
    gridTets_ = nullptr;
    gridCells_[0] = gridCells_[1] = gridCells_[2] = 0;
    facePtrs_.release();
    releaseGlu();
    for (OutputCorner& c : scratch_) freeCornerArrays(&c);
    emptyOutputs();
    clipFree(hash_);
    hash_ = nullptr;
    locPool_.release();
    listed_.release();
    clipFree(vertexMarks_);
    clipFree(faceAreas_);
    clipFree(boundaryMarks_);
    vertexMarks_ = nullptr;
    faceAreas_ = nullptr;
    boundaryMarks_ = nullptr;
    maxFVs_ = 0;
    options_ = 0;
    clipOpt_ = 0;
    phase_ = 0;
    surfaceDefect_ = 0;
}

// clipTets() calls this while the surfaces stay in use, so each face's loops pointer is cleared;
// otherwise it would still refer to records of the released pools.
void newTetClip::releaseCutPools() {
    releaseJunctions();
    loopPool_.release();
    pointRefPool_.release();
    pointPool_.release();
    if (surfHead_)
        for (Surface* s = surfHead_; s; s = s->next)
            for (int i = 0; i < s->numFaces; ++i) s->faces[i].loops = nullptr;
}

void newTetClip::clear() {
    releaseWorkingData();
    for (CornerList& l : lists_) {
        clipFree(l.data);
        l = CornerList{};
    }
    freeUVSets(uvSets_, numUVSets_);
    freeColorSets(colorSets_, numColorSets_);
    boxes_.release();
    tempFV_.release();
    polyPts_.release();
    polyPtrs_.release();
    cornerPtrs_.release();
    triStack_.release();
    scratch2D_.release();
    tempVerts_.release();
}

// Normalises an input normal: the 2^86 rescue for an underflowing squared length, then clean-up
// of rounding so that a normal along an axis or in a coordinate plane stays exactly there.
static bool normaliseInputNormal(double n[3]) {
    double l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // Components near 1e-170 are not zero, but their squares are too small for a double. Scaled by
    // 2^86, about 7.7e25, they become 7.7e-145, and the square 6e-289 is representable. At 1e-200
    // even the scaled square vanishes and the normal counts as null.
    if (l2 == 0.0) {
        n[0] *= kRescue;
        n[1] *= kRescue;
        n[2] *= kRescue;
        l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (l2 == 0.0) return false;
    }
    const double len = std::sqrt(l2);
    n[0] /= len;
    // With (1, 1e-9, 0) the squared length rounds to 1, so x is already 1 and the remaining 1e-9
    // is dropped. y and z are not divided first, since they are overwritten in that case.
    if (std::fabs(n[0]) >= 1.0) {
        n[1] = 0.0;
        n[2] = 0.0;
        return true;
    }
    n[1] /= len;
    n[2] /= len;
    if (std::fabs(n[1]) >= 1.0) {
        n[0] = 0.0;
        n[2] = 0.0;
    } else if (std::fabs(n[2]) >= 1.0) {
        n[0] = 0.0;
        n[1] = 0.0;
    } else if (n[0] * n[0] + n[1] * n[1] >= 1.0) {
        // For example (3, 4, 1e-9) becomes (0.6, 0.8, 2e-10); x and y alone already make up the
        // unit length, so z is set to 0.
        n[2] = 0.0;
    } else if (n[0] * n[0] + n[2] * n[2] >= 1.0) {
        n[1] = 0.0;
    } else if (n[1] * n[1] + n[2] * n[2] >= 1.0) {
        n[0] = 0.0;
    }
    return true;
}

int newTetClip::initialize(int numVertices, const double* vertices, int numNormals, const double* normals,
                           int numTangents, const double* tangents, const double* binormals, int numFaces,
                           const int* faceIds, const int* faceVertexCounts, const int* faceVertexIndices,
                           const int* normalIndices, const int* tangentIndices, int numTetNodes, const double* tetNodes,
                           int numTets, const int* tets, int options) {
    // Comes before the argument checks, so even a refused call discards the results of the
    // previous initialize(). It also zeroes options_ and clipOpt_, which must therefore be set
    // after it.
    releaseWorkingData();
    if (numTets == 0) return fail("ERROR: numTets = 0");
    if (numTets < 0) return fail("ERROR: numTets = %d", numTets);
    options_ = options;
    // The low three bits choose the mode and the higher bits are left for flags: options = 10
    // means mode 2 plus the flag of value 8.
    clipOpt_ = options & 7;
    if (numUVSets_ == 0) msg("WARNING: no UV sets registered");

    auto abort = [this]() {
        releaseWorkingData();
        return -1;
    };

    if (clipOpt_ > PM_OPT_CLIP_TETMESH) {
        fail("ERROR: initialize(): unknown clip mode %d", clipOpt_);
        return abort();
    }
    // Each count is paired with the arrays it makes necessary; those pointers may be null where
    // the count is 0. faceIds is not tested because readFaces() falls back to id 0 without it.
    if (numVertices < 0 || numFaces < 0 || numNormals < 0 || numTangents < 0 || numTetNodes < 0 ||
        (numVertices > 0 && !vertices) || (numFaces > 0 && (!faceVertexCounts || !faceVertexIndices)) ||
        (numNormals > 0 && (!normals || !normalIndices)) ||
        (numTangents > 0 && (!tangents || !binormals || !tangentIndices)) || (numTetNodes > 0 && !tetNodes) || !tets) {
        fail("ERROR: initialize(): bad arguments");
        return abort();
    }

    // The steps, in order; steps 1-3 are the checks above.
    const SurfaceInput in{numVertices,       vertices,      numNormals,    normals, numTangents,
                          tangents,          binormals,     numFaces,      faceIds, faceVertexCounts,
                          faceVertexIndices, normalIndices, tangentIndices};
    // Step::Abort frees the working data and Step::Fail leaves it in place; the caller gets -1 for
    // both.
    auto stop = [this](Step step) {
        if (step == Step::Abort) releaseWorkingData();
        return -1;
    };
    Surface* s = nullptr;
    Step step = Step::Done;
    if ((step = createFirstSurface(s)) != Step::Done) return stop(step);                                      // 4
    if ((step = readVertices(s, in)) != Step::Done) return stop(step);                                        // 5
    if ((step = readFaces(s, in)) != Step::Done) return stop(step);                                           // 6
    if ((step = appendSplitFaces(s, numFaces)) != Step::Done) return stop(step);                              // 7
    if ((step = allocateAreaBookkeeping(s, numVertices, numFaces, numTets)) != Step::Done) return stop(step); // 8
    if ((step = separateAndMeasureSurfaces(s)) != Step::Done) return stop(step);                              // 10
    if ((step = checkSurfacesAndBuildGrids()) != Step::Done) return stop(step);                               // 11
    releaseGridBuildPools();                                                                                  // 12
    // 13-15. tetrahedra, their grid, unbreakable and boundary faces
    numTets_ = numTets;
    if (setupTets(numTetNodes, tetNodes, tets) != 0) return abort();
    if ((step = classifyNeighbours()) != Step::Done) return stop(step); // 16
    if ((step = listTetFaces()) != Step::Done) return stop(step);       // 17
    return 0;
}

// 4. first surface and the tessellation's scratch corners
newTetClip::Step newTetClip::createFirstSurface(ntc::Surface*& s) {
    s = getSurface();
    if (!s) return Step::Abort;
    for (int i = 0; i < 3; ++i)
        if (getVuvVcolor(&scratch_[i]) != 0) return Step::Abort;
    return Step::Done;
}

// 5. vertices and the position hash
newTetClip::Step newTetClip::readVertices(ntc::Surface* s, const SurfaceInput& in) {
    numInputVertices_ = in.numVertices;
    numInputFaces_ = in.numFaces;
    {
        const size_t bytes = sizeof(Vertex) * (size_t)in.numVertices;
        s->vertices = static_cast<Vertex*>(clipCalloc(bytes));
        if (!s->vertices) {
            fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)bytes);
            return Step::Abort;
        }
        s->numVertices = in.numVertices;
    }
    double lo[3] = {1e300, 1e300, 1e300};
    double hi[3] = {1e-300, 1e-300, 1e-300};
    for (int i = 0; i < in.numVertices; ++i) {
        Vertex& v = s->vertices[i];
        const double* p = in.vertices + 3 * (size_t)i;
        if (!finite3(p)) {
            fail("ERROR: vertex #%d has a coordinate that is not a finite number", i);
            return Step::Abort;
        }
        std::memcpy(v.pos, p, sizeof v.pos);
        // A squared length: its root is the vertex's distance from the origin times 2^-48, about
        // 3.6e-12 at a distance of 1000. A vertex at the origin gets 0.
        v.tol = 0x1p-96 * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        v.inputIndex = i;
        for (int a = 0; a < 3; ++a) {
            if (p[a] < lo[a]) lo[a] = p[a];
            if (p[a] > hi[a]) hi[a] = p[a];
        }
    }
    for (int a = 0; a < 3; ++a) {
        if (in.numVertices == 0) lo[a] = hi[a] = 0.0;
        hashOrigin_[a] = lo[a];
        // An extent of 64 gives cells of 2. Where the extent is 0, as with z = 5 throughout, the
        // next line puts 1 in its place so that the cell size does not end up as 0.
        hashCell_[a] = (hi[a] - lo[a]) / 32.0;
        if (hashCell_[a] == 0.0) hashCell_[a] = 1.0;
    }
    hash_ = static_cast<Loc**>(clipCalloc(sizeof(Loc*) * kHashBuckets));
    if (!hash_) {
        fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)(sizeof(Loc*) * kHashBuckets));
        return Step::Abort;
    }
    return Step::Done;
}

// 6. faces
newTetClip::Step newTetClip::readFaces(ntc::Surface* s, const SurfaceInput& in) {
    {
        const size_t bytes = sizeof(Face) * (size_t)in.numFaces;
        s->faces = static_cast<Face*>(clipCalloc(bytes));
        if (!s->faces) {
            fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)bytes);
            return Step::Abort;
        }
        s->numFaces = in.numFaces;
    }
    bool uvShortWarned[kMaxSets] = {false, false};
    bool colourShortWarned[kMaxSets] = {false, false};
    // Running corner number over the whole mesh, advanced in the inner loop. It addresses the
    // vertex, normal, tangent, UV and colour index arrays alike: after a triangle, the second face
    // starts at k = 3.
    long k = 0;
    for (int i = 0; i < in.numFaces; ++i) {
        const int n = in.faceVertexCounts[i];
        if (n < 3) {
            fail("ERROR: face #%d has %d vertices", i, n);
            return Step::Abort;
        }
        if (clipOpt_ == PM_OPT_CLIP_TETMESH && n != 3) {
            fail("ERROR: clipOpt_ is PM_OPT_CLIP_TETMESH, but face #%d is not a triangle (%d vertices)", i, n);
            return Step::Abort;
        }
        Face* f = &s->faces[i];
        f->faceId = in.faceIds ? in.faceIds[i] : 0;
        f->inputFace = i;
        if (size_t(n) > tempFV_.capacity()) {
            if (!tempFV_.reserve(size_t(n), "initialize", message_)) return Step::Abort;
            if (growTempVerticesArray(n) != 0 || growTempVertexPtrsArray(n) != 0) return Step::Abort;
        }
        // The buffer is reused from face to face. Clearing it keeps normals, tangents and
        // attributes of the previous face from showing up where this one has none.
        std::memset(static_cast<void*>(tempFV_.data()), 0, sizeof(FaceVertex) * (size_t)n);
        for (int j = 0; j < n; ++j, ++k) {
            FaceVertex& fv = tempFV_[j];
            const int v = in.faceVertexIndices[k];
            if (v < 0 || v >= in.numVertices) {
                fail("ERROR: face #%d refers to unknown vertex (%d)", i, v);
                return Step::Abort;
            }
            fv.vertex = &s->vertices[v];
            fv.inputVertex = v;
            if (in.numNormals > 0) {
                const int ni = in.normalIndices[k];
                if (ni < 0 || ni >= in.numNormals) {
                    fail("ERROR: face #%d vertex #%d has bad normal index (%d)", i, j, ni);
                    return Step::Abort;
                }
                std::memcpy(fv.normal, in.normals + 3 * (size_t)ni, sizeof fv.normal);
                // A null normal is not an error: it is reported and stored as exact zeros, because
                // the rescue attempt may have left scaled remains in it.
                if (!normaliseInputNormal(fv.normal)) {
                    msg("WARNING: face vertex at (%.12g,%.12g,%.12g) has null normal", fv.vertex->pos[0],
                        fv.vertex->pos[1], fv.vertex->pos[2]);
                    fv.normal[0] = fv.normal[1] = fv.normal[2] = 0.0;
                }
            }
            if (in.numTangents > 0) {
                const int ti = in.tangentIndices[k];
                if (ti < 0 || ti >= in.numTangents) {
                    fail("ERROR: face #%d vertex #%d has bad tangent index (%d)", i, j, ti);
                    return Step::Abort;
                }
                std::memcpy(fv.tangent1, in.tangents + 3 * (size_t)ti, sizeof fv.tangent1);
                std::memcpy(fv.tangent2, in.binormals + 3 * (size_t)ti, sizeof fv.tangent2);
            }
            for (int set = 0; set < numUVSets_; ++set) {
                const UVSetRecord& uv = uvSets_[set];
                // The index values were range-checked at registration, but the number of corners
                // is known only here. Corners beyond the end of a set keep zero attributes, and
                // the warning comes once per set.
                if (k < uv.numIndices) {
                    const int idx = uv.indices[k];
                    fv.attr[kU + set] = uv.uvs[2 * (size_t)idx];
                    fv.attr[kV + set] = uv.uvs[2 * (size_t)idx + 1];
                } else if (!uvShortWarned[set]) {
                    uvShortWarned[set] = true;
                    msg("WARNING: UV set %d has insufficient indices", set);
                }
            }
            for (int set = 0; set < numColorSets_; ++set) {
                const ColorSetRecord& cs = colorSets_[set];
                if (k < cs.numIndices) {
                    const double* c = cs.colors + 4 * (size_t)cs.indices[k];
                    fv.attr[kRed + set] = c[0];
                    fv.attr[kGreen + set] = c[1];
                    fv.attr[kBlue + set] = c[2];
                    fv.attr[kAlpha + set] = c[3];
                } else if (!colourShortWarned[set]) {
                    colourShortWarned[set] = true;
                    msg("WARNING: color set %d has insufficient indices", set);
                }
            }
        }
        if (duplicateTest(n)) {
            fail("ERROR: face #%d has duplicate vertices", i);
            return Step::Abort;
        }
        // The corners of this face exist only in tempFV_ so far, so both calls must come before
        // the next face overwrites the buffer.
        if (computeFacePlane(f, n) != 0 || finalizeFace(f) != 0) return Step::Abort;
    }
    return Step::Done;
}

// 7. pieces split off non-flat polygons go after the input faces
newTetClip::Step newTetClip::appendSplitFaces(ntc::Surface* s, int numFaces) {
    for (SplitFace* sf = splitHead_; sf; sf = sf->next) {
        // The piece has its corners in its own array, while computeFacePlane() works on those in
        // tempFV_, so they are copied there first.
        std::memcpy(static_cast<void*>(tempFV_.data()), sf->face.fvs, sizeof(FaceVertex) * (size_t)sf->face.numFVs);
        if (computeFacePlane(&sf->face, sf->face.numFVs) != 0) return Step::Abort;
    }
    if (numSplit_ > 0) {
        const int total = numFaces + numSplit_;
        const size_t bytes = sizeof(Face) * (size_t)total;
        void* p = clipRealloc(s->faces, bytes);
        if (!p) {
            fail("ERROR: initialize(): realloc(%p, %lu) failed", (void*)s->faces, (unsigned long)bytes);
            return Step::Abort;
        }
        s->faces = static_cast<Face*>(p);
        int i = numFaces;
        for (SplitFace* sf = splitHead_; sf; sf = sf->next, ++i) {
            // The struct copy hands fvs and edges over to the surface's array. Clearing them in
            // the split record stops freeSplitFaces() from releasing arrays that now belong to the
            // surface.
            s->faces[i] = sf->face;
            sf->face.fvs = nullptr;
            sf->face.edges = nullptr;
            // Raised one face at a time, so if finalizeFace() fails the count covers just the
            // faces already moved.
            s->numFaces = i + 1;
            if (finalizeFace(&s->faces[i]) != 0) return Step::Abort;
        }
        freeSplitFaces();
    }
    // The face being read is no longer needed.
    tempFV_.release();
    for (int i = 0; i < s->numFaces; ++i)
        if (s->faces[i].numFVs > maxFVs_) maxFVs_ = s->faces[i].numFVs;
    return Step::Done;
}

// 8. area bookkeeping arrays
newTetClip::Step newTetClip::allocateAreaBookkeeping(const ntc::Surface* s, int numVertices, int numFaces,
                                                     int numTets) {
    if (options_ & PM_OPT_AREA_REPORT) {
        vertexMarks_ = static_cast<int*>(clipMalloc(sizeof(int) * (size_t)numVertices));
        faceAreas_ = static_cast<double*>(clipCalloc(sizeof(double) * 2 * (size_t)numFaces));
        boundaryMarks_ = static_cast<int*>(clipCalloc(sizeof(int) * 4 * (size_t)numTets));
        if (!vertexMarks_ || !faceAreas_ || !boundaryMarks_) {
            fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)(sizeof(int) * 4 * (size_t)numTets));
            return Step::Abort;
        }
        std::memset(vertexMarks_, 1, sizeof(int) * (size_t)numVertices);
        // Two doubles per input face, with the input area in the first. Split pieces have no slot
        // of their own, so += adds the pieces with the same inputFace into one sum.
        for (int i = 0; i < s->numFaces; ++i) faceAreas_[2 * s->faces[i].inputFace] += s->faces[i].area;
    }
    return Step::Done;
}

// 10. owning faces, connected surfaces, radii
newTetClip::Step newTetClip::separateAndMeasureSurfaces(ntc::Surface* s) {
    // The pointers are set only now because the realloc in appendSplitFaces() may have moved the
    // faces.
    for (int i = 0; i < s->numFaces; ++i)
        for (int j = 0; j < s->faces[i].numFVs; ++j) s->faces[i].fvs[j].face = &s->faces[i];
    if (separateSurfaces() != 0) return Step::Abort;
    for (Surface* sf = surfHead_; sf; sf = sf->next) {
        double r2 = 0.0;
        for (int i = 0; i < sf->numVertices; ++i) {
            // Distances are measured from the origin, not from the surface's centre: a farthest
            // vertex at (3, 4, 0) gives squaredRadius 25 and radius 5.
            const double* p = sf->vertices[i].pos;
            const double d = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
            if (d > r2) r2 = d;
        }
        sf->squaredRadius = r2;
        sf->radius = std::sqrt(r2);
    }
    return Step::Done;
}

// 11. surface checks and grids
newTetClip::Step newTetClip::checkSurfacesAndBuildGrids() {
    surfaceDefect_ = 0;
    if (clipOpt_ == PM_OPT_CLIP_INTERIOR && checkSurfaces() != 0) return Step::Abort;
    // Failure here ends initialize() but keeps the working data, unlike a failure of
    // checkSurfaces() or findVolumes().
    if (prepareSurfaces() != 0) return Step::Fail;
    if (!surfaceDefect_) {
        // Several surfaces need findVolumes() and a second prepareSurfaces(). A lone surface
        // facing inward is only reported and flagged in surfaceDefect_; the step still ends as
        // Done.
        if (surfHead_ && surfHead_->next) {
            if (findVolumes() != 0) return Step::Abort;
            if (prepareSurfaces() != 0) return Step::Fail;
        } else if (surfHead_ && surfHead_->inward) {
            msg("SURFACE INSIDE-OUT: surface with inward face normals is uncontained");
            surfaceDefect_ = 1;
        }
    }
    return Step::Done;
}

// 16. neighbour classification
newTetClip::Step newTetClip::classifyNeighbours() {
    // Phase 1 cuts each tetrahedron with the surfaces and decides from the resulting face flags.
    // Phase 2 repeats the cuts over all tetrahedra once those decisions are in place, and phase_
    // goes back to 0 before clipTets() can run.
    if ((clipOpt_ == PM_OPT_CLIP || clipOpt_ == PM_OPT_CLIP_INTERIOR) && (options_ & PM_OPT_CLASSIFY)) {
        for (int t = 0; t < numTets_; ++t) tets_[t].classified = 1;
        phase_ = 1;
        for (int t = 0; t < numTets_; ++t) {
            ClipTet* ct = &tets_[t];
            for (Surface* sf = surfHead_; sf; sf = sf->next) {
                if (resetTet(ct) != 0 || cutNearFaces(ct, sf) != 0) return Step::Fail;
            }
            // A tetrahedron qualifies when at least one face is cut along and each such face is
            // unbreakable and not on the boundary. Two faces cut along, one of them a boundary
            // face, are not enough. With none cut along allSolid stays true, which is why the
            // count is tested too.
            int along = 0;
            bool allSolid = true;
            for (int f = 0; f < 4; ++f)
                if (ct->faces[f].flags & kTetFaceCutAlong) {
                    ++along;
                    if (!(ct->faces[f].flags & kTetFaceUnbreakable) || (ct->faces[f].flags & kTetFaceBoundary))
                        allSolid = false;
                }
            if (along > 0 && allSolid) {
                ct->classified = 1;
                for (int f = 0; f < 4; ++f)
                    if (ct->faces[f].flags & kTetFaceCutAlong) ct->faces[f].flags |= kTetFaceClassified;
            }
        }
        phase_ = 2;
        for (int t = 0; t < numTets_; ++t)
            for (Surface* sf = surfHead_; sf; sf = sf->next)
                if (resetTet(&tets_[t]) != 0 || cutNearFaces(&tets_[t], sf) != 0) return Step::Fail;
        phase_ = 0;
        for (Surface* sf = surfHead_; sf; sf = sf->next)
            if (resetTet(curTet_) != 0) return Step::Fail;
    }
    return Step::Done;
}

// 17. listed tetrahedron faces
newTetClip::Step newTetClip::listTetFaces() {
    int count = 0;
    for (int t = 0; t < numTets_; ++t)
        for (int f = 0; f < 4; ++f) {
            // Both flags are dropped before the test, so a face is listed only if some other flag
            // remains. classifyNeighbours() reads them and must be finished by then.
            tets_[t].faces[f].flags &= ~(kTetFaceCutAlong | kTetFaceBoundary);
            if (tets_[t].faces[f].flags) ++count;
        }
    if (count > 0) {
        if (!listed_.reserve(size_t(count), "initialize", message_)) return Step::Abort;
        // Same packing as in groupTetsByBoxes(): face 2 of tetrahedron 7 is stored as 1073741831.
        // The first pass counted the entries, so the pushes fit the reserved space.
        for (int t = 0; t < numTets_; ++t)
            for (int f = 0; f < 4; ++f)
                if (tets_[t].faces[f].flags) listed_.push((f << 29) | t);
    }
    return Step::Done;
}

// 12. the grids are built: the records that only served their construction go back
void newTetClip::releaseGridBuildPools() {
    faceRefPool_.release();
    vertexRefPool_.release();
}

// Takes each tetrahedron through the surfaces in turn and hands the result over with publish() at
// the end; an error returns before that point. The output is emptied first, so a second run does
// not add to the first.
int newTetClip::clipTets() {
    if (clipOpt_ == PM_OPT_ASSIGN) return fail("ERROR: cliptTet() invoked while clipOpt_ = %d", clipOpt_);
    emptyOutputs();
    for (int t = 0; t < numTets_; ++t) {
        ClipTet* ct = &tets_[t];
        curTet_ = ct;
        // In this mode the tetrahedron is handled once by matchTetMesh(); the loop over the
        // surfaces is skipped, and so is the excess report below.
        if (clipOpt_ == PM_OPT_CLIP_TETMESH) {
            if (matchTetMesh(ct) != 0 || emitInteriorFaces(ct) != 0) return -1;
            continue;
        }
        for (Surface* s = surfHead_; s; s = s->next) {
            curSurface_ = s;
            if (resetTet(ct) != 0) return -1;
            // Tetrahedra marked as classified skip the cutting, but in modes other than
            // PM_OPT_CLIP they still go through the joining and interior-face step below.
            if (!ct->classified && cutNearFaces(ct, s) != 0) return -1;
            // PM_OPT_CLIP stops after the cuts: no joining, tessellation or interior faces.
            if (clipOpt_ == PM_OPT_CLIP) continue;
            if (joinAndTessellate(ct) != 0 || emitInteriorFaces(ct) != 0) return -1;
        }
    }
    if ((options_ & (PM_OPT_QUIET_LOCATE | PM_OPT_CLASSIFY)) && clipOpt_ != PM_OPT_CLIP_TETMESH) {
        for (Surface* s = surfHead_; s; s = s->next)
            for (int i = 0; i < s->numFaces; ++i) {
                Face* f = &s->faces[i];
                if (f->excessArea < f->tol) continue;
                const int r = reportExcess(s, f);
                // Results 0 and 2 let the loop go on; any other ends the run before anything is
                // published.
                if (r != 0 && r != 2) return -1;
            }
        // The pools go back only after the last reportExcess() call, and the loops pointers of the
        // faces are null from here on.
        releaseCutPools();
    }
    publish();
    return 0;
}

int newTetClip::assignTets() {
    if (clipOpt_ != PM_OPT_ASSIGN) return fail("ERROR: assignTets() invoked while clipOpt_ = %d", clipOpt_);
    emptyOutputs();
    // No cutting takes place: each surface triangle goes out whole, as three corners in their
    // stored order.
    for (Surface* s = surfHead_; s; s = s->next) {
        if (resetTet(curTet_) != 0) return -1;
        for (int i = 0; i < s->numFaces; ++i) {
            const Face* f = &s->faces[i];
            // Corners are emitted in threes, so a face with another corner count would shift the
            // triangles after it; the run stops instead.
            if (f->numFVs != 3) return fail("INTERNAL ERROR: f->numFVs = %d != 3", f->numFVs);
            for (int j = 0; j < 3; ++j)
                if (emitFaceVertex(&f->fvs[j]) != 0) return -1;
        }
    }
    publish();
    return 0;
}
