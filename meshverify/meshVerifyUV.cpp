// UV checks of the first two UV sets: corners at different places with identical UVs, and
// corners of flat faces whose UV does not fit the affine map of the face's best corner triangle.
#include "meshVerify.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// 0 with the unit direction from a to b in (s, t); 1 when they coincide.
int unitDirection2d(const MvCorner* a, const MvCorner* b, double d[2]) {
    const double ds = b->s - a->s, dt = b->t - a->t;
    const double length = std::sqrt(ds * ds + dt * dt);
    if (length == 0) return 1;
    d[0] = ds / length, d[1] = dt / length;
    return 0;
}

// Distance of p from the line through a with unit direction d.
double lineDistance(const MvCorner* p, const MvCorner* a, const double d[2]) {
    return std::fabs((p->s - a->s) * d[1] - (p->t - a->t) * d[0]);
}

// Solves s = a_u u + a_v v + a_1 and t = b_u u + b_v v + b_1 through the three corners by
// elimination with complete pivoting.
void affineMap(const MvCorner* const abc[3], int k, double xs[3], double xt[3]) {
    double M[3][3], rs[3], rt[3];
    for (int r = 0; r < 3; ++r) {
        M[r][0] = abc[r]->u[k], M[r][1] = abc[r]->v[k], M[r][2] = 1;
        rs[r] = abc[r]->s, rt[r] = abc[r]->t;
    }
    // First pivot: the ones column in the row with the most exact-zero UV entries (ties to the
    // third row, then the first, then the second), then any larger u or v entry.
    int zeros[3];
    for (int r = 0; r < 3; ++r) zeros[r] = (M[r][0] == 0) + (M[r][1] == 0);
    int r1 = 2;
    for (int r : {0, 1})
        if (zeros[r] > zeros[r1]) r1 = r;
    int c1 = 2;
    double pivot = 1;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) {
            if (std::fabs(M[r][c]) > std::fabs(pivot)) pivot = M[r][c], r1 = r, c1 = c;
        }
    }
    int r2 = -1, c2 = -1;
    double best = 0;
    for (int m = 0; m < 3; ++m) {
        if (m == r1) continue;
        const double f = M[m][c1] / pivot;
        for (int n = 0; n < 3; ++n)
            if (n != c1) M[m][n] -= f * M[r1][n];
        rs[m] -= f * rs[r1];
        rt[m] -= f * rt[r1];
    }
    // Second pivot: the largest updated entry, the first on a tie.
    for (int m = 0; m < 3; ++m) {
        if (m == r1) continue;
        for (int n = 0; n < 3; ++n) {
            if (n == c1) continue;
            if (r2 < 0 || std::fabs(M[m][n]) > best) best = std::fabs(M[m][n]), r2 = m, c2 = n;
        }
    }
    const int r3 = 3 - r1 - r2, c3 = 3 - c1 - c2;
    if (M[r3][c2] != 0) {
        const double f = M[r3][c2] / M[r2][c2];
        M[r3][c3] -= f * M[r2][c3];
        rs[r3] -= f * rs[r2];
        rt[r3] -= f * rt[r2];
    }
    for (auto [rhs, x] : {std::pair<double*, double*>{rs, xs}, std::pair<double*, double*>{rt, xt}}) {
        x[c3] = rhs[r3] / M[r3][c3];
        x[c2] = (rhs[r2] - x[c3] * M[r2][c3]) / M[r2][c2];
        x[c1] = (rhs[r1] - x[c3] * M[r1][c3] - x[c2] * M[r1][c2]) / M[r1][c1];
    }
}

// Reports (and selects face f for), and marks as having none, the UVs corners a and b of face f
// share in any set while their texture coordinates differ; the count of such sets.
int reportSameUVs(int f, const MvFace& face, MvCorner* a, MvCorner* b, const MDagPath& path, MSelectionList& result) {
    if (a->s == b->s && a->t == b->t) return 0;
    int same = 0;
    for (int k = 0; k < mv.uvSetCount; ++k) {
        if (!(a->u[k] == b->u[k] && a->v[k] == b->v[k])) continue;
        mv.message.set("MESH: face %d SAME UV: vertices %d and %d, uvSet \"%s\"", f, a->index, b->index,
                       mv.uvSetNames[unsigned(k)].asChar());
        reportLine(mv.message.text());
        result.add(path, face.component, false);
        ++same;
        a->hasUV[k] = b->hasUV[k] = 0;
    }
    return same;
}

// The SAME UV check of face f over every pair of its corners; the count of reports.
int checkSameUVs(int f, MvFace& face, const MDagPath& path, MSelectionList& result) {
    int same = 0;
    for (MvLoop* la = face.firstLoop; la; la = la->next)
        for (MvCorner* a = la->firstCorner; a; a = a->next)
            for (MvLoop* lb = la; lb; lb = lb->next)
                for (MvCorner* b = lb == la ? a->next : lb->firstCorner; b; b = b->next)
                    same += reportSameUVs(f, face, a, b, path, result);
    return same;
}

// The three corners of the list with UVs in set k that span the best-shaped triangle in texture
// space (the largest least distance of a corner from the opposite side's line); abc[0] stays
// null when no three do.
void bestUVTriangle(const std::vector<MvCorner*>& corners, int k, const MvCorner* abc[3]) {
    double bestQuality = 0;
    for (size_t i = 0; i < corners.size(); ++i)
        for (size_t j = i + 1; j < corners.size(); ++j)
            for (size_t l = j + 1; l < corners.size(); ++l) {
                const MvCorner *A = corners[i], *B = corners[j], *C = corners[l];
                if (!A->hasUV[k] || !B->hasUV[k] || !C->hasUV[k]) continue;
                double ab[2], bc[2], ca[2];
                if (unitDirection2d(A, B, ab) || unitDirection2d(B, C, bc) || unitDirection2d(C, A, ca)) continue;
                const double quality =
                    std::fmin(lineDistance(C, A, ab), std::fmin(lineDistance(A, B, bc), lineDistance(B, C, ca)));
                if (quality > bestQuality) bestQuality = quality, abc[0] = A, abc[1] = B, abc[2] = C;
            }
}

// The INCONSISTENT UV check of face f in set k: every other corner's UV, mapped by the affine map
// the triangle abc gives, must land within the threshold of its texture coordinates. Counts the
// reports and keeps the largest relative distance.
void checkUVMap(int f, const MvFace& face, int k, const MvCorner* const abc[3], const MDagPath& path,
                MSelectionList& result, int& inconsistentCount, double& largest) {
    double xs[3], xt[3];
    affineMap(abc, k, xs, xt);
    for (const MvLoop* loop = face.firstLoop; loop; loop = loop->next) {
        for (const MvCorner* p = loop->firstCorner; p; p = p->next) {
            if (p == abc[0] || p == abc[1] || p == abc[2] || !p->hasUV[k]) continue;
            const double ps = xs[0] * p->u[k] + xs[1] * p->v[k] + xs[2];
            const double pt = xt[0] * p->u[k] + xt[1] * p->v[k] + xt[2];
            const double distance = std::hypot(ps - p->s, pt - p->t);
            if (!(distance > mv.options.uvThreshold * face.radius)) continue;
            ++inconsistentCount;
            const double relative = distance / face.radius;
            largest = std::fmax(largest, relative);
            mv.message.set("MESH: face %d INCONSISTENT UV: vertex %d uvSet \"%s\" relative distance = %g", f, p->index,
                           mv.uvSetNames[unsigned(k)].asChar(), relative);
            reportLine(mv.message.text());
            result.add(path, face.component, false);
        }
    }
}

} // namespace

int checkUVs(const MDagPath& path, MSelectionList& result) {
    int sameCount = 0, inconsistentCount = 0;
    double largest = 0;
    for (int f = 0; f < mv.faceCount; ++f) {
        MvFace& face = mv.faces[f];
        // On a mesh with holes no UV was read: every corner would compare equal at 0, 0.
        if (mv.options.sameUVCheck && mv.uvsRead) sameCount += checkSameUVs(f, face, path, result);
        const MvLoop* outer = face.firstLoop;
        if (!mv.options.uvCheck || !outer || face.deviation > mv.options.planarThreshold ||
            !(face.loopCount > 1 || outer->cornerCount > 3))
            continue;
        std::vector<MvCorner*> corners;
        for (MvCorner* c = outer->firstCorner; c; c = c->next) corners.push_back(c);
        for (int k = 0; k < mv.uvSetCount; ++k) {
            const MvCorner* abc[3] = {nullptr, nullptr, nullptr};
            bestUVTriangle(corners, k, abc);
            if (!abc[0]) continue;
            checkUVMap(f, face, k, abc, path, result, inconsistentCount, largest);
        }
    }
    if (sameCount != 0) {
        mv.message.set("MESH: SAME UV: found %d instance%s of face vertices with the same UVs", sameCount,
                       sameCount >= 2 ? "s" : "");
        reportLine(mv.message.text());
    }
    if (inconsistentCount != 0) {
        mv.message.set("MESH: INCONSISTENT UV: found %d vert%s with inconsistent UVs (maximum relative distance = %g)",
                       inconsistentCount, inconsistentCount == 1 ? "ex" : "ices", largest);
        reportLine(mv.message.text());
    }
    return sameCount != 0 || inconsistentCount != 0 ? kMvIrregularity : 0;
}
