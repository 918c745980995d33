// Islands of a mesh (faces joined through shared geometric edges), the edge-through-face
// self-intersection test, and the orientation and nesting of closed islands.
#include "meshVerify.h"

#include "ShuffleRng.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Splits the mesh into islands, finds edges that pass through faces, and judges which way closed
// islands face and how they nest. buildIslands must come first, as it numbers faces, edges and
// points and allocates the pair tables. checkSelfIntersection then marks the island pairs that
// cross, and checkIslandOrientation reads those marks before it fills the containment table with
// random-ray tests. Both rest on loopWinding, which tells whether a segment passes through a loop
// and overwrites s and t of the loop's corners. The allocator here takes at least one element, so
// null means failure even for a count of 0.
template <class T>
T* allocateZeroed(size_t count) {
    T* p = static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
    if (!p) {
        mv.message.set("MEMORY: doVerify(): malloc(%lu) failed", static_cast<unsigned long>(count * sizeof(T)));
        reportLine(mv.message.text());
    }
    return p;
}

void position(const MvPoint* p, double out[3]) { out[0] = p->x, out[1] = p->y, out[2] = p->z; }

// The face and its edge-connected neighbours get island n (an explicit stack: the spread can
// reach every face of the mesh).
void markIsland(MvFace* start, int n) {
    std::vector<MvFace*> stack{start};
    // A face is numbered when it is put on the stack, not when it is taken off, so it cannot be
    // stacked twice. The caller must pass a face whose island is still -1.
    start->island = n;
    while (!stack.empty()) {
        MvFace* face = stack.back();
        stack.pop_back();
        for (MvLoop* loop = face->firstLoop; loop; loop = loop->next) {
            for (MvCorner* c = loop->firstCorner; c; c = c->next) {
                MvEdge* e = c->edge;
                if (!e) continue;
                if (e->island != -1 && e->island != n) {
                    mv.message.set("INTERNAL: edge island = %d != %d", e->island, n);
                    reportLine(mv.message.text());
                }
                e->island = n;
                // loopEdges lists the corners of all sides lying on this geometric edge. Faces
                // therefore join even when their Maya vertices differ but coincide in position.
                for (int k = 0; k < e->loopUseCount; ++k) {
                    MvFace* other = e->loopEdges[k]->face;
                    if (other->island != -1) continue;
                    other->island = n;
                    stack.push_back(other);
                }
            }
        }
    }
}

// Compares merged points and not Maya vertices, so a corner counts as shared even when the two
// sides use different vertices at one position. Corners of holes count as well.
bool corneredBy(const MvFace* f, const MvPoint* p) {
    for (const MvLoop* loop = f->firstLoop; loop; loop = loop->next)
        for (const MvCorner* c = loop->firstCorner; c; c = c->next)
            if (c->vertex->point == p) return true;
    return false;
}

// The segment crosses the face: through its outer loop and through none of its holes.
bool segmentCrossesFace(const double p0[3], const double p1[3], MvFace* f) {
    if (!f->firstLoop || loopWinding(p0, p1, f->firstLoop) == 0) return false;
    for (MvLoop* hole = f->firstLoop->next; hole; hole = hole->next)
        if (loopWinding(p0, p1, hole) != 0) return false;
    return true;
}

// Squared distance of p from the whole line through s, as |dir x (p - s)|^2, which holds only for
// a unit dir. With dir (1,0,0), s at the origin and p (5,3,4) the cross product is (0,-4,3) and
// the result 25. Points behind s are not excluded here; the caller does that.
double rayDistanceSq(const double dir[3], const double s[3], const double p[3]) {
    const double d[3] = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
    const double c[3] = {dir[1] * d[2] - dir[2] * d[1], dir[2] * d[0] - dir[0] * d[2], dir[0] * d[1] - dir[1] * d[0]};
    return c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether the ray from s along dir passes too close to an end or an edge of island m.
bool rayUnusable(const MvIsland& m, const double s[3], const double dir[3]) {
    for (int k = 0; k < m.edgeCount; ++k) {
        double A[3], B[3];
        position(m.edges[k]->lowPoint, A);
        position(m.edges[k]->highPoint, B);
        const double toA[3] = {A[0] - s[0], A[1] - s[1], A[2] - s[2]};
        const double toB[3] = {B[0] - s[0], B[1] - s[1], B[2] - s[2]};
        const double pa = dot(dir, toA), pb = dot(dir, toB);
        // pa is how far A lies along the ray. Ends behind the start by more than tol are ignored,
        // since the distance is measured to the full line.
        if (pa >= -mv.tol && rayDistanceSq(dir, s, A) < mv.tolSq) return true;
        if (pb >= -mv.tol && rayDistanceSq(dir, s, B) < mv.tolSq) return true;
        if (!(pa >= -mv.tol || pb >= -mv.tol)) continue;
        const double E[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
        const double W0[3] = {s[0] - A[0], s[1] - A[1], s[2] - A[2]};
        // Terms for the closest approach of the line s + b dir to the edge A + a E. U is the
        // determinant of that 2 by 2 system, shortened because dir has unit length, and it goes to
        // 0 as the edge becomes parallel to the ray.
        const double R = dot(E, E), S = dot(dir, E), U = R - S * S, V = dot(dir, W0), W = dot(E, W0);
        double d[3];
        // Dividing by a U this small would be meaningless. For a nearly parallel edge b is fixed
        // at 0 and a is solved from one equation, with the larger of S and R as divisor.
        if (U < mv.tinySq) {
            const double a = S > R ? V / S : W / R;
            for (int i = 0; i < 3; ++i) d[i] = W0[i] - a * E[i];
        } else {
            const double Y = W - S * V;
            // Y / U is the position along the edge. Outside 0 to 1 the nearest edge point is an
            // end, and both ends were tested above. With R = 4, S = 0 and W = 6, Y is 6 against U
            // = 4, so a would be 1.5 and the edge is skipped.
            if (Y < 0 || Y > U) continue;
            const double a = Y / U, b = (S * W - R * V) / U;
            for (int i = 0; i < 3; ++i) d[i] = W0[i] + b * dir[i] - a * E[i];
        }
        if (dot(d, d) < mv.tolSq) return true;
    }
    return false;
}

bool islandInsideIsland(int j, int m) {
    const MvIsland& inner = mv.islands[j];
    const MvIsland& outer = mv.islands[m];
    int inside = 0;
    for (int i = 0; i < inner.pointCount; ++i) {
        double s[3];
        position(inner.points[i], s);
        // A point farther from the origin than every point of the outer island cannot lie inside
        // it, and saves the ray tests.
        if (dot(s, s) > outer.maxNormSq) continue;
        bool shared = false;
        for (int k = 0; k < outer.pointCount && !shared; ++k) {
            const MvPoint* q = outer.points[k];
            // A ray from a point that is also a corner of the outer island would pass too close to
            // that corner in every direction, so such a point is counted as inside without one.
            shared = q->x == s[0] && q->y == s[1] && q->z == s[2];
        }
        if (shared) {
            ++inside;
            continue;
        }
        // Twice the outer island's largest distance from the origin puts F outside the ball that
        // holds the island, so the segment from F to s starts outside.
        const double reach = 2 * std::sqrt(outer.maxNormSq);
        // Directions passing near an edge or corner are drawn again, because a crossing there
        // could be counted twice or missed. A point that finds no usable direction in 10000 tries
        // is not counted as inside.
        for (int attempt = 0; attempt < 10000; ++attempt) {
            double F[3];
            for (double& x : F) x = shuffleRng2().next() * ShuffleRng::kToUnit - 0.5;
            const double length = std::sqrt(dot(F, F));
            for (double& x : F) x = length > 0 ? x / length * reach : x;
            double dir[3] = {F[0] - s[0], F[1] - s[1], F[2] - s[2]};
            double sq = dot(dir, dir);
            if (sq == 0) {
                for (double& x : dir) x *= kMvUnderflowRescue;
                sq = dot(dir, dir);
            }
            const double dl = std::sqrt(sq);
            for (double& x : dir) x = dl > 0 ? x / dl : x;
            if (rayUnusable(outer, s, dir)) continue;
            int crossings = 0;
            // Parity decides: coming from outside, an odd number of faces crossed means that s is
            // inside. Three crossings add 1, two add 0.
            for (int f = 0; f < outer.faceCount; ++f) crossings += segmentCrossesFace(F, s, outer.faces[f]);
            inside += crossings % 2;
            break;
        }
    }
    // Majority vote over the inner island's points, with a tie counting as outside: of 8 points at
    // least 5 must be inside.
    return 2 * inside > inner.pointCount;
}

// True when island a lies inside island b, the order in which checkIslandOrientation fills the
// table: the row is the inner island and the column the outer one. The table exists only for two
// or more islands.
bool contains(int a, int b) { return mv.containTable[size_t(a) * size_t(mv.islandCount) + size_t(b)] != 0; }
bool intersects(int a, int b) { return mv.intersectTable[pairIndex(a, b)] != 0; }

} // namespace

// Slot of an unordered pair in a triangular table: (0,1) is 0, (0,2) is 1, (1,2) is 2 and (0,3) is
// 3. The two numbers must differ, since (1,1) would land on the slot of (0,2).
int pairIndex(int a, int b) {
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return lo + hi * (hi - 1) / 2;
}

int loopWinding(const double p0[3], const double p1[3], MvLoop* loop) {
    const double n[3] = {loop->nx, loop->ny, loop->nz};
    const double D[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double toC[3] = {loop->cx - p0[0], loop->cy - p0[1], loop->cz - p0[2]};
    const double g = dot(toC, n) / dot(D, n);
    // A segment parallel to the plane divides by 0 and makes g infinite or NaN. Writing the test
    // as a negated range rejects both, along with planes met beyond the ends.
    if (!(g >= 0 && g <= 1)) return 0;
    const double X[3] = {p0[0] + g * D[0], p0[1] + g * D[1], p0[2] + g * D[2]};
    // The axis along which the normal is largest is dropped, which keeps the projected loop from
    // collapsing to a line. Axis 1 keeps y and z, axis 2 keeps x and z, axis 3 keeps x and y.
    const int a = loop->dominantAxis == 1 ? 1 : 0;
    const int b = loop->dominantAxis == 3 ? 1 : 2;
    for (MvCorner* c = loop->firstCorner; c; c = c->next) {
        double q[3];
        position(c->vertex->point, q);
        c->s = q[a], c->t = q[b];
    }
    const double x1 = X[a], x2 = X[b];
    int winding = 0;
    const MvCorner* previous = loop->lastCorner;
    for (const MvCorner* c = loop->firstCorner; c; previous = c, c = c->next) {
        const double side = (c->s - previous->s) * (x2 - previous->t) - (c->t - previous->t) * (x1 - previous->s);
        // Each side covers a half-open range of t, so a corner exactly at the height of x2 is not
        // counted for both of its sides. For the square (0,0), (2,0), (2,2), (0,2) and the point
        // (1,1), only the rising side at s = 2 counts and the result is 1. The sign depends on the
        // projection, so callers test only for nonzero.
        if (previous->t <= x2 && x2 < c->t && side > 0)
            ++winding;
        else if (c->t <= x2 && x2 < previous->t && side < 0)
            --winding;
    }
    return winding;
}

int buildIslands() {
    int count = 0;
    for (int f = 0; f < mv.faceCount; ++f)
        if (mv.faces[f].island == -1) markIsland(&mv.faces[f], count++);
    if (count == 0) return 0;
    if (!(mv.islands = new (std::nothrow) MvIsland[size_t(count)]())) {
        mv.message.set("MEMORY: doVerify(): malloc(%lu) failed",
                       static_cast<unsigned long>(size_t(count) * sizeof(MvIsland)));
        reportLine(mv.message.text());
        return kMvRuntimeError;
    }
    // Set before the lists are allocated, so that freeVerifyData also releases the islands filled
    // up to a failure.
    mv.islandCount = count;
    for (int j = 0; j < count; ++j) {
        MvIsland& island = mv.islands[j];
        for (int p = 0; p < mv.pointCount; ++p) {
            for (MvEdge* e = mv.points[p].firstEdge; e; e = e->next) {
                if (e->island != j) continue;
                ++island.edgeCount;
                // Points get their island through edges. One touched by two islands is renumbered
                // by the later one, but the earlier has already listed it, so it appears in both
                // lists. Moving the counting out of this loop would lose that.
                e->lowPoint->island = e->highPoint->island = j;
            }
        }
        for (int p = 0; p < mv.pointCount; ++p) island.pointCount += mv.points[p].island == j;
        for (int f = 0; f < mv.faceCount; ++f) island.faceCount += mv.faces[f].island == j;
        if (!(island.edges = allocateZeroed<MvEdge*>(size_t(island.edgeCount))) ||
            !(island.points = allocateZeroed<MvPoint*>(size_t(island.pointCount))) ||
            !(island.faces = allocateZeroed<MvFace*>(size_t(island.faceCount))))
            return kMvRuntimeError;
        int k = 0;
        for (int p = 0; p < mv.pointCount; ++p)
            for (MvEdge* e = mv.points[p].firstEdge; e; e = e->next)
                if (e->island == j) island.edges[k++] = e;
        k = 0;
        for (int p = 0; p < mv.pointCount; ++p) {
            MvPoint* q = &mv.points[p];
            if (q->island != j) continue;
            island.points[k++] = q;
            island.maxNormSq = std::fmax(island.maxNormSq, q->x * q->x + q->y * q->y + q->z * q->z);
        }
        k = 0;
        for (int f = 0; f < mv.faceCount; ++f)
            if (mv.faces[f].island == j) island.faces[k++] = &mv.faces[f];
    }
    if (count >= 2) {
        // One byte per unordered pair for intersections and one per ordered pair for containment:
        // 4 islands need 6 and 16. A single island has no pairs, and the tables stay null.
        if (!(mv.intersectTable = allocateZeroed<uint8_t>(size_t(count) * size_t(count - 1) / 2)) ||
            !(mv.containTable = allocateZeroed<uint8_t>(size_t(count) * size_t(count))))
            return kMvRuntimeError;
    }
    return 0;
}

// Percentage to show, or -1 when there is nothing new. The division is done only after another 10
// million edge-face pairs, and a repeated percentage is dropped: 25 million of 50 million is chunk
// 2 and gives 50, while a call at 26 million gives -1.
int SelfIntersectProgress::next(double done, double total) {
    const long long chunk = static_cast<long long>(done / 10000000.0);
    if (chunk == lastChunk) return -1;
    lastChunk = chunk;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == lastPercent) return -1;
    lastPercent = percent;
    return percent;
}

int checkSelfIntersection(const MDagPath& path, MSelectionList& result) {
    const double total = double(mv.faceCount) * double(mv.edgeCount);
    double done = 0;
    SelfIntersectProgress progress;
    int count = 0;
    for (int f = 0; f < mv.faceCount; ++f) {
        MvFace* face = &mv.faces[f];
        if (!mv.options.silent && f > 0) {
            const int percent = progress.next(done, total);
            if (percent >= 0) {
                mv.message.set("self-intersection test %d%% complete", percent);
                showInfo(mv.message.text());
            }
        }
        for (int p = 0; p < mv.pointCount; ++p) {
            for (MvEdge* e = mv.points[p].firstEdge; e; e = e->next) {
                // Box test first, since the loops visit every pair of face and edge. The
                // comparisons are strict, so boxes that merely touch go on to the exact test.
                if (face->minX > e->maxX || e->minX > face->maxX || face->minY > e->maxY || e->minY > face->maxY ||
                    face->minZ > e->maxZ || e->minZ > face->maxZ)
                    continue;
                // An edge that ends at a corner of the face meets it there by construction and is
                // not an intersection.
                if (corneredBy(face, e->lowPoint) || corneredBy(face, e->highPoint)) continue;
                double a[3], b[3];
                position(e->lowPoint, a);
                position(e->highPoint, b);
                if (!segmentCrossesFace(a, b, face)) continue;
                // Crossings between different islands are normally left for
                // checkIslandOrientation, by way of the table. With the full option they are
                // reported here and the table stays unmarked.
                if (mv.options.fullSelfIntersect || face->island == e->island) {
                    ++count;
                    char* at = appendText(mv.message.buffer(), "MESH: face %d", f);
                    at = appendEdgeList(at, *e, path, result);
                    appendText(at, " SELF-INTERSECT: edge intersects face");
                    reportLine(mv.message.text(), mv.options.verbose);
                    result.add(path, face->component, false);
                } else if (mv.intersectTable && e->island >= 0) {
                    // An edge used by no face (a Maya edge of no polygon) belongs to no island:
                    // there is no pair to mark, and island -1 would index outside the table.
                    mv.intersectTable[pairIndex(e->island, face->island)] = 1;
                }
            }
        }
        done += mv.edgeCount;
    }
    if (!mv.options.silent) showInfo("self-intersection test 100% complete");
    if (count == 0) return 0;
    mv.message.set("MESH: SELF-INTERSECT: found %d edge-face intersection%s", count, count >= 2 ? "s" : "");
    reportLine(mv.message.text());
    return kMvIrregularity;
}

int checkIslandOrientation() {
    int flags = 0;
    for (int j = 0; j < mv.islandCount; ++j) {
        MvIsland& island = mv.islands[j];
        if (island.pointCount == 0) continue;
        double c[3] = {0, 0, 0};
        for (int i = 0; i < island.pointCount; ++i)
            c[0] += island.points[i]->x, c[1] += island.points[i]->y, c[2] += island.points[i]->z;
        for (double& x : c) x /= island.pointCount;
        const MvPoint* vMax = nullptr;
        // Below any squared distance, so the first point is taken even when it coincides with the
        // mean.
        double far = -1;
        for (int i = 0; i < island.pointCount; ++i) {
            double q[3];
            position(island.points[i], q);
            const double d =
                (q[0] - c[0]) * (q[0] - c[0]) + (q[1] - c[1]) * (q[1] - c[1]) + (q[2] - c[2]) * (q[2] - c[2]);
            if (d > far) far = d, vMax = island.points[i];
        }
        const double w[3] = {vMax->x - c[0], vMax->y - c[1], vMax->z - c[2]};
        const MvEdge* eMax = nullptr;
        double best = 0;
        for (int k = 0; k < island.edgeCount; ++k) {
            const MvEdge* e = island.edges[k];
            if (e->lowPoint != vMax && e->highPoint != vMax) continue;
            double d[3] = {e->lowPoint->x - e->highPoint->x, e->lowPoint->y - e->highPoint->y,
                           e->lowPoint->z - e->highPoint->z};
            double sq = dot(d, d);
            if (sq == 0) {
                // d is enlarged as a whole, so the ratio of dot(d, w) to the length is unchanged.
                for (double& x : d) x *= kMvUnderflowRescue;
                sq = dot(d, d);
            }
            const double length = sq == 0 ? 1 : std::sqrt(sq);
            const double across = std::fabs(dot(d, w)) / length;
            // Of the edges at the farthest point, the one most nearly perpendicular to w is kept,
            // as its faces are the likeliest to face along w.
            if (!eMax || across < best) eMax = e, best = across;
        }
        // The test assumes a closed island, in which an edge is used by exactly two polygon sides.
        // Any other count ends the check with a runtime error.
        if (!eMax || eMax->loopUseCount != 2) {
            mv.message.set("INTERNAL: eMax->loopUseCount = %d != 2", eMax ? eMax->loopUseCount : 0);
            reportLine(mv.message.text());
            return flags | kMvRuntimeError;
        }
        const MvLoop* l0 = eMax->loopEdges[0]->loop;
        const MvLoop* l1 = eMax->loopEdges[1]->loop;
        const double d0 = l0->nx * w[0] + l0->ny * w[1] + l0->nz * w[2];
        const double d1 = l1->nx * w[0] + l1->ny * w[1] + l1->nz * w[2];
        // At the point farthest from the mean, outward is the direction of w. The normal with the
        // larger component along w decides, as the other face may be almost edge-on to it.
        island.inward = (std::fabs(d1) > std::fabs(d0) ? d1 : d0) < 0;
        if (!island.inward) continue;
        for (int m = 0; m < mv.islandCount; ++m) {
            if (m == j || !intersects(m, j)) continue;
            reportLine("MESH: SELF-INTERSECT: island with inward face normals intersects another island");
            flags |= kMvIrregularity;
            break;
        }
    }
    // Nesting is not examined once an inward island was found to cross another.
    if (flags & kMvIrregularity) return flags;

    if (mv.islandCount >= 2) {
        for (int j = 0; j < mv.islandCount; ++j) {
            for (int m = 0; m < mv.islandCount; ++m) {
                // Two islands cannot lie inside one another, and crossing islands are not nested,
                // so these pairs need no ray tests.
                if (m == j || contains(m, j) || intersects(j, m)) continue;
                if (islandInsideIsland(j, m)) mv.containTable[size_t(j) * size_t(mv.islandCount) + size_t(m)] = 1;
            }
        }
    }
    int uncontained = 0;
    for (int j = 0; j < mv.islandCount; ++j) {
        int holder = -1;
        if (mv.islandCount >= 2) {
            for (int m = 0; m < mv.islandCount; ++m) {
                if (m == j || !contains(j, m)) continue;
                // Keeps the innermost holder. If j lies in both A and B, and B lies in A, then
                // contains(B, A) replaces A with B.
                if (holder < 0 || contains(m, holder)) holder = m;
            }
        }
        if (holder >= 0) {
            // Along a chain of nested islands the direction must alternate, as with a solid and
            // the cavity in it. Equal directions at neighbouring levels are reported.
            if (mv.islands[j].inward == mv.islands[holder].inward) {
                mv.message.set("MESH: NESTED ISLANDS: nested islands with %sward face normals",
                               mv.islands[j].inward ? "in" : "out");
                reportLine(mv.message.text());
                flags |= kMvIrregularity;
            }
        } else if (mv.islands[j].inward) {
            ++uncontained;
        }
    }
    if (uncontained != 0) {
        flags |= kMvIrregularity;
        if (mv.islandCount == 1)
            mv.message.set("MESH: INWARD NORMALS: mesh has inward face normals");
        else
            mv.message.set("MESH: INWARD NORMALS: %d island%s (of %d) %s uncontained with inward face normals",
                           uncontained, uncontained >= 2 ? "s" : "", mv.islandCount, uncontained == 1 ? "is" : "are");
        reportLine(mv.message.text());
    }
    return flags;
}
