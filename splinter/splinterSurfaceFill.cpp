// Filling the openings of a splinterSurface: the boundary contours of each shell go through the
// GLU tessellator (non-zero winding, boundary only) and come back as clean outline loops; the
// loops are nested into outer boundaries and holes and every outer loop is triangulated with its
// holes by Triangle; each triangle becomes a closing face.
//
// The closing faces of a shell face out of its material: away from the kept side for an outer
// surface, toward it for the surface of a hollow (a shell facing inward), whose cap must close the
// hollow's cut part. Which of the two a shell is follows from the way the faces beside the opening
// run its contour: turning every cap away from the kept side leaves a hollow body's bricks open.
//
// Design notes: Triangle must never see fewer than three points (it would end the process), and
// a loop of one vertex has no far vertex for its projection; both are guarded here. A failure
// inside a tessellator callback cannot unwind through GLU, so it is a mark on the record that the
// later callbacks honour and that fillOpenings reads after the tessellation.
#include "splinterSurface.h"

#include "gluAdapter.h"
#include "matrix3.h"
#include "meshGeometry.h"
#include "surfaceArrays.h"
#include "triangleAdapter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Switches for Triangle: -p takes the segments as boundaries, -z numbers from zero, -Y and -S 0
// hold back added points, and -Q keeps it quiet. Zero-based numbering lets output indices look up
// the input points directly.
const char* const kOpeningSwitches = "-p -z -Y -S 0 -Q";

// Strictly inside (barycentric test with the signs fixed by the denominator).
bool pointInTriangle2D(const double p[2], const double a[2], const double b[2], const double c[2]) {
    const double e0[2] = {c[0] - a[0], c[1] - a[1]};
    const double e1[2] = {b[0] - a[0], b[1] - a[1]};
    const double e2[2] = {p[0] - a[0], p[1] - a[1]};
    const double d00 = e0[0] * e0[0] + e0[1] * e0[1];
    const double d11 = e1[0] * e1[0] + e1[1] * e1[1];
    const double d01 = e0[0] * e1[0] + e0[1] * e1[1];
    const double d02 = e0[0] * e2[0] + e0[1] * e2[1];
    const double d12 = e1[0] * e2[0] + e1[1] * e2[1];
    // For a = (0,0), b = (1,0), c = (0,1) and p = (0.25,0.25), den is 1 and u and w are 0.25, so p
    // is inside. At (0.5,0.5) u + w equals den, so a point on a side is outside. A triangle
    // without area gives den 0 and contains nothing.
    double den = d00 * d11 - d01 * d01;
    double u = d11 * d02 - d01 * d12;
    double w = d00 * d12 - d01 * d02;
    // Comparing against den instead of dividing by it avoids a division by zero, but needs den
    // positive, so all three signs are turned together.
    if (den < 0) {
        den = -den;
        u = -u;
        w = -w;
    }
    return u > 0 && w > 0 && den > u + w;
}

// GLU carries one opaque pointer per vertex. The index itself is stored in it and must not be
// dereferenced; index 0 travels as a null pointer. vertexOf reverses the cast.
void* vertexData(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }
int vertexOf(void* data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }

} // namespace

// Opens one primitive reported by the tessellator. The type is kept on the record because the
// vertex and end callbacks are not told it; self is the surface given to beginPolygon.
void splinterSurface::onTessBegin(int type, void* self) {
    auto* s = static_cast<splinterSurface*>(self);
    s->tessPrimitive = type;
    s->pendingState = 0;
    if (type == glu::kLineLoop) {
        // Drops a buffer left from an earlier loop before starting a new one. 300 is a starting
        // size; onTessVertex grows it.
        std::free(s->lineLoopVertices);
        s->lineLoopCapacity = 300;
        s->lineLoopCount = 0;
        s->lineLoopVertices = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 300));
    }
}

void splinterSurface::onTessVertex(void* data, void* self) {
    auto* s = static_cast<splinterSurface*>(self);
    const int v = vertexOf(data);
    switch (s->tessPrimitive) {
    case glu::kLineLoop:
        // Room for the new entry is made before it is written, since the length of a loop is not
        // known in advance.
        growFor(s->lineLoopVertices, s->lineLoopCapacity, s->lineLoopCount + 1);
        s->lineLoopVertices[s->lineLoopCount++] = v;
        break;
    case glu::kTriangles:
    case glu::kTriangleStrip:
    case glu::kTriangleFan:
        // After the first failure the remaining triangle vertices are ignored, and the mark stays
        // set for fillOpenings.
        if (!s->fillFailed && s->capVertex(v) != 0) s->fillFailed = true;
        break;
    default:
        break;
    }
}

// Hands a finished line loop to addOpeningLoop, which copies it, so the collecting buffer can be
// released straight away. Other primitives were dealt with vertex by vertex and need nothing here.
void splinterSurface::onTessEnd(void* self) {
    auto* s = static_cast<splinterSurface*>(self);
    if (s->tessPrimitive != glu::kLineLoop) return;
    s->addOpeningLoop(s->lineLoopCount, s->lineLoopVertices);
    releaseArray(s->lineLoopVertices, s->lineLoopCount, s->lineLoopCapacity);
}

// GLU calls this where contours cross or meet and it needs a vertex that was not fed. The new
// surface vertex gets its index passed back as the data pointer, so it later arrives in
// onTessVertex like an input vertex. The blend weights are not used.
void splinterSurface::onTessCombine(const double coords[3], void* const[4], const float[4], void** outData,
                                    void* self) {
    auto* s = static_cast<splinterSurface*>(self);
    *outData = vertexData(s->appendVertex(coords[0], coords[1], coords[2]));
}

// Reads the GL error and drops it; fillFailed is not touched, so an error reported here does not
// by itself make fillOpenings fail.
void splinterSurface::onTessError(int, void*) { (void)glu::lastGlError(); }

// Stores a private copy of the loop's vertex indices and reserves two plane coordinates per
// vertex, which projectLoop fills in later.
void splinterSurface::addOpeningLoop(int count, const int32_t* list) {
    // Chosen: the table grows when the tessellator reports more loops than it was sized for.
    growFor(openingLoops, openingLoopCapacity, openingLoopCount + 1);
    OpeningLoop& L = openingLoops[openingLoopCount++];
    // Zeroing matters beyond tidiness: nestId 0 means "not assigned yet" to pickOuterLoop, hole
    // starts as false, and a null triangles pointer can be freed.
    std::memset(&L, 0, sizeof L);
    L.vertexCount = count;
    L.vertices = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(count > 0 ? count : 1)));
    if (count > 0) std::memcpy(L.vertices, list, sizeof(int32_t) * static_cast<size_t>(count));
    L.coordinates = static_cast<double*>(std::calloc(static_cast<size_t>(count > 0 ? 2 * count : 2), sizeof(double)));
}

// Pointers and counts are cleared after freeing, so releasing the same loop twice does no harm.
void splinterSurface::releaseOpeningLoop(int loop) {
    OpeningLoop& L = openingLoops[loop];
    std::free(L.vertices);
    std::free(L.coordinates);
    std::free(L.triangles);
    L.vertices = nullptr;
    L.coordinates = nullptr;
    L.triangles = nullptr;
    L.vertexCount = L.triangleCount = 0;
}

void splinterSurface::releaseOpeningLoops() {
    for (int i = 0; i < openingLoopCount; ++i) releaseOpeningLoop(i);
    releaseArray(openingLoops, openingLoopCount, openingLoopCapacity);
}

// Closes the cut contours shell by shell and returns 0 or kInternalFailure. entries lists edge
// indices, with negative ones skipped, and starts gives the first entry of each contour. The array
// passes into the ownership of the surface and is freed here, so it must come from malloc and the
// caller must not use it afterwards.
int splinterSurface::fillOpenings(const double v[3], int entryCount, int* entries, int contourCount,
                                  const int* starts) {
    std::free(openingEntries);
    openingEntries = entries;
    openingEntryCount = entryCount;
    // Caps look away from the kept side by default, hence the reversed sign; capFacing later turns
    // them for a hollow.
    for (int a = 0; a < 3; ++a) tessNormal[a] = -v[a];
    // Edges with this index or a higher one were added during this fill.
    firstNewEdge = edgeCount;
    capFrameReady = false;
    capNormalIndex = 0;
    capTangentIndex = 0;
    fillFailed = false;
    // -1 means that no reversed normal exists yet; one is appended when the first inward-facing
    // shell needs it.
    capReverseNormalIndex = -1;
    if (normals) capNormalIndex = appendNormal({tessNormal[0], tessNormal[1], tessNormal[2], true});
    // This reserves an index that cap corners can refer to while filling. The values are written
    // once more at the end, after the cap's tangent and binormal may have changed.
    if (tangents)
        capTangentIndex = appendTangent(
            {capBinormal[0], capBinormal[1], capBinormal[2], capTangent[0], capTangent[1], capTangent[2], true});
    int result = 0;
    if (!tessellator && createTessellator() != 0) result = kInternalFailure;

    // A contour ends where the next one starts and the last ends at entryCount: starts 0 and 5
    // with 9 entries give 0 to 4 and 5 to 8.
    auto contourEnd = [&](int j) { return j + 1 < contourCount ? starts[j + 1] : entryCount; };
    std::vector<int> shellOf(static_cast<size_t>(contourCount > 0 ? contourCount : 0), -1);
    std::vector<int> groups;
    // Kept apart from shellOf so that a contour without a usable edge is recognised by its own
    // flag and not by a shell number.
    std::vector<bool> hasShell(shellOf.size(), false);
    for (int j = 0; j < contourCount && result == 0; ++j) {
        // The first usable edge decides the shell for the whole contour.
        for (int k = starts[j]; k < contourEnd(j); ++k) {
            if (entries[k] < 0) continue;
            shellOf[static_cast<size_t>(j)] = edges[entries[k]].shell;
            hasShell[static_cast<size_t>(j)] = true;
            break;
        }
        if (!hasShell[static_cast<size_t>(j)]) continue;
        bool known = false;
        // Collects distinct shells in order of appearance: contours in shells 4, 7, 4 give the
        // groups 4, 7.
        for (int g : groups) known |= g == shellOf[static_cast<size_t>(j)];
        if (!known) groups.push_back(shellOf[static_cast<size_t>(j)]);
    }
    if (result == 0) {
        glu::setWindingRule(tessellator, glu::Winding::NonZero);
        // With boundary only, GLU returns line loops instead of triangles, which is what sends the
        // result through addOpeningLoop. These settings persist, so one call serves the polygons
        // of all shells.
        glu::setBoundaryOnly(tessellator, true);
        glu::setNormal(tessellator, tessNormal[0], tessNormal[1], tessNormal[2]);
    }
    // Each shell forms its own polygon. Contours of one shell can then act on each other through
    // the winding rule, while those of another shell, such as a hollow inside it, are not merged
    // with them.
    for (size_t gi = 0; gi < groups.size() && result == 0; ++gi) {
        const int g = groups[gi];
        newEdgeShell = g;
        // Decided before this shell's caps are made, because openingFacing judges by the visible
        // faces beside the contour and a cap would be one of them.
        capFacing = openingFacing(g, contourCount, starts, shellOf.data());
        if (capFacing < 0 && normals && capReverseNormalIndex < 0)
            capReverseNormalIndex = appendNormal({-tessNormal[0], -tessNormal[1], -tessNormal[2], true});
        releaseOpeningLoops();
        growFor(openingLoops, openingLoopCapacity, contourCount + 10);
        glu::beginPolygon(tessellator, this);
        for (int j = 0; j < contourCount; ++j) {
            if (!hasShell[static_cast<size_t>(j)] || shellOf[static_cast<size_t>(j)] != g) continue;
            ++openingCounter;
            // Two usable edges are needed to tell in which direction the contour runs; with fewer
            // it is skipped.
            int first = -1, second = -1;
            for (int k = starts[j]; k < contourEnd(j) && second < 0; ++k) {
                if (entries[k] < 0) continue;
                if (first < 0)
                    first = entries[k];
                else
                    second = entries[k];
            }
            if (second < 0) continue;
            const SurfaceEdge& e1 = edges[first];
            const SurfaceEdge& e2 = edges[second];
            // Starts at the end of the first edge that the second does not share. For edges 3-7
            // and 7-9 the start is 3, and the walk feeds 3, then 7.
            int expected = (e2.vertexA == e1.vertexA || e2.vertexB == e1.vertexA) ? e1.vertexB : e1.vertexA;
            // GLU cannot take a coordinate that is not finite (it crashes): such a contour is not fed.
            bool finite = true;
            for (int k = starts[j]; k < contourEnd(j) && finite; ++k) {
                if (entries[k] < 0) continue;
                for (int v : {edges[entries[k]].vertexA, edges[entries[k]].vertexB})
                    finite = finite && std::isfinite(vertices[v].x) && std::isfinite(vertices[v].y) &&
                             std::isfinite(vertices[v].z);
            }
            if (!finite) continue;
            glu::beginContour(tessellator);
            for (int k = starts[j]; k < contourEnd(j); ++k) {
                if (entries[k] < 0) continue;
                const SurfaceEdge& e = edges[entries[k]];
                int fed;
                // Edges are stored in either direction, so the walk follows the expected vertex.
                // One vertex is fed per edge, its near end, and the far end becomes the next
                // expected one; a closed contour of n edges therefore feeds n vertices.
                if (expected == e.vertexA) {
                    fed = e.vertexA;
                    expected = e.vertexB;
                } else {
                    fed = e.vertexB;
                    expected = e.vertexA;
                }
                const double p[3] = {vertices[fed].x, vertices[fed].y, vertices[fed].z};
                glu::addVertex(tessellator, p, vertexData(fed));
            }
            glu::endContour(tessellator);
        }
        glu::endPolygon(tessellator);
        // The loops are complete once endPolygon has returned, so they can be nested and
        // triangulated here. A failure marked by a callback skips that step.
        if (fillFailed || polygonizeLoops() != 0) result = kInternalFailure;
        releaseOpeningLoops();
    }
    // Reached after failures as well, because the loops above stop on result instead of returning.
    std::free(openingEntries);
    openingEntries = nullptr;
    openingEntryCount = 0;
    if (tangents && capTangentIndex >= 0 && capTangentIndex < tangentCount)
        tangents[capTangentIndex] = {
            capBinormal[0], capBinormal[1], capBinormal[2], capTangent[0], capTangent[1], capTangent[2], true};
    return result;
}

// Finds which way the caps of a shell must face: 1 along tessNormal, -1 against it. It adds up the
// cross products of the contour edges, directed as the cap would run them, and compares the sum
// with the normal. A unit square run counter-clockwise about (0,0,1) sums to (0,0,2) and gives 1;
// run the other way it gives -1.
double splinterSurface::openingFacing(int shell, int contourCount, const int* starts, const int* shellOf) {
    auto contourEnd = [&](int j) { return j + 1 < contourCount ? starts[j + 1] : openingEntryCount; };
    double area[3] = {0, 0, 0};
    const double* ref = nullptr;
    for (int j = 0; j < contourCount; ++j) {
        if (shellOf[j] != shell) continue;
        for (int k = starts[j]; k < contourEnd(j); ++k) {
            const int e = openingEntries[k];
            if (e < 0) continue;
            int beside = -1;
            // The first visible face on the edge is taken as its neighbour; an edge without one
            // adds nothing to the sum.
            for (int u = 0; u < edges[e].faceCount && beside < 0; ++u)
                if (faces[edges[e].faces[u]].visible) beside = edges[e].faces[u];
            if (beside < 0) continue;
            int from = edges[e].vertexA, to = edges[e].vertexB;
            // Two faces that agree in orientation run their shared edge in opposite directions, so
            // the cap takes the reverse of the face beside it.
            if (runsCounterClockwise(from, to, beside)) std::swap(from, to);
            // One reference point serves all contours. For closed contours the sum does not depend
            // on which point it is, and hole contours running the other way subtract their area.
            if (!ref) ref = position(from);
            const double* a = position(from);
            const double* b = position(to);
            const double u[3] = {a[0] - ref[0], a[1] - ref[1], a[2] - ref[2]};
            const double w[3] = {b[0] - ref[0], b[1] - ref[1], b[2] - ref[2]};
            double c[3];
            crossProduct(u, w, c);
            for (int i = 0; i < 3; ++i) area[i] += c[i];
        }
    }
    // Chosen: a contour set without area (or without faces beside it) keeps the plane's way.
    return dotProduct(area, tessNormal) < 0 ? -1 : 1;
}

// Turns the collected loops into cap triangles: project, nest, then triangulate each outer loop
// with its holes. No loops counts as success.
int splinterSurface::polygonizeLoops() {
    if (openingLoopCount == 0) return 0;
    // All loops go through the projection built from this one, so their plane coordinates can be
    // compared with each other.
    const int o = pickOuterLoop();
    buildLoopProjection(o);
    for (int i = 0; i < openingLoopCount; ++i) projectLoop(i);
    // A single loop has nothing to nest, so the separate triangulation and the containment tests
    // are skipped.
    if (openingLoopCount == 1) return triangulatePolygonWithHoles(0);

    // Has to precede the nesting: loopContainsLoop searches these triangles, and the interior
    // points found here later mark the holes.
    for (int i = 0; i < openingLoopCount; ++i) triangulateLoopAlone(i);
    // Levels count from 1 because 0 means unassigned. Each round assigns at least the picked loop,
    // so the search ends.
    for (int k = 1;; ++k) {
        const int q = pickOuterLoop();
        if (q < 0) break;
        openingLoops[q].nestId = k;
        // With three loops nested A, B, C from outside in, round 1 picks A and makes B its hole. C
        // also lies in B and is left over, so round 2 picks it as an outer loop of its own.
        for (int r = 0; r < openingLoopCount; ++r) {
            if (openingLoops[r].nestId != 0 || !loopContainsLoop(q, r)) continue;
            // A loop that another unassigned loop or a hole of this level also contains is an
            // island inside a hole: it waits for its own pick.
            bool deeper = false;
            for (int j = 0; j < openingLoopCount && !deeper; ++j) {
                if (j == r || j == q) continue;
                if ((openingLoops[j].nestId == 0 || openingLoops[j].nestId == k) && loopContainsLoop(j, r))
                    deeper = true;
            }
            if (deeper) continue;
            openingLoops[r].hole = true;
            openingLoops[r].nestId = k;
        }
    }
    for (int i = 0; i < openingLoopCount; ++i)
        if (triangulatePolygonWithHoles(i) != 0) return kInternalFailure;
    return 0;
}

// Picks the unassigned loop that reaches furthest down one axis, or -1 if none is left. A loop
// enclosing another reaches further than the one inside it, so the pick is not contained in
// another unassigned loop.
int splinterSurface::pickOuterLoop() const {
    if (openingLoopCount == 1) return 0;
    int j = 0;
    while (j < openingLoopCount && openingLoops[j].nestId != 0) ++j;
    if (j == openingLoopCount) return -1;
    const double nx = std::fabs(tessNormal[0]), ny = std::fabs(tessNormal[1]), nz = std::fabs(tessNormal[2]);
    // The axis with the smallest normal component is least perpendicular to the plane, so
    // positions along it do differ. For the normal (0,0,1) that is axis 0, for (1,0,0) axis 1.
    const int axis = (nx <= ny && nx <= nz) ? 0 : ((ny <= nx && ny <= nz) ? 1 : 2);
    int answer = j;
    double m = 0;
    bool first = true;
    for (int k = 0; k < openingLoops[j].vertexCount; ++k) {
        const double c = position(openingLoops[j].vertices[k])[axis];
        if (first || c < m) m = c;
        first = false;
    }
    for (int l = j + 1; l < openingLoopCount; ++l) {
        if (openingLoops[l].nestId != 0) continue;
        for (int k = 0; k < openingLoops[l].vertexCount; ++k) {
            const double c = position(openingLoops[l].vertices[k])[axis];
            // The strict comparison keeps the earlier loop on a tie, and first covers the case
            // that no vertex has been seen yet.
            if (first || c < m) {
                m = c;
                answer = l;
                first = false;
            }
        }
    }
    return answer;
}

// Builds the matrix that maps space to plane coordinates, using the normal, the direction d to a
// far vertex, and a third direction perpendicular to both. Inverting the matrix with these as
// columns gives a point's share of each.
void splinterSurface::buildLoopProjection(int loop) {
    const OpeningLoop& L = openingLoops[loop];
    double basis[9];
    double inverse[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (L.vertexCount >= 2) {
        const double* p0 = position(L.vertices[0]);
        // The vertex furthest from the first gives the longest direction, which stays clear of a
        // zero vector unless all vertices coincide.
        int far = 1;
        double best = -1;
        for (int k = 1; k < L.vertexCount; ++k) {
            const double* p = position(L.vertices[k]);
            const double d2 =
                (p[0] - p0[0]) * (p[0] - p0[0]) + (p[1] - p0[1]) * (p[1] - p0[1]) + (p[2] - p0[2]) * (p[2] - p0[2]);
            if (k == 1 || d2 > best) {
                best = d2;
                far = k;
            }
        }
        const double* pf = position(L.vertices[far]);
        const double d[3] = {pf[0] - p0[0], pf[1] - p0[1], pf[2] - p0[2]};
        double c[3];
        // For n = (0,0,1) and d = (2,0,0), c is (0,-2,0), and the point (1,1,5) maps to
        // (0.5,-0.5,-5). The plane image is scaled, with d having length 1, and mirrored as seen
        // from the tip of n, so a winding read there is not the winding in space.
        crossProduct(d, tessNormal, c);
        const double cols[3][3] = {
            {tessNormal[0], tessNormal[1], tessNormal[2]}, {d[0], d[1], d[2]}, {c[0], c[1], c[2]}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) basis[3 * r + k] = cols[k][r];
        // Without an inverse the projection becomes zero, and all points then land on (0,0).
        if (!invertMatrix3(basis, inverse)) std::memset(inverse, 0, sizeof inverse);
    }
    // Rows (0,1,0), (0,0,1), (-1,0,0): a point alpha*n + beta*d + gamma*c maps to (beta, gamma, -alpha).
    const double O[9] = {0, 1, 0, 0, 0, 1, -1, 0, 0};
    multiplyMatrix3(O, inverse, loopProjection);
}

// Keeps the two plane coordinates and drops the third, which measures position along the normal.
// It needs loopProjection to have been built.
void splinterSurface::projectLoop(int loop) {
    OpeningLoop& L = openingLoops[loop];
    for (int k = 0; k < L.vertexCount; ++k) {
        double q[3];
        transformPoint3(loopProjection, position(L.vertices[k]), q);
        L.coordinates[2 * k] = q[0];
        L.coordinates[2 * k + 1] = q[1];
    }
}

// Triangulates one loop as if it had no holes, to serve the containment test and to find a point
// inside it. If this fails, triangleCount stays 0 and the loop then contains no other.
void splinterSurface::triangulateLoopAlone(int loop) {
    OpeningLoop& L = openingLoops[loop];
    const int n = L.vertexCount;
    L.interior[0] = L.interior[1] = 0;
    std::free(L.triangles);
    L.triangles = nullptr;
    L.triangleCount = 0;
    if (n < 3) return; // Triangle would stop the process on such input
    std::vector<int> segments(2 * static_cast<size_t>(n));
    // Joins each point to the next and the last to the first: four points give 0-1, 1-2, 2-3, 3-0.
    for (int i = 0; i < n; ++i) {
        segments[2 * static_cast<size_t>(i)] = i;
        segments[2 * static_cast<size_t>(i) + 1] = (i + 1) % n;
    }
    TriangleInput in;
    in.numPoints = n;
    in.points = L.coordinates;
    in.numSegments = n;
    in.segments = segments.data();
    TriangleOutput out;
    if (triangulatePlanar(kOpeningSwitches, in, out) != 0) return;
    L.triangleCount = out.numTriangles();
    if (L.triangleCount > 0) {
        L.triangles = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 3 * static_cast<size_t>(L.triangleCount)));
        for (int i = 0; i < 3 * L.triangleCount; ++i) L.triangles[i] = out.triangles[static_cast<size_t>(i)];
    }
    // The centre of the first triangle lies inside the loop even where the loop is concave, which
    // the average of all its vertices would not ensure. Corners (0,0), (3,0), (0,3) give (1,1). If
    // points were added, the interior point stays at (0,0).
    if (out.numPoints() == n && L.triangleCount > 0) {
        for (int c = 0; c < 2; ++c)
            L.interior[c] = (out.points[2 * static_cast<size_t>(out.triangles[0]) + static_cast<size_t>(c)] +
                             out.points[2 * static_cast<size_t>(out.triangles[1]) + static_cast<size_t>(c)] +
                             out.points[2 * static_cast<size_t>(out.triangles[2]) + static_cast<size_t>(c)]) /
                            3;
    }
}

// Tests just the first vertex of r against the triangles of q. That is enough as long as the
// outlines do not cross, since r then lies wholly inside or wholly outside.
bool splinterSurface::loopContainsLoop(int q, int r) const {
    const OpeningLoop& Q = openingLoops[q];
    const OpeningLoop& R = openingLoops[r];
    if (R.vertexCount < 1) return false;
    const double* p = R.coordinates;
    auto pt = [&Q](int i) { return Q.coordinates + 2 * i; };
    for (int t = 0; t < Q.triangleCount; ++t) {
        const int i0 = Q.triangles[3 * t], i1 = Q.triangles[3 * t + 1], i2 = Q.triangles[3 * t + 2];
        // Indices beyond the loop belong to points added by the triangulation, for which the loop
        // holds no coordinates.
        if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= Q.vertexCount || i1 >= Q.vertexCount || i2 >= Q.vertexCount) continue;
        // The same triangle is tried from each of its corners, as rounding close to a side can
        // differ between them; one hit is enough.
        if (pointInTriangle2D(p, pt(i0), pt(i1), pt(i2)) || pointInTriangle2D(p, pt(i2), pt(i0), pt(i1)) ||
            pointInTriangle2D(p, pt(i1), pt(i2), pt(i0)))
            return true;
    }
    return false;
}

// Fills one outer loop, leaving out the holes of its nesting level. Holes return at once because
// they are handled with their outer loop. It returns kInternalFailure when a cap edge or triangle
// cannot be made, and cap triangles made before that stay.
int splinterSurface::triangulatePolygonWithHoles(int loop) {
    if (openingLoops[loop].hole) return 0;
    const int n = openingLoops[loop].vertexCount;
    if (n < 3) return 0; // nothing Triangle could close; never hand it fewer than three points
    std::vector<double> points;
    std::vector<int> vertexOfPoint, segments;
    std::vector<double> holePoints;
    auto addRing = [&](const OpeningLoop& L) {
        // Point numbers continue across rings, so a ring's segments are offset by the points
        // before it. After an outer ring of four points, a hole of three gets the segments 4-5,
        // 5-6, 6-4.
        const int base = static_cast<int>(vertexOfPoint.size());
        for (int k = 0; k < L.vertexCount; ++k) {
            points.push_back(L.coordinates[2 * k]);
            points.push_back(L.coordinates[2 * k + 1]);
            vertexOfPoint.push_back(L.vertices[k]);
            segments.push_back(base + k);
            segments.push_back(base + (k + 1) % L.vertexCount);
        }
    };
    addRing(openingLoops[loop]);
    for (int h = 0; h < openingLoopCount; ++h) {
        const OpeningLoop& H = openingLoops[h];
        // Chosen: a hole ring of fewer than three points encloses nothing and is left out.
        if (h == loop || !H.hole || H.nestId != openingLoops[loop].nestId || H.vertexCount < 3) continue;
        addRing(H);
        // Triangle clears the area around this point up to the nearest segments. An island inside
        // the hole has another nestId and is not part of this input, so the whole hole is emptied.
        holePoints.push_back(H.interior[0]);
        holePoints.push_back(H.interior[1]);
    }
    TriangleInput in;
    in.numPoints = static_cast<int>(vertexOfPoint.size());
    in.points = points.data();
    // Each ring is closed and has as many segments as points.
    in.numSegments = in.numPoints;
    in.segments = segments.data();
    in.numHoles = static_cast<int>(holePoints.size() / 2);
    in.holes = holePoints.empty() ? nullptr : holePoints.data();
    TriangleOutput out;
    // A failed call counts as a triangulation that added points: the opening stays open there.
    if (triangulatePlanar(kOpeningSwitches, in, out) != 0 || out.numPoints() != in.numPoints) return 0;
    for (int t = 0; t < out.numTriangles(); ++t) {
        // Translates Triangle's point numbers back to surface vertices. The equal point count
        // checked above keeps each index within vertexOfPoint.
        const int a = vertexOfPoint[static_cast<size_t>(out.triangles[3 * static_cast<size_t>(t)])];
        const int b = vertexOfPoint[static_cast<size_t>(out.triangles[3 * static_cast<size_t>(t) + 1])];
        const int c = vertexOfPoint[static_cast<size_t>(out.triangles[3 * static_cast<size_t>(t) + 2])];
        const int e0 = findOrAddCapEdge(a, b);
        if (e0 < 0) return kInternalFailure;
        const int e1 = findOrAddCapEdge(b, c);
        if (e1 < 0) return kInternalFailure;
        const int e2 = findOrAddCapEdge(c, a);
        if (e2 < 0) return kInternalFailure;
        // makeCapTriangle takes no arguments and gets its edges through this member, so all three
        // must be set, in the order a-b, b-c, c-a, before the call.
        triangleEdges[0] = e0;
        triangleEdges[1] = e1;
        triangleEdges[2] = e2;
        if (makeCapTriangle() != 0) return kInternalFailure;
    }
    return 0;
}
