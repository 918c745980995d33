// newTetClip: face planes, splitting of non-flat polygons, per-face data and triangulation.
#include "newTetClip.h"

#include "clipGeometry.h"
#include "tessellateLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

using namespace ntc;

namespace {

// Polygons up to this many corners are split along their best-shaped diagonal, one at a time:
// findDiagonal() tests every edge for every pair of corners, O(n^3) per diagonal, a few
// thousand segment tests at 16 corners. Larger ones (a cylinder's cap, a scanned outline) are
// triangulated whole by GLU's sweep in O(n log n): a 1,000-corner cap took minutes the
// other way.
constexpr int kMaxSearchedCorners = 16;

// True when two edges of the closed outline that share no corner touch or cross
// (segmentContact), as the all-pairs test finds, but with the edges bucketed in a grid of about
// n cells over the outline's (u, v) box: only edges sharing a cell are tested. Each edge's box
// is widened by 1e-9 of the outline's size, far more than the rounding that lets
// segmentContact count a point as touching, so no touching pair is missed.
bool outlineTouchesItself(const PolyPoint* pts, int n) {
    double lo[2] = {pts[0].u, pts[0].v}, hi[2] = {pts[0].u, pts[0].v};
    for (int i = 1; i < n; ++i) {
        lo[0] = std::min(lo[0], pts[i].u), hi[0] = std::max(hi[0], pts[i].u);
        lo[1] = std::min(lo[1], pts[i].v), hi[1] = std::max(hi[1], pts[i].v);
    }
    const double pad = 1e-9 * std::max(hi[0] - lo[0], hi[1] - lo[1]);
    // With 1,000 corners g is 31, which makes 961 cells. The lower limit of 1 matters because g is
    // the divisor in w below.
    const int g = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(n))));
    const double w[2] = {(hi[0] - lo[0]) / g, (hi[1] - lo[1]) / g};
    auto cell = [&](double x, int axis) {
        // An outline without extent along an axis has w = 0 there and is sent to cell 0 before the
        // division. The clamps below catch padded box ends that fall outside the grid, and x = hi,
        // which gives c = g.
        if (!(w[axis] > 0.0)) return 0;
        const double c = std::floor((x - lo[axis]) / w[axis]);
        return c < 0.0 ? 0 : c >= g ? g - 1 : static_cast<int>(c);
    };
    // Edge e runs from corner e to corner e + 1 (the last one closes the outline).
    std::vector<std::vector<int>> cells(static_cast<size_t>(g) * static_cast<size_t>(g));
    // An edge enters each cell that its padded box covers, not just those its line passes through.
    // A pair can therefore be tested more than once, which costs time but cannot change the
    // answer.
    for (int e = 0; e < n; ++e) {
        const PolyPoint& a = pts[e];
        const PolyPoint& b = pts[(e + 1) % n];
        const int u0 = cell(std::min(a.u, b.u) - pad, 0), u1 = cell(std::max(a.u, b.u) + pad, 0);
        const int v0 = cell(std::min(a.v, b.v) - pad, 1), v1 = cell(std::max(a.v, b.v) + pad, 1);
        for (int cu = u0; cu <= u1; ++cu)
            for (int cv = v0; cv <= v1; ++cv)
                cells[static_cast<size_t>(cu) * static_cast<size_t>(g) + static_cast<size_t>(cv)].push_back(e);
    }
    for (const std::vector<int>& list : cells)
        for (size_t x = 0; x < list.size(); ++x)
            for (size_t y = x + 1; y < list.size(); ++y) {
                const int e = list[x], f = list[y]; // e < f: edges enter their cells in order
                // Neighbouring edges meet at their common corner by design and would count as a
                // contact. Edges 0 and n - 1 are neighbours too, since both use corner 0.
                if (f == e + 1 || (e == 0 && f == n - 1)) continue;
                const double A[2] = {pts[e].u, pts[e].v}, B[2] = {pts[(e + 1) % n].u, pts[(e + 1) % n].v};
                const double C[2] = {pts[f].u, pts[f].v}, D[2] = {pts[(f + 1) % n].u, pts[(f + 1) % n].v};
                if (segmentContact(A, B, C, D) != 0) return true;
            }
    return false;
}

} // namespace

// Returns 1 when two of the first n corners in tempFV_ lie at exactly the same position, else 0.
// There is no tolerance: corners a rounding error apart count as different.
int newTetClip::duplicateTest(int n) const {
    if (n > kMaxSearchedCorners) {
        // Sorted by position, coinciding corners (the same vertex, or two at one position) are
        // neighbours: O(n log n) instead of every pair.
        std::vector<const Vertex*> sorted(static_cast<size_t>(n));
        for (int a = 0; a < n; ++a) sorted[static_cast<size_t>(a)] = tempFV_[a].vertex;
        auto before = [](const Vertex* p, const Vertex* q) {
            return std::lexicographical_compare(p->pos, p->pos + 3, q->pos, q->pos + 3);
        };
        std::sort(sorted.begin(), sorted.end(), before);
        // In sorted order a corner is never less than the one in front of it, so "not before" can
        // only mean equal. One pass over adjacent pairs is enough.
        for (size_t a = 1; a < sorted.size(); ++a)
            if (!before(sorted[a - 1], sorted[a])) return 1;
        return 0;
    }
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            const Vertex* va = tempFV_[a].vertex;
            const Vertex* vb = tempFV_[b].vertex;
            if (va == vb || (va->pos[0] == vb->pos[0] && va->pos[1] == vb->pos[1] && va->pos[2] == vb->pos[2]))
                return 1;
        }
    return 0;
}

// Stores the unit direction and the squared length of the way between two points. Identical points
// give -1 with both zeroed, so a caller that ignores the result can still test len2, as
// finalizeFace() does.
int newTetClip::setupLeg(Leg* leg, const double from[3], const double to[3]) {
    double v[3];
    sub3(v, to, from);
    double l2 = dot3(v, v);
    if (l2 == 0.0) {
        // Squares of tiny components can underflow to zero although the points differ, so a zero
        // sum alone does not prove a null leg. Only a zero from the rescue as well is treated as
        // an error.
        const double r2 = rescuedLength2(v);
        if (r2 == 0.0) {
            msg("ERROR: setupLeg(): null unit vector");
            leg->dir[0] = leg->dir[1] = leg->dir[2] = 0.0;
            leg->len2 = 0.0;
            return -1;
        }
        l2 = r2 * 0x1p-172;
        const double len = std::sqrt(r2);
        for (int a = 0; a < 3; ++a) leg->dir[a] = v[a] / len;
    } else {
        const double len = std::sqrt(l2);
        for (int a = 0; a < 3; ++a) leg->dir[a] = v[a] / len;
    }
    leg->len2 = l2;
    return 0;
}

// Newell normal of a polygon given as corner pointers.
static void newellNormal(PolyPoint* const* pts, int n, double N[3]) {
    // The sum points to the side from which the corners run anticlockwise and is as long as twice
    // the area. For the square (0,0), (1,0), (1,1), (0,1) in the xy plane, N[2] collects 0 + 1 + 1
    // + 0 = 2. Collinear corners leave next to nothing, so the callers check normalise3().
    N[0] = N[1] = N[2] = 0.0;
    for (int c = 0; c < n; ++c) {
        const PolyPoint* q = pts[c];
        const PolyPoint* r = pts[(c + n - 1) % n];
        const PolyPoint* t = pts[(c + 1) % n];
        N[0] += q->y * (t->z - r->z);
        N[1] += q->z * (t->x - r->x);
        N[2] += q->x * (t->y - r->y);
    }
}

// Writes each corner's u and v in the plane across N. Measuring from the first corner keeps them
// about as small as the polygon itself, however far it lies from the origin; x, y, z and index are
// left alone.
static void projectToBasis(PolyPoint* const* pts, int n, const double N[3]) {
    double U[3], V[3];
    planeBasis(N, U, V);
    const double o[3] = {pts[0]->x, pts[0]->y, pts[0]->z};
    for (int c = 0; c < n; ++c) {
        const double d[3] = {pts[c]->x - o[0], pts[c]->y - o[1], pts[c]->z - o[2]};
        pts[c]->u = dot3(U, d);
        pts[c]->v = dot3(V, d);
    }
}

// The end of either search: the diagonal (bi, bj) chosen, or none found (bi < 0).
int newTetClip::chosenDiagonal(int bi, int bj, int* jOut) {
    if (bi < 0) {
        msg("INTERNAL ERROR: findDiagonal(): no diagonal");
        return -1;
    }
    *jOut = bj;
    return bi;
}

// Returns i and sets *jOut to j, with i < j, or returns -1 and leaves *jOut untouched. Both are
// positions in pts, not vertex numbers, and they are never neighbours, so each part has at least
// three corners.
int newTetClip::findDiagonal(PolyPoint** pts, int nvert, int* jOut) {
    if (nvert <= 3) {
        msg("INTERNAL ERROR: findDiagonal(): nvert = %d", nvert);
        return -1;
    }
    double N[3];
    newellNormal(pts, nvert, N);
    if (!normalise3(N)) {
        msg("ERROR: findDiagonal(): degenerate or non-planar face");
        return -1;
    }
    if (nvert > kMaxSearchedCorners) return findBalancedDiagonal(pts, nvert, N, jOut);
    projectToBasis(pts, nvert, N);
    auto uv = [&](int c, double out[2]) {
        out[0] = pts[c]->u;
        out[1] = pts[c]->v;
    };
    // A diagonal needs a score above 0, and of equal ones the first found stays. Reordering the
    // loops could therefore change the triangulation.
    double best = 0.0;
    int bi = -1, bj = -1;
    for (int i = 0; i < nvert; ++i) {
        for (int j = i + 2; j < nvert; ++j) {
            if (i == 0 && j == nvert - 1) continue;
            double Pi[2], Pj[2];
            uv(i, Pi);
            uv(j, Pj);
            bool blocked = false;
            for (int k = 0; k < nvert && !blocked; ++k) {
                const PolyPoint* a = pts[(k + nvert - 1) % nvert];
                const PolyPoint* b = pts[k];
                // Edges ending at i or j touch the diagonal in any case; the angle test below
                // deals with them. The comparison is by pointer, so a different corner at the same
                // position is not exempt.
                if (a == pts[i] || a == pts[j] || b == pts[i] || b == pts[j]) continue;
                const double A[2] = {a->u, a->v}, B[2] = {b->u, b->v};
                if (segmentContact(Pi, Pj, A, B) != 0) blocked = true;
            }
            if (blocked) continue;
            // The diagonal must leave each end strictly inside the corner's interior angle.
            auto inside = [&](int c, int other, double* score) {
                double P[2], Nx[2], Pr[2], O[2];
                uv(c, P);
                uv((c + 1) % nvert, Nx);
                uv((c + nvert - 1) % nvert, Pr);
                uv(other, O);
                const double e1x = Nx[0] - P[0], e1y = Nx[1] - P[1];
                const double e0x = Pr[0] - P[0], e0y = Pr[1] - P[1];
                const double gx = O[0] - P[0], gy = O[1] - P[1];
                // A is the interior angle at corner c, and the diagonal divides it into fromNext
                // and toPrev. At corner (0, 0) of a unit square A is 90 degrees and the diagonal
                // to (1, 1) leaves 45 on either side, so the score is 45 degrees.
                const double A = turnAngle(e1x, e1y, e0x, e0y);
                const double toPrev = turnAngle(gx, gy, e0x, e0y);
                const double fromNext = turnAngle(e1x, e1y, gx, gy);
                // A line across a notch runs outside the polygon yet may cross no edge, so the
                // contact test alone would let it pass.
                if (A <= toPrev || A <= fromNext) return false;
                if (score) *score = toPrev < fromNext ? toPrev : fromNext;
                return true;
            };
            double score = 0.0;
            if (!inside(i, j, nullptr) || !inside(j, i, &score)) continue;
            if (score > best) {
                best = score;
                bi = i;
                bj = j;
            }
        }
    }
    return chosenDiagonal(bi, bj, jOut);
}

// Every inner edge of a triangulation is a diagonal; of the sweep's, the one that halves the
// corner count best is taken, so that pieces split again (a face still not flat, or a mode
// that wants triangles) shrink geometrically instead of by one corner a time.
int newTetClip::findBalancedDiagonal(PolyPoint** pts, int nvert, const double N[3], int* jOut) {
    // Three ints per triangle; the failure is reported under the name of the search it serves.
    if (nvert > 2 && !triStack_.reserve(3 * size_t(nvert - 2), "findDiagonal", message_)) return -1;
    // A failed sweep gives a negative count. The loop then does nothing and chosenDiagonal()
    // reports that no diagonal was found.
    const int count = tessellateLoop(pts, nvert, N, triStack_.data());
    int bi = -1, bj = -1, bestImbalance = nvert;
    for (int t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k) {
            int i = triStack_[3 * t + k], j = triStack_[3 * t + (k + 1) % 3];
            if (i > j) std::swap(i, j);
            if (j - i < 2 || (i == 0 && j == nvert - 1)) continue;
            // The piece i..j has j - i + 1 corners. With nvert = 20, i = 3 and j = 12 it has 10,
            // an imbalance of 0, and the other piece has 12 because both keep the diagonal's ends.
            const int imbalance = std::abs(nvert - 2 * (j - i + 1));
            if (imbalance < bestImbalance) {
                bestImbalance = imbalance;
                bi = i;
                bj = j;
            }
        }
    return chosenDiagonal(bi, bj, jOut);
}

// Reduces the first n corners of tempFV_ to one flat polygon or triangle and stores it in f with
// its plane. Each split hands one piece to a SplitFace, which gets corners and ids but no plane
// here, and the loop goes on with the rest. A split removes at least one corner, so it ends at
// three at the latest.
int newTetClip::computeFacePlane(Face* f, int n) {
    for (;;) {
        if (n == 3) {
            const double* p0 = tempFV_[0].vertex->pos;
            const double* p1 = tempFV_[1].vertex->pos;
            const double* p2 = tempFV_[2].vertex->pos;
            double a[3], b[3], N[3];
            sub3(a, p1, p0);
            sub3(b, p2, p0);
            cross3(N, a, b);
            if (!normalise3(N)) return fail("ERROR: degenerate surface triangle (null normal)");
            std::memcpy(f->plane.n, N, sizeof N);
            std::memcpy(f->plane.ref, p0, sizeof f->plane.ref);
            f->plane.d = -dot3(N, p0);
            break;
        }
        // Only these two modes keep polygons with more than three corners; in the others the block
        // is skipped and splitting goes on down to a triangle.
        if (clipOpt_ == PM_OPT_CLIP || clipOpt_ == PM_OPT_CLIP_INTERIOR) {
            for (int c = 0; c < n; ++c) {
                const double* p = tempFV_[c].vertex->pos;
                polyPts_[c] = PolyPoint{p[0], p[1], p[2], 0.0, 0.0, c};
                polyPtrs_[c] = &polyPts_[c];
            }
            double N[3];
            newellNormal(polyPtrs_.data(), n, N);
            if (!normalise3(N))
                return fail("ERROR: computeFacePlane(): null normal vector computed for face %d", f->inputFace);
            double centroid[3] = {0.0, 0.0, 0.0};
            for (int c = 0; c < n; ++c)
                for (int a = 0; a < 3; ++a) centroid[a] += tempFV_[c].vertex->pos[a];
            for (int a = 0; a < 3; ++a) centroid[a] /= n;
            std::memcpy(f->plane.n, N, sizeof N);
            std::memcpy(f->plane.ref, centroid, sizeof centroid);
            f->plane.d = -dot3(N, centroid);
            projectToBasis(polyPtrs_.data(), n, N);
            auto P = [&](int c, double out[2]) {
                out[0] = polyPts_[c].u;
                out[1] = polyPts_[c].v;
            };
            if (n > kMaxSearchedCorners) {
                if (outlineTouchesItself(polyPts_.data(), n))
                    return fail("ERROR: computeFacePlane(): self-intersecting face");
            } else {
                double A[2], B[2], C[2], D[2];
                P(n - 1, A);
                P(0, B);
                // The closing edge is compared with edges 1 to n - 3, which share no corner with
                // it. The loops below take each edge i against edges 0 to i - 2. For n = 4 that
                // makes two tests: edge 3 against 1 and edge 2 against 0.
                for (int e = 1; e <= n - 3; ++e) {
                    P(e, C);
                    P(e + 1, D);
                    if (segmentContact(A, B, C, D) != 0)
                        return fail("ERROR: computeFacePlane(): self-intersecting face");
                }
                for (int i = n - 2; i >= 2; --i) {
                    P(i, A);
                    P(i + 1, B);
                    for (int e = 0; e <= i - 2; ++e) {
                        P(e, C);
                        P(e + 1, D);
                        if (segmentContact(A, B, C, D) != 0)
                            return fail("ERROR: computeFacePlane(): self-intersecting face");
                    }
                }
            }
            double maxR2 = 0.0, maxDev = 0.0;
            for (int c = 0; c < n; ++c) {
                const double* p = tempFV_[c].vertex->pos;
                const double r2 = dist2(p, centroid);
                const double dev = std::fabs(dot3(N, p) + f->plane.d);
                if (r2 > maxR2) maxR2 = r2;
                if (dev > maxDev) maxDev = dev;
            }
            // Flat means that the largest distance from the plane is under 2^-48 of the largest
            // distance from the centroid. For a polygon reaching 1 unit from its centroid that is
            // about 3.6e-15, so even slightly warped input is split.
            if (0x1p-96 * maxR2 > maxDev * maxDev) break;
        }
        // Not flat (or a mode that wants triangles only): split along a diagonal and go again.
        for (int c = 0; c < n; ++c) {
            const double* p = tempFV_[c].vertex->pos;
            polyPts_[c] = PolyPoint{p[0], p[1], p[2], 0.0, 0.0, c};
            polyPtrs_[c] = &polyPts_[c];
        }
        int j = 0;
        const int i = findDiagonal(polyPtrs_.data(), n, &j);
        if (i < 0) return -1;
        SplitFace* sf = getSplitFace();
        if (!sf) return -1;
        sf->face.faceId = f->faceId;
        sf->face.inputFace = f->inputFace;
        sf->face.numFVs = j - i + 1;
        const size_t bytes = sizeof(FaceVertex) * (size_t)(j - i + 1);
        sf->face.fvs = static_cast<FaceVertex*>(clipMalloc(bytes));
        if (!sf->face.fvs) return fail("ERROR: computeFacePlane(): malloc(%lu) failed", (unsigned long)bytes);
        // Corners i and j stay in both pieces. With n = 6, i = 1 and j = 4 the new piece gets 1,
        // 2, 3, 4 and the rest closes up to 0, 1, 4, 5, so n becomes 4. The copy must come first,
        // because the memmove overwrites the corners between.
        std::memcpy(static_cast<void*>(sf->face.fvs), tempFV_.data() + i, bytes);
        std::memmove(static_cast<void*>(tempFV_.data() + i + 1), tempFV_.data() + j,
                     sizeof(FaceVertex) * (size_t)(n - j));
        n = n - (j - i + 1) + 2;
    }
    // An array that f already has is reused. Room for the n corners passed in is enough, since n
    // only shrinks.
    if (!f->fvs) {
        const size_t bytes = sizeof(FaceVertex) * (size_t)n;
        f->fvs = static_cast<FaceVertex*>(clipMalloc(bytes));
        if (!f->fvs) return fail("ERROR: computeFacePlane(): malloc(%lu) failed", (unsigned long)bytes);
    }
    std::memcpy(static_cast<void*>(f->fvs), tempFV_.data(), sizeof(FaceVertex) * (size_t)n);
    f->numFVs = n;
    return 0;
}

// Needs the final corners and plane, so it has to follow computeFacePlane(). Run it once per face:
// each call appends the corners to their vertices' lists again. Those lists then point into
// f->fvs, which must not move or be freed while they are in use.
int newTetClip::finalizeFace(Face* f) {
    const int n = f->numFVs;
    if (2 * size_t(n) > scratch2D_.capacity()) {
        if (!scratch2D_.reserve(2 * size_t(n), "finalizeFace", message_)) return -1;
        std::memset(scratch2D_.data(), 0, sizeof(double) * 2 * (size_t)n);
    }
    for (int i = 0; i < n; ++i) {
        FaceVertex* fv = &f->fvs[i];
        Vertex* v = fv->vertex;
        fv->next = nullptr;
        fv->prev = v->fvTail;
        if (v->fvTail)
            v->fvTail->next = fv;
        else
            v->fvHead = fv;
        v->fvTail = fv;
    }
    const size_t ebytes = sizeof(Leg) * (size_t)n;
    f->edges = static_cast<Leg*>(clipCalloc(ebytes));
    if (!f->edges) return fail("ERROR: finalizeFace(): malloc(%lu) failed", (unsigned long)ebytes);
    for (int i = 0; i < n; ++i) {
        setupLeg(&f->edges[i], f->fvs[i].vertex->pos, f->fvs[(i + 1) % n].vertex->pos);
        if (f->edges[i].len2 == 0.0) msg("WARNING: degenerate surface face (null edge)");
    }
    double maxTol = 0.0;
    for (int a = 0; a < 3; ++a) {
        f->bounds[2 * a] = 1e300;
        f->bounds[2 * a + 1] = -1e300;
    }
    for (int i = 0; i < n; ++i) {
        const Vertex* v = f->fvs[i].vertex;
        for (int a = 0; a < 3; ++a) {
            if (v->pos[a] < f->bounds[2 * a]) f->bounds[2 * a] = v->pos[a];
            if (v->pos[a] > f->bounds[2 * a + 1]) f->bounds[2 * a + 1] = v->pos[a];
        }
        if (v->tol > maxTol) maxTol = v->tol;
    }
    // The vertices' tol is on the scale of a squared length, the face's is a plain length, hence
    // the root of the largest.
    f->tol = std::sqrt(maxTol);
    const double ax = std::fabs(f->plane.n[0]), ay = std::fabs(f->plane.n[1]), az = std::fabs(f->plane.n[2]);
    // The axis counts from 1 and ties go to the later one: a normal of (0, 0.7, 0.7) gives 3. The
    // chosen component of a unit normal is at least 1/sqrt(3) in size, so the division for the
    // area below stays well away from zero.
    f->axis = (ax > ay && ax > az) ? 1 : (ay > az ? 2 : 3);
    f->dominant = f->plane.n[f->axis - 1];
    if (options_ & (PM_OPT_AREA_REPORT | PM_OPT_QUIET_LOCATE | PM_OPT_CLASSIFY)) {
        const int ua = f->axis == 1 ? 1 : 0;
        const int va = f->axis == 3 ? 1 : 2;
        for (int i = 0; i < n; ++i) {
            scratch2D_[2 * i] = f->fvs[i].vertex->pos[ua];
            scratch2D_[2 * i + 1] = f->fvs[i].vertex->pos[va];
        }
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const int im1 = (i + n - 1) % n, im2 = (i + n - 2) % n;
            // The terms add up to twice the signed area of the face's projection along the axis.
            // Dividing by the dominant component undoes the foreshortening: a projected area of 2
            // with a component of 0.8 gives 2.5.
            sum += scratch2D_[2 * im1] * (scratch2D_[2 * i + 1] - scratch2D_[2 * im2 + 1]);
        }
        f->area = f->excessArea = std::fabs(sum / (2.0 * f->dominant));
    }
    return 0;
}

int newTetClip::triangulate(const int* loop, int n) {
    if (n < 3) return 0;
    // Each split repeats two corners and n corners take n - 3 splits, so the pieces end up in n +
    // 2(n - 3) = 3n - 6 slots, 12 for a hexagon.
    if (growTempVerticesArray(n) != 0 || growTempVertexPtrsArray(3 * n - 6 > n ? 3 * n - 6 : n) != 0) return -1;
    // Room for (start, count) pairs of the diagonal search or for the sweep's triangles.
    if (!triStack_.reserve(3 * size_t(n - 2), "triangulate", message_)) return -1;
    for (int i = 0; i < n; ++i) {
        const TempVertex& tv = tempVerts_[loop[i]];
        polyPts_[i] = PolyPoint{tv.pos[0], tv.pos[1], tv.pos[2], 0.0, 0.0, loop[i]};
        cornerPtrs_[i] = &polyPts_[i];
    }
    auto emit = [this](int a, int b, int c) {
        // A bad triangle is reported and skipped with 0, so the rest of the loop is still output.
        // Only a nonzero result from emitTriangle() stops it.
        if (a == b || b == c || a == c) {
            msg("INTERNAL ERROR: surface triangle with duplicate indices: %ld %ld %ld", (long)a, (long)b, (long)c);
            return 0;
        }
        TempVertex* ta = &tempVerts_[a];
        TempVertex* tb = &tempVerts_[b];
        TempVertex* tc = &tempVerts_[c];
        auto same = [](const TempVertex* p, const TempVertex* q) {
            return p->pos[0] == q->pos[0] && p->pos[1] == q->pos[1] && p->pos[2] == q->pos[2];
        };
        if (same(ta, tb) || same(tc, ta) || same(tc, tb)) {
            msg("WARNING: surface triangle with co-located vertices");
            return 0;
        }
        return emitTriangle(ta, tb, tc);
    };
    if (n > kMaxSearchedCorners) {
        double N[3];
        newellNormal(cornerPtrs_.data(), n, N);
        if (!normalise3(N)) {
            msg("ERROR: triangulate(): degenerate or non-planar loop");
            return -1;
        }
        const int count = tessellateLoop(cornerPtrs_.data(), n, N, triStack_.data());
        if (count < 0) {
            msg("ERROR: triangulate(): self-intersecting loop");
            return -1;
        }
        for (int t = 0; t < count; ++t) {
            const int* c = triStack_.data() + 3 * t;
            if (emit(polyPts_[c[0]].index, polyPts_[c[1]].index, polyPts_[c[2]].index) != 0) return -1;
        }
        return 0;
    }
    int top = 1, used = n;
    // Pieces are (start, count) pairs and lie one after another in cornerPtrs_. The outer loop
    // also reaches the pieces appended while it runs.
    triStack_[0] = 0;
    triStack_[1] = n;
    for (int e = 0; e < top; ++e) {
        while (triStack_[2 * e + 1] > 3) {
            const int start = triStack_[2 * e], cnt = triStack_[2 * e + 1];
            int jr = 0;
            // Here cnt cannot exceed kMaxSearchedCorners, so findDiagonal() tests the corner pairs
            // itself. Its other branch would write the sweep's triangles over the pairs held in
            // triStack_.
            const int ir = findDiagonal(cornerPtrs_.data() + start, cnt, &jr);
            if (ir < 0) return -1;
            const int I = start + ir, J = start + jr, end = start + cnt; // absolute positions
            // Both pieces need the diagonal's ends, two slots more than before, so the pieces
            // behind this one move up by two and their starts follow.
            std::memmove(cornerPtrs_.data() + end + 2, cornerPtrs_.data() + end,
                         sizeof(PolyPoint*) * (size_t)(used - end));
            for (int k = 0; k < top; ++k)
                if (triStack_[2 * k] >= end && k != e) triStack_[2 * k] += 2;
            used += 2;
            const int sub = J - I + 1;
            // The piece is saved first because closing the gap overwrites it. With cnt = 6 and the
            // diagonal from 1 to 4, kept is 4 (corners 0, 1, 4, 5) and sub is 4 (corners 1, 2, 3,
            // 4): eight slots in place of six.
            std::memcpy(polyPtrs_.data(), cornerPtrs_.data() + I, sizeof(PolyPoint*) * (size_t)sub);
            std::memmove(cornerPtrs_.data() + I + 1, cornerPtrs_.data() + J, sizeof(PolyPoint*) * (size_t)(end - J));
            const int kept = cnt - (J - I - 1);
            std::memcpy(cornerPtrs_.data() + start + kept, polyPtrs_.data(), sizeof(PolyPoint*) * (size_t)sub);
            triStack_[2 * e + 1] = kept;
            triStack_[2 * top] = start + kept;
            triStack_[2 * top + 1] = sub;
            ++top;
        }
    }
    for (int e = 0; e < top; ++e) {
        const int start = triStack_[2 * e];
        if (emit(cornerPtrs_[start]->index, cornerPtrs_[start + 1]->index, cornerPtrs_[start + 2]->index) != 0)
            return -1;
    }
    return 0;
}
