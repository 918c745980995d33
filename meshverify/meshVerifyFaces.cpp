// Face geometry checks: degenerate boundaries and near corners, small angles, non-planar and
// non-convex faces (with the plane coordinates of outer-loop corners), and faces with holes.
#include "meshVerify.h"

#include <cmath>
#include <cstdio>

namespace {

// Runs geometric checks over the faces in the shared state mv, reports what it finds, adds the
// faces concerned to the selection list and returns flag bits, 0 when nothing was found. The
// checks read the loop normals, degenerate marks, deviations and corner lists, so the model must
// be built first. Most walk a loop's linked corners and treat the last corner as the neighbour of
// the first. Apart from the message buffer, they change only the s and t of outer-loop corners,
// which the convexity check fills.
constexpr double kDegrees = 57.29577951308232;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Scales a length measured after kMvUnderflowRescue back; 2e-5 relatively larger than 2^-563
// (3.3121686e-170), so a rescued length comes out that much long.
constexpr double kFaceScaleDown = 3.3122354182248921e-170;

const char* plural(int count) { return count >= 2 ? "s" : ""; }

void positionOf(const MvCorner* c, double p[3]) {
    const MvPoint* q = c->vertex->point;
    p[0] = q->x, p[1] = q->y, p[2] = q->z;
}

} // namespace

// Angle in radians, from 0 to pi, taken as atan2(|a x b|, a . b), so neither vector needs unit
// length. For (1,0,0) and (0,1,0) the cross length is 1 and the dot product 0, which gives pi/2.
// Unlike an arc cosine, this stays accurate for nearly parallel vectors.
double vectorAngle(const double a[3], const double b[3]) {
    double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    double sq = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    double length;
    if (sq == 0) {
        // The squares of a tiny cross product can underflow to 0 although its components are not
        // 0. They are enlarged before squaring and the length is scaled back. Exactly parallel
        // vectors still give length 0, and the sign of the dot product then decides the angle.
        for (double& x : c) x *= kMvUnderflowRescue;
        length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) * kFaceScaleDown;
    } else {
        length = std::sqrt(sq);
    }
    return std::fabs(std::atan2(length, dot));
}

namespace {

// Reports face f's loops whose computed normal is null; whether there was one.
bool reportDegenerateLoops(int f, const MvFace& face) {
    bool marked = false;
    for (const MvLoop* loop = face.firstLoop; loop; loop = loop->next) {
        if (!loop->degenerate) continue;
        // The outer loop heads the face's list, so a null normal there concerns the face itself
        // and one further along concerns a hole.
        mv.message.set(loop == face.firstLoop ? "MESH: face %d DEGENERATE FACE: null computed normal"
                                              : "MESH: face %d DEGENERATE HOLE: null computed normal",
                       f);
        reportLine(mv.message.text());
        marked = true;
    }
    return marked;
}

// Reports corners a and b of face f when they share a point or lie nearer than the gap
// threshold; whether they did.
bool reportNearCorners(int f, const MvCorner* a, const MvCorner* b) {
    const MvPoint* p = a->vertex->point;
    const MvPoint* q = b->vertex->point;
    const double d[3] = {p->x - q->x, p->y - q->y, p->z - q->z};
    const double dSq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const bool same = p == q;
    // Vertices at equal positions were merged into one point, so pointer equality finds them. The
    // rest compares squares: with radius 10 and gap threshold 0.001, nearSq is 1e-4 and corners
    // nearer than 0.01 are caught.
    if (!(same || dSq == 0 || dSq < mv.nearSq)) return false;
    if (same || (d[0] == 0 && d[1] == 0 && d[2] == 0))
        mv.message.set("MESH: face %d DEGENERATE FACE: co-located vertices", f);
    else
        mv.message.set("MESH: face %d NEAR VERTICES: distance = %g (relative = %g)", f, std::sqrt(dSq),
                       std::sqrt(dSq / (mv.radius * mv.radius)));
    reportLine(mv.message.text());
    return true;
}

// Reports every pair of face f's corners that share a point or lie too near; whether any did.
bool reportNearCornerPairs(int f, const MvFace& face) {
    // Pairs are unordered and visited once, across loops as well as within them: a face with 5
    // corners costs 10 tests. All of them run even after a hit, so one face can produce several
    // lines.
    bool marked = false;
    for (const MvLoop* la = face.firstLoop; la; la = la->next)
        for (const MvCorner* a = la->firstCorner; a; a = a->next)
            // The later corners of a's loop, then every corner of the later loops.
            for (const MvLoop* lb = la; lb; lb = lb->next)
                for (const MvCorner* b = lb == la ? a->next : lb->firstCorner; b; b = b->next)
                    if (reportNearCorners(f, a, b)) marked = true;
    return marked;
}

} // namespace

int checkFaceElements(const MDagPath& path, MSelectionList& result) {
    int flags = 0;
    for (int f = 0; f < mv.faceCount; ++f) {
        MvFace& face = mv.faces[f];
        // Both tests run before the condition is evaluated. Joining the calls with || would drop
        // the near-corner lines of a face that has a degenerate loop.
        const bool degenerate = reportDegenerateLoops(f, face);
        const bool crowded = reportNearCornerPairs(f, face);
        if (degenerate || crowded) {
            result.add(path, face.component, false);
            flags |= kMvIrregularity;
        }
    }
    return flags;
}

int checkSmallAngles(const MDagPath& path, MSelectionList& result) {
    int count = 0;
    double smallest = kTwoPi;
    for (int f = 0; f < mv.faceCount; ++f) {
        const MvLoop* outer = mv.faces[f].firstLoop;
        if (!outer || !outer->firstCorner) continue;
        // Starts above pi, the largest value vectorAngle returns, so the first measured corner
        // replaces it.
        double m = kTwoPi;
        for (const MvCorner* c = outer->firstCorner; c; c = c->next) {
            const MvCorner* previous = c->prev ? c->prev : outer->lastCorner;
            const MvCorner* next = c->next ? c->next : outer->firstCorner;
            double p[3], a[3], b[3];
            positionOf(c, p);
            positionOf(previous, a);
            positionOf(next, b);
            for (int k = 0; k < 3; ++k) a[k] -= p[k], b[k] -= p[k];
            m = std::fmin(m, vectorAngle(a, b));
        }
        // The threshold is in radians and only the printed value is in degrees: 0.01 appears as
        // 0.572958. The angle is unsigned, so a corner with an interior angle of 270 degrees
        // counts as 90 here.
        if (mv.options.angleThreshold > m) {
            mv.message.set("MESH: face %d SMALL FACE ANGLE: %g degrees", f, m * kDegrees);
            reportLine(mv.message.text());
            result.add(path, mv.faces[f].component, false);
            ++count;
            smallest = std::fmin(smallest, m);
        }
    }
    if (count == 0) return 0;
    mv.message.set("MESH: SMALL FACE ANGLE: found %d face%s with a small angle (minimum = %g degrees)", count,
                   plural(count), smallest * kDegrees);
    reportLine(mv.message.text());
    return kMvIrregularity;
}

int checkNonPlanar(const MDagPath& path, MSelectionList& result) {
    int count = 0;
    double largest = 0;
    for (int f = 0; f < mv.faceCount; ++f) {
        const MvFace& face = mv.faces[f];
        // Written as a negated comparison so that a NaN deviation, as from a face of zero radius,
        // is passed over and not reported.
        if (!(face.deviation > mv.options.planarThreshold)) continue;
        mv.message.set("MESH: face %d NON-PLANAR FACE: relative deviation = %g", f, face.deviation);
        reportLine(mv.message.text(), mv.options.verbose);
        result.add(path, face.component, false);
        ++count;
        largest = std::fmax(largest, face.deviation);
    }
    if (count == 0) return 0;
    mv.message.set("MESH: NON-PLANAR FACE: found %d non-planar face%s (maximum relative deviation = %g)", count,
                   plural(count), largest);
    reportLine(mv.message.text());
    return kMvIrregularity;
}

int checkConvexity(const MDagPath& path, MSelectionList& result) {
    int count = 0;
    double mostNegative = 1e100;
    const double threshold = -3.552713678800501e-15; // -2^-48
    for (int f = 0; f < mv.faceCount; ++f) {
        const MvLoop* outer = mv.faces[f].firstLoop;
        if (!outer || !outer->firstCorner) continue;
        // Plane coordinates: a right-handed frame (u, v, n), so a loop counterclockwise about n
        // runs counterclockwise in (s, t).
        const double nx = outer->nx, ny = outer->ny, nz = outer->nz;
        // Following the sign of nz keeps c = 1 + |nz| at 1 or more, so the divisions below stay
        // well conditioned for a normal pointing down the z axis too.
        const double sigma = nz < 0 ? -1 : 1;
        const double c = 1 + sigma * nz;
        double origin[3];
        positionOf(outer->firstCorner, origin);
        for (MvCorner* k = outer->firstCorner; k; k = k->next) {
            double p[3];
            positionOf(k, p);
            const double dx = p[0] - origin[0], dy = p[1] - origin[1], dz = p[2] - origin[2];
            if (k == outer->firstCorner) {
                // The first corner is the origin of the plane coordinates. The s and t written
                // here last until loopWinding uses the same fields for its own projection.
                k->s = k->t = 0;
                continue;
            }
            k->s = sigma * (1 - nx * nx / c) * dx + sigma * (-nx * ny / c) * dy - nx * dz;
            k->t = (-nx * ny / c) * dx + (1 - ny * ny / c) * dy - sigma * ny * dz;
        }
        // Turning angles around the loop.
        const MvCorner* last = outer->lastCorner;
        // A loop with a single corner has no second-last one. The corner then stands in for itself
        // and the incoming side is the zero vector.
        const MvCorner* secondLast = last->prev ? last->prev : outer->lastCorner;
        const MvCorner* previous = last;
        double es = last->s - secondLast->s, et = last->t - secondLast->t;
        double sum = 0, faceMostNegative = 0;
        bool nonConvexByAngle = false;
        for (const MvCorner* k = outer->firstCorner; k; k = k->next) {
            const double ds = k->s - previous->s, dt = k->t - previous->t;
            // Signed turn from the incoming side to the outgoing one, at the corner where they
            // meet. Left turns are positive, so a negative value means an interior angle above 180
            // degrees: a turn of -30 degrees is printed as 180 + 30.
            const double turn = std::atan2(es * dt - et * ds, es * ds + et * dt);
            sum += turn;
            if (mv.options.convex && turn < threshold) {
                if (!nonConvexByAngle || turn < faceMostNegative) faceMostNegative = turn;
                nonConvexByAngle = true;
            }
            previous = k;
            es = ds, et = dt;
        }
        bool nonConvex = false;
        if (nonConvexByAngle) {
            mv.message.set("MESH: face %d NON-CONVEX FACE: interior angle = 180 + %g", f, -faceMostNegative * kDegrees);
            reportLine(mv.message.text());
            mostNegative = std::fmin(mostNegative, faceMostNegative);
            nonConvex = true;
        }
        // A simple loop turns by 2 pi in total: a square gives four turns of pi/2. A figure of
        // eight gives about 0 and a loop run twice 4 pi, so a tolerance of pi/2 separates the
        // cases despite rounding. This test does not depend on the convex option.
        if (std::fabs(sum - kTwoPi) > kPi / 2) {
            mv.message.set("MESH: face %d NON-CONVEX FACE: multi winding", f);
            reportLine(mv.message.text());
            nonConvex = true;
        }
        if (nonConvex) {
            ++count;
            result.add(path, mv.faces[f].component, false);
        }
    }
    if (count == 0) return 0;
    int n = std::snprintf(mv.message.buffer(), ToolMessage::kCapacity,
                          "MESH: NON-CONVEX FACE: found %d non-convex face%s", count, plural(count));
    // snprintf returns the length it wanted, so the suffix is appended only when the first part
    // fitted. The sign test leaves the suffix out when the faces were found by winding alone and
    // mostNegative still has its starting value.
    if (mv.options.convex && mostNegative < 0 && n > 0 && size_t(n) < ToolMessage::kCapacity)
        std::snprintf(mv.message.buffer() + n, ToolMessage::kCapacity - size_t(n),
                      " (maximum interior angle = 180 + %g)", -mostNegative * kDegrees);
    reportLine(mv.message.text());
    return kMvIrregularity;
}

int checkHoles(const MDagPath& path, MSelectionList& result) {
    int count = 0;
    for (int f = 0; f < mv.faceCount; ++f) {
        const MvFace& face = mv.faces[f];
        // loopCount includes the outer loop, so a face with 3 loops has 2 holes.
        if (face.loopCount <= 1) continue;
        mv.message.set("MESH: face %d FACE HAS HOLES: number of holes = %d", f, face.loopCount - 1);
        reportLine(mv.message.text());
        result.add(path, face.component, false);
        ++count;
    }
    if (count == 0) return 0;
    mv.message.set("MESH: FACE HAS HOLES: found %d face%s with holes", count, plural(count));
    reportLine(mv.message.text());
    return kMvIrregularity;
}
