/*
 * Wraps a convex hull around a set of points by growing it face by face across open edges. build()
 * fills the lattice and runs wrap() from successive start points until an attempt repeats no
 * triangle; getFaces() then hands out the result in portions. Inside wrap(), an edge is popped,
 * findHullPoint() gathers the points of its face in workList, and planarHull() orders them into
 * polygon if there are several. The new face's borders are toggled on the edge stack, and the
 * attempt is complete when that stack is empty. The work buffers are shared by these steps, so
 * each step's output must be used before the next one overwrites it.
 */
#include "exactHull.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Lexicographic extremes of the start rules: +1 takes the largest coordinate, -1 the smallest.
constexpr int kExtremeRules[8][3] = {
    {+1, +1, +1}, {+1, -1, +1}, {-1, -1, +1}, {+1, +1, -1}, {+1, -1, -1}, {-1, +1, -1}, {-1, +1, +1}, {-1, -1, -1},
};

// Looks at the numerator alone, which is enough while denominators are positive.
int fractionSign(const Fraction& f) { return f.num < 0 ? -1 : (f.num > 0 ? 1 : 0); }

} // namespace

exactHull::exactHull() = default;

exactHull::~exactHull() {
    // Moves the live edges and faces into the pools first, so freeing the two pools frees them as
    // well.
    reset();
    while (edgePool) {
        hullEdge* next = edgePool->stackNext;
        delete edgePool;
        edgePool = next;
    }
    while (facePool) {
        hullFace* next = facePool->next;
        delete facePool;
        facePool = next;
    }
    delete[] workList;
    delete[] polygon;
    delete[] planar;
}

// Retires all edges and faces to the pools for reuse. The lattice and pointCount stay, so build()
// can call this between attempts on the same points. It also clears `failed`, which must therefore
// be read before the next reset.
void exactHull::reset() {
    while (edgeStack) {
        hullEdge* e = edgeStack;
        edgeStack = e->stackNext;
        e->stackNext = edgePool;
        edgePool = e;
    }
    // Retired edges keep stale bucket links, so the heads must be cleared; pushEdge rewrites the
    // links when a record is reused.
    for (auto& head : edgeTable) head = nullptr;
    while (faceList) {
        hullFace* f = faceList;
        faceList = f->next;
        f->next = facePool;
        facePool = f;
    }
    nfaces = 0;
    failed = false;
    faceCursor = nullptr;
    facesRemaining = 0;
}

void exactHull::setPoints() {
    // The extra entry is for planarHull, which repeats the pivot after the sorted list: with 5
    // points, all on one face, positions 0 to 4 are taken and the pivot goes to 5. Needs
    // pointCount to be set beforehand.
    if (capacity >= pointCount + 1) return;
    delete[] workList;
    delete[] polygon;
    delete[] planar;
    capacity = pointCount + 1;
    workList = new int32_t[capacity]();
    polygon = new int32_t[capacity]();
    planar = new planarPoint[capacity]();
}

int exactHull::build(const double* points, const int* indices, int n) {
    reset();
    pointCount = 0;
    lattice.clear();
    firstOccurrence.clear();
    if (n < 1) return 0;

    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = points[3 * indices[0] + a];
    for (int i = 0; i < n; ++i) {
        const double* p = points + 3 * static_cast<int64_t>(indices[i]);
        for (int a = 0; a < 3; ++a) {
            // A non-finite coordinate would make the lattice conversion undefined.
            if (!std::isfinite(p[a])) return 0;
            if (p[a] < lo[a]) lo[a] = p[a];
            if (p[a] > hi[a]) hi[a] = p[a];
        }
    }
    double c[3];
    // c is the middle of the bounding box and D the largest distance from it along one axis. A
    // single scale serves all three axes, so the piece keeps its proportions.
    for (int a = 0; a < 3; ++a) c[a] = lo[a] + (hi[a] - lo[a]) / 2;
    double D = 0;
    for (int i = 0; i < n; ++i) {
        const double* p = points + 3 * static_cast<int64_t>(indices[i]);
        for (int a = 0; a < 3; ++a) {
            const double d = std::fabs(p[a] - c[a]);
            if (d > D) D = d;
        }
    }
    if (D == 0) return 0;
    const double scale = 32767.0 / D;
    // A spread near the limits of double (overflowing box, subnormal D) leaves the lattice
    // undefined too; chosen: treat it like a piece without spread.
    if (!std::isfinite(D) || !std::isfinite(scale) || !std::isfinite(c[0]) || !std::isfinite(c[1]) ||
        !std::isfinite(c[2]))
        return 0;

    for (int i = 0; i < n; ++i) {
        const double* p = points + 3 * static_cast<int64_t>(indices[i]);
        LatticePoint q;
        // The cast truncates toward zero, so the 0.5 makes the range lopsided. On an axis running
        // from 0 to 10 with c = 5 and D = 5, the point at 10 gives 32767.5 and becomes 32767,
        // while the point at 0 gives -32766.5 and becomes -32766.
        q.x = static_cast<int32_t>((p[0] - c[0]) * scale + 0.5);
        q.y = static_cast<int32_t>((p[1] - c[1]) * scale + 0.5);
        q.z = static_cast<int32_t>((p[2] - c[2]) * scale + 0.5);
        // Points that snap to the same lattice position are merged into the earliest one. The
        // later steps rely on distinct points, and firstOccurrence remembers which list position
        // each kept point came from.
        bool seen = false;
        for (const LatticePoint& kept : lattice) {
            if (equal(kept, q)) {
                seen = true;
                break;
            }
        }
        if (seen) continue;
        lattice.push_back(q);
        firstOccurrence.push_back(i);
    }
    pointCount = static_cast<int32_t>(lattice.size());
    if (pointCount < 2) return 0; // unreachable with a finite spread; kept so secondPoint never reads past the points

    setPoints();
    // Point lines printed before any planar step of this build show zeros.
    std::memset(planar, 0, sizeof(planarPoint) * static_cast<size_t>(capacity));

    // One attempt per start rule. A repeated triangle sets `failed` and moves on to the next rule;
    // the other bad endings stop the build at once and drop the partial faces.
    for (int r = 0; r < pointCount; ++r) {
        reset();
        setPoints();
        const WrapEnd end = wrap(r);
        if (end == WrapEnd::NoHullPoint) {
            reset();
            return 0;
        }
        if (end == WrapEnd::SortFailed) {
            reset();
            return -1;
        }
        if (end == WrapEnd::AllSame) {
            reset();
            return 0;
        }
        if (!failed) break;
    }
    if (failed) std::fputs("duplicate triangle\n", stdout);
    // Chosen: the faces of a build whose every attempt failed are mapped like a successful
    // build's, so every corner a caller receives is a position in its own list.
    for (hullFace* f = faceList; f; f = f->next)
        for (int32_t& corner : f->corner) corner = firstOccurrence[static_cast<size_t>(corner)];
    return nfaces;
}

// Continues where the previous call stopped: with 12 faces and max = 5, successive calls return 5,
// 5, 2 and 0.
int exactHull::getFaces(int* dst, int max) {
    if (!dst) return facesRemaining;
    int count = max < facesRemaining ? max : facesRemaining;
    // A negative max copies nothing and leaves the cursor where it is.
    if (count < 0) count = 0;
    for (int i = 0; i < count; ++i) {
        dst[3 * i] = faceCursor->corner[0];
        dst[3 * i + 1] = faceCursor->corner[1];
        dst[3 * i + 2] = faceCursor->corner[2];
        faceCursor = faceCursor->next;
    }
    facesRemaining -= count;
    return count;
}

// Multiplying by the rule's sign turns a search for the smallest coordinate into one for the
// largest. Rule 1 takes the largest x, among those the smallest y, among those the largest z.
// Rules from 8 on give point 0, wherever it lies.
int exactHull::extremePoint(int rule) const {
    if (rule >= 8) return 0;
    const int* s = kExtremeRules[rule];
    int best = 0;
    for (int i = 1; i < pointCount; ++i) {
        const LatticePoint& p = lattice[static_cast<size_t>(i)];
        const LatticePoint& q = lattice[static_cast<size_t>(best)];
        const int64_t key[3] = {int64_t(s[0]) * p.x, int64_t(s[1]) * p.y, int64_t(s[2]) * p.z};
        const int64_t bestKey[3] = {int64_t(s[0]) * q.x, int64_t(s[1]) * q.y, int64_t(s[2]) * q.z};
        if (key[0] > bestKey[0] ||
            (key[0] == bestKey[0] && (key[1] > bestKey[1] || (key[1] == bestKey[1] && key[2] > bestKey[2]))))
            best = i;
    }
    return best;
}

// Looks at x and y only and keeps the most clockwise direction seen from the base. Seen from an
// extreme start point, the upright plane through the two points then has no point on its clockwise
// side.
int exactHull::secondPoint(int b0) const {
    int c = (b0 == 0) ? 1 : 0;
    const LatticePoint& base = lattice[static_cast<size_t>(b0)];
    for (int i = c + 1; i < pointCount; ++i) {
        if (i == b0) continue;
        const LatticePoint& pc = lattice[static_cast<size_t>(c)];
        const LatticePoint& pi = lattice[static_cast<size_t>(i)];
        const double ux = double(pc.x) - double(base.x), uy = double(pc.y) - double(base.y);
        const double wx = double(pi.x) - double(base.x), wy = double(pi.y) - double(base.y);
        const double turn = ux * wy - uy * wx;
        // With the base at (0,0) and c at (5,0), a point at (5,-5) gives turn = -25 and replaces
        // c. In the same direction the nearer point wins, and a point straight above or below the
        // base has length 0 and stays.
        if (turn < 0 || (turn == 0 && ux * ux + uy * uy > wx * wx + wy * wy)) c = i;
    }
    return c;
}

// The planar values are those of the last planar step of this build that included the point.
void exactHull::printPointLine(int p) const {
    const LatticePoint& q = lattice[static_cast<size_t>(p)];
    const planarPoint& pp = planar[p];
    std::printf("point %d 3d (%d %d %d) 2d (%d %d) dx dy (%d %d)\n", p, q.x, q.y, q.z, pp.u, pp.v, pp.dx, pp.dy);
}

exactHull::WrapEnd exactHull::wrap(int rule) {
    const int b0 = extremePoint(rule);
    const int b1 = secondPoint(b0);
    // Pushed directly, because toggleEdge would take the second direction as a match for the first
    // and cancel both. (b1, b0) ends on top and is searched first.
    pushEdge(b0, b1);
    pushEdge(b1, b0);
    WrapEnd end = WrapEnd::Done;
    while (edgeStack) {
        int a, b;
        popEdge(a, b);
        FractionVector n;
        // Counts the points found besides a and b: 0 means the whole set lies on one line, 1 gives
        // a triangle, and more need the planar step.
        const int count = findHullPoint(a, b, n);
        if (count == 0) {
            std::fputs("no hull point found.\n", stdout);
            printPointLine(a);
            printPointLine(b);
            std::printf("nfaces = %d\n", nfaces);
            return WrapEnd::NoHullPoint;
        }
        if (count == 1) {
            const int j = workList[0];
            addFace(a, b, j);
            // Edges may remain on the stack here; the next reset returns them to the pool.
            if (failed) break;
            // The new face runs a, b, j, so its neighbours run along the shared edges the other
            // way: a to j and j to b. The edge (a, b) itself was already removed by the pop.
            toggleEdge(a, j);
            toggleEdge(j, b);
            continue;
        }
        // The search skips a and b, so they are added here to take part in the polygon.
        workList[count] = a;
        workList[count + 1] = b;
        int m = 0;
        end = planarHull(count + 2, n, m);
        if (end != WrapEnd::Done) return end;
        addFaceStrip(polygon, m);
        if (failed) break;

        // True when the starting pair is not a side of the first polygon, for instance because b1
        // lies between two corners. No side then matches the edge the search began with, so all m
        // sides are toggled and none is skipped.
        bool firstEdgeCase = false;
        // Only while the initial (b0, b1) still heads the stack, so the pop below always has
        // that edge to take.
        if (a == b1 && b == b0 && edgeStack && edgeStack->a == b0 && edgeStack->b == b1) {
            firstEdgeCase = true;
            for (int i = 0; i < m; ++i)
                if (polygon[i] == b0 && polygon[(i + 1) % m] == b1) firstEdgeCase = false;
        }
        if (firstEdgeCase) {
            int x, y;
            popEdge(x, y); // the initial (b0, b1): its face on the far side is not a hull face
        }
        for (int j = 0; j < m; ++j) {
            const int x = polygon[j], y = polygon[(j + 1) % m];
            // The polygon runs clockwise from outside, so the popped edge (a, b) appears in it as
            // b to a, the one side ending in a. Toggling it would put the finished edge back on
            // the stack.
            if (!firstEdgeCase && y == a) continue; // the edge this face was found from
            toggleEdge(x, y);
        }
    }
    // Also reached after a repeated triangle, so the faces of a last failed attempt can still be
    // handed out.
    faceCursor = faceList;
    facesRemaining = nfaces;
    return end;
}

// The first point off the line through A and B fixes a plane, and each later point is tested
// against it. A point in front becomes the new plane and restarts the list; a point on it joins
// the list. Around a hull edge, points already behind stay behind when the plane turns, so one
// pass is enough.
int exactHull::findHullPoint(int a, int b, FractionVector& n) {
    const LatticePoint& A = lattice[static_cast<size_t>(a)];
    const LatticePoint& B = lattice[static_cast<size_t>(b)];
    int count = 0;
    int j = 0;
    for (; j < pointCount; ++j) {
        if (j == a || j == b) continue;
        if (!isCollinear(A, B, lattice[static_cast<size_t>(j)], n)) break;
    }
    if (j >= pointCount) {
        workCount = 0;
        return 0;
    }
    workList[count++] = j;
    for (++j; j < pointCount; ++j) {
        if (j == a || j == b) continue;
        const LatticePoint& P = lattice[static_cast<size_t>(j)];
        const int side = fractionSign(fractionDot(n, toFractionVector(subtract(P, A))));
        if (side == 0) {
            workList[count++] = j;
        } else if (side > 0) {
            // Called for the normal it writes. The result can be ignored, since a point strictly
            // in front of a plane through A and B is off their line. With A = (0,0,0), B = (1,0,0)
            // and n = (0,0,1), the point (0,0,1) has dot product 1 and turns n to (0,-1,0).
            isCollinear(A, B, P, n);
            count = 0;
            workList[count++] = j;
        }
    }
    workCount = count;
    return count;
}

// Orders points clockwise around the pivot. The pivot has the largest u, then the largest v, so
// the other offsets span less than a half turn and the cross product gives a consistent order.
// Offsets (-1,-1) and (-1,1) give turn = -2, so the first one comes earlier.
bool exactHull::comesBefore(int p, int q) const {
    if (p == q) return false;
    const planarPoint& P = planar[p];
    const planarPoint& Q = planar[q];
    // The pivot is the one point at offset (0, 0): points are distinct and their projection
    // along the dominant normal axis keeps them distinct.
    const bool pIsPivot = P.dx == 0 && P.dy == 0, qIsPivot = Q.dx == 0 && Q.dy == 0;
    if (pIsPivot != qIsPivot) return pIsPivot;
    const int64_t turn = int64_t(P.dx) * Q.dy - int64_t(P.dy) * Q.dx;
    if (turn != 0) return turn < 0;
    const int64_t lp = int64_t(P.dx) * P.dx + int64_t(P.dy) * P.dy;
    const int64_t lq = int64_t(Q.dx) * Q.dx + int64_t(Q.dy) * Q.dy;
    // On one ray the farther point comes first, so on the first ray the scan meets the outermost
    // point before those between it and the pivot.
    if (lp != lq) return lp > lq;
    return p < q;
}

// Sorts workList in place from lo, with polygon as the merge buffer. That is allowed because the
// scan fills polygon only after sorting is over.
void exactHull::mergeSort(int lo, int len) {
    if (len < 2) return;
    const int half = len / 2;
    mergeSort(lo, half);
    mergeSort(lo + half, len - half);
    // If the right half's first entry does not precede the left half's last, the halves already
    // join in order and no merge is needed.
    if (!comesBefore(workList[lo + half], workList[lo + half - 1])) return;
    int i = lo, j = lo + half, o = 0;
    const int iEnd = lo + half, jEnd = lo + len;
    while (i < iEnd && j < jEnd) {
        if (comesBefore(workList[i], workList[j]))
            polygon[o++] = workList[i++];
        else
            polygon[o++] = workList[j++];
    }
    while (i < iEnd) polygon[o++] = workList[i++];
    while (j < jEnd) polygon[o++] = workList[j++];
    std::memcpy(workList + lo, polygon, sizeof(int32_t) * static_cast<size_t>(len));
}

exactHull::WrapEnd exactHull::planarHull(int count, const FractionVector& n, int& corners) {
    corners = 0;
    // Project along the normal's dominant axis so that counter-clockwise seen from the side n
    // points to stays counter-clockwise in (u, v).
    const Fraction ax = n.x.absolute(), ay = n.y.absolute(), az = n.z.absolute();
    // Dropping the axis with the largest normal component keeps the face from collapsing to a
    // line. The strict comparisons keep the earlier axis on a tie.
    int axis = 0;
    Fraction best = ax;
    if (ay.compare(best) > 0) {
        axis = 1;
        best = ay;
    }
    if (az.compare(best) > 0) axis = 2;
    const Fraction& component = axis == 0 ? n.x : (axis == 1 ? n.y : n.z);
    // Codes 0 to 2 stand for a positive component along x, y, z and 3 to 5 for a negative one. A
    // normal of (0, 0, -5) gives 5, the default case, whose u is mirrored because the face is seen
    // from the other side.
    const int projection = axis + (component.isNegative() ? 3 : 0);

    for (int i = 0; i < count; ++i) {
        const int p = workList[i];
        const LatticePoint& q = lattice[static_cast<size_t>(p)];
        planarPoint& pp = planar[p];
        switch (projection) {
        case 0:
            pp.u = -q.z;
            pp.v = q.y;
            break;
        case 1:
            pp.u = -q.x;
            pp.v = q.z;
            break;
        case 2:
            pp.u = q.x;
            pp.v = q.y;
            break;
        case 3:
            pp.u = q.z;
            pp.v = q.y;
            break;
        case 4:
            pp.u = q.x;
            pp.v = q.z;
            break;
        default:
            pp.u = -q.x;
            pp.v = q.y;
            break;
        }
    }
    pivot = 0;
    for (int i = 1; i < count; ++i) {
        const planarPoint& p = planar[workList[i]];
        const planarPoint& b = planar[workList[pivot]];
        if (p.u > b.u || (p.u == b.u && p.v > b.v)) pivot = i;
    }
    const planarPoint origin = planar[workList[pivot]];
    for (int i = 0; i < count; ++i) {
        planarPoint& p = planar[workList[i]];
        p.dx = p.u - origin.u;
        p.dy = p.v - origin.v;
    }

    // Saved as a point number, because sorting moves the entry that `pivot` refers to by position.
    const int pivotPoint = workList[pivot];
    mergeSort(0, count);
    pivot = 0; // the pivot sorts first
    for (int i = 0; i + 1 < count; ++i) {
        if (comesBefore(workList[i + 1], workList[i])) {
            std::fputs("sort failed\n", stdout);
            return WrapEnd::SortFailed;
        }
    }
    {
        const planarPoint& second = planar[workList[1]];
        if (second.dx == 0 && second.dy == 0) {
            std::fputs("all points the same\n", stdout);
            return WrapEnd::AllSame;
        }
    }

    // Scan: the polygon stack lives in `polygon`; the pivot closes the sorted list.
    workList[count] = pivotPoint;
    int32_t* S = polygon;
    // Twice the signed area of p, q, r: positive for a counter-clockwise turn, 0 for points in
    // line.
    auto orient = [this](int p, int q, int r) {
        const planarPoint &P = planar[p], &Q = planar[q], &R = planar[r];
        return (int64_t(Q.u) - P.u) * (int64_t(R.v) - P.v) - (int64_t(Q.v) - P.v) * (int64_t(R.u) - P.u);
    };
    auto dist2 = [this](int p, int q) {
        const int64_t du = int64_t(planar[p].u) - planar[q].u, dv = int64_t(planar[p].v) - planar[q].v;
        return du * du + dv * dv;
    };
    S[0] = pivotPoint;
    S[1] = workList[1];
    int t = 1;
    // Runs through the closing pivot entry as well, so the last corners are tested against the
    // return to the start. For a unit square, the sorted points (1,1), (1,0), (0,0), (0,1) each
    // turn clockwise and are pushed; the closing (1,1) lands in S[4], so t ends at 4.
    for (int i = 2; i <= count; ++i) {
        const int w = workList[i];
        for (;;) {
            const int64_t turn = orient(S[t - 1], S[t], w);
            // A counter-clockwise turn means S[t] is no corner of a clockwise polygon. The second
            // condition handles points in line with the pivot, where S[t] is dropped if it lies
            // nearer to S[t - 1] than to w.
            const bool popRule = turn > 0 || (turn == 0 && orient(S[t - 1], w, pivotPoint) == 0 &&
                                              dist2(S[t], S[t - 1]) < dist2(S[t], w));
            if (popRule) {
                // The pivot in S[0] is never popped; the entry after it is replaced instead.
                if (t == 1) {
                    S[1] = w;
                    break;
                }
                --t;
                continue;
            }
            if (turn < 0) {
                S[++t] = w;
            } else if (dist2(S[t], S[t - 1]) < dist2(w, S[t - 1])) {
                S[t] = w;
            }
            break;
        }
    }
    // S[t] holds the repeated pivot, so t is the number of distinct corners.
    corners = t;
    // If the pivot lies in line with its neighbours, the last corner takes its slot: p, q, r, s
    // becomes s, q, r, the same cycle with one corner less.
    if (t >= 2 && orient(S[t - 1], S[0], S[1]) == 0) {
        S[0] = S[t - 1];
        corners = t - 1;
    }
    return WrapEnd::Done;
}

// Cuts corners off alternately at the two ends, giving m - 2 triangles, and reverses the clockwise
// order of the polygon. With m = 4 the triangles are (w3, w1, w0) and (w1, w3, w2). The inner
// diagonals are never toggled, since both of their faces are made here.
void exactHull::addFaceStrip(const int32_t* w, int m) {
    int lo = 0, hi = m - 1;
    for (int s = 0; lo < hi - 1; ++s) {
        if (s % 2 == 0) {
            addFace(w[hi], w[lo + 1], w[lo]);
            --hi;
        } else {
            ++lo;
            addFace(w[lo], w[hi + 1], w[hi]);
        }
    }
}

// Compares corner sets regardless of order against all faces so far. A repeat sets `failed` but
// the face is still linked and counted; wrap() checks the flag afterwards.
void exactHull::addFace(int x, int y, int z) {
    for (const hullFace* f = faceList; f; f = f->next) {
        const int32_t* c = f->corner;
        const bool hasX = c[0] == x || c[1] == x || c[2] == x;
        const bool hasY = c[0] == y || c[1] == y || c[2] == y;
        const bool hasZ = c[0] == z || c[1] == z || c[2] == z;
        if (hasX && hasY && hasZ) {
            failed = true;
            break;
        }
    }
    hullFace* f = facePool;
    if (f)
        facePool = f->next;
    else
        f = new hullFace;
    f->corner[0] = x;
    f->corner[1] = y;
    f->corner[2] = z;
    f->next = faceList;
    faceList = f;
    ++nfaces;
}

// Sorting the two numbers puts both directions of an edge in one bucket, which toggleEdge relies
// on to find the reverse. Edge (1, 2) and edge (2, 1) both give 112555419 % 256 = 155.
int exactHull::edgeHash(int x, int y) {
    const uint32_t lo = static_cast<uint32_t>(x < y ? x : y), hi = static_cast<uint32_t>(x < y ? y : x);
    return static_cast<int>((73856093u * lo + 19349663u * hi) % kBuckets);
}

// A pooled record still holds its old contents; pushEdge sets all of its fields.
exactHull::hullEdge* exactHull::takeEdge() {
    hullEdge* e = edgePool;
    if (e) {
        edgePool = e->stackNext;
        return e;
    }
    return new hullEdge;
}

void exactHull::pushEdge(int x, int y) {
    hullEdge* e = takeEdge();
    e->a = x;
    e->b = y;
    e->stackPrev = nullptr;
    e->stackNext = edgeStack;
    if (edgeStack) edgeStack->stackPrev = e;
    edgeStack = e;
    e->bucket = edgeHash(x, y);
    e->bucketPrev = nullptr;
    e->bucketNext = edgeTable[e->bucket];
    if (e->bucketNext) e->bucketNext->bucketPrev = e;
    edgeTable[e->bucket] = e;
}

// Takes an edge out of both lists from any position. stackNext is reused as the pool link, so the
// stack neighbours must be joined before it is overwritten.
void exactHull::unlinkEdge(hullEdge* e) {
    if (e->stackPrev)
        e->stackPrev->stackNext = e->stackNext;
    else
        edgeStack = e->stackNext;
    if (e->stackNext) e->stackNext->stackPrev = e->stackPrev;
    if (e->bucketPrev)
        e->bucketPrev->bucketNext = e->bucketNext;
    else
        edgeTable[e->bucket] = e->bucketNext;
    if (e->bucketNext) e->bucketNext->bucketPrev = e->bucketPrev;
    e->stackNext = edgePool;
    edgePool = e;
}

// Needs a non-empty stack; wrap() checks that before calling.
void exactHull::popEdge(int& a, int& b) {
    hullEdge* e = edgeStack;
    a = e->a;
    b = e->b;
    unlinkEdge(e);
}

// An edge borders two faces, so its second appearance, in either direction, closes it. The first
// appearance leaves it on the stack to be searched.
void exactHull::toggleEdge(int x, int y) {
    for (hullEdge* e = edgeTable[edgeHash(x, y)]; e; e = e->bucketNext) {
        if ((e->a == x && e->b == y) || (e->a == y && e->b == x)) {
            unlinkEdge(e);
            return;
        }
    }
    pushEdge(x, y);
}
