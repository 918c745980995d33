/*
 * Cuts the prism between two point layers over each triangle into three tetrahedra whose faces
 * match across shared sides. Both entry points run validate, buildRecords, walkFans and
 * emitShellTets in that order, each stage reading what the earlier ones left in the TetShell.
 * walkFans decides which of a vertex's two output points, k or n + k, is the front one on each
 * face, and emitShellTets picks the diagonals from those numbers and the vertex order. Working
 * records are freed whether a run succeeds or fails; outputs remain only after a success.
 */
#include "TetShell.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ShuffleRng.h"
#include "toolLog.h"

// Allocated zero-filled, so faceCount starts at 0 and a faceList not yet allocated is null, which
// lets freeWorkingRecords run after a partial build.
struct ShellVertex {
    double position[3];   // input point (tetSurface only)
    double layers[6];     // x1, x2, y1, y2, z1, z2: first then second layer per axis
    int32_t faceCapacity; // 12 at first, grows by 4
    int32_t faceCount;
    ShellFace** faceList; // faces using the vertex; fan order after the walk
};

// The arrays are indexed by corner position 0 to 2, not by vertex number. For corner vertex k,
// front and back hold k and n + k in one order or the other.
struct ShellFace {
    double normal[3];   // unit normal (tetSurface only)
    int32_t corners[3]; // input vertex indices; side e runs from corner e to corner e + 1
    int32_t front[3];   // output point of the corner's vertex on the face's front layer
    int32_t back[3];    // the corner vertex's other output point
    int32_t sign[3];    // per side: +1 splits along front[e + 1]-back[e], -1 along front[e]-back[e + 1]
};

namespace {

// A vector shorter than about 1e-162 has a square that underflows to 0. Scaling by a power of two
// keeps all digits: 1e-170 becomes about 7.7e-145, whose square is still a normal double.
constexpr double kTwoTo86 = 7.737125245533627e25;
constexpr double kTwoToMinus86 = 1.2924697071141057e-26;
constexpr int32_t kFirstFaceCapacity = 12;
constexpr int32_t kFaceCapacityStep = 4;

void report(TetShell* shell, const char* format, ...) {
    va_list args;
    va_start(args, format);
    shell->message.setV(format, args);
    va_end(args);
    tetmesh::appendToLog(shell->logFile, shell->message.text());
}

// Divides v by its length; a vector whose square underflows is scaled up first. False for null.
bool normalize(double v[3]) {
    double s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (s == 0.0) {
        // The factor needs no undoing here, because the division by the length cancels it.
        for (int k = 0; k < 3; ++k) v[k] *= kTwoTo86;
        s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (s == 0.0) return false;
    }
    const double length = std::sqrt(s);
    for (int k = 0; k < 3; ++k) v[k] /= length;
    return true;
}

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Callers pass faces from k's own list and so use the result without testing for -1. buildRecords
// refuses repeated corners, which makes the match unique.
int cornerOf(const ShellFace* face, int32_t k) {
    for (int c = 0; c < 3; ++c)
        if (face->corners[c] == k) return c;
    return -1;
}

void freeWorkingRecords(TetShell* shell) {
    if (shell->verts)
        for (int32_t i = 0; i < shell->numVerts; ++i) std::free(shell->verts[i].faceList);
    std::free(shell->verts);
    std::free(shell->faces);
    shell->verts = nullptr;
    shell->faces = nullptr;
    shell->numVerts = 0;
}

void freeOutputs(TetShell* shell) {
    std::free(shell->outPoints);
    std::free(shell->outTets);
    shell->outPoints = nullptr;
    shell->outTets = nullptr;
    shell->numOutPoints = 0;
    shell->numOutTets = 0;
}

// Leaves the message alone, so the caller can still read the reason once the arrays are gone.
int fail(TetShell* shell) {
    freeWorkingRecords(shell);
    freeOutputs(shell);
    return 1;
}

void* allocate(TetShell* shell, size_t bytes) {
    // Asking for at least 1 byte makes null mean failure, not an empty array.
    void* p = std::calloc(1, bytes ? bytes : 1);
    if (!p) report(shell, "ERROR: malloc(%lu) failed", static_cast<unsigned long>(bytes));
    return p;
}

// Step 1: -1 to go on, else the entry point's result.
int validate(TetShell* shell, int32_t n, int32_t nf, bool checkThickness, double thickness) {
    // The previous results go even when the new input is then refused, so a caller must not pass
    // the shell's own output arrays back in as input.
    freeWorkingRecords(shell);
    freeOutputs(shell);
    bool bad = false;
    if (n < 0) report(shell, "ERROR: negative number of vertices (%d)", n), bad = true;
    if (nf < 0) report(shell, "ERROR: negative number of faces (%d)", nf), bad = true;
    if (checkThickness && thickness == 0.0) report(shell, "ERROR: thickness is zero"), bad = true;
    if (bad) return fail(shell);
    // An empty mesh is a success without output: n = 10 with nf = 0 gives no points, not 20.
    if (n == 0 || nf == 0) return 0;
    return -1;
}

// Steps 2 and 3: vertex and face records with the faces each vertex uses.
bool buildRecords(TetShell* shell, int32_t n, int32_t nf, const int32_t* triangles, const double* points) {
    shell->verts = static_cast<ShellVertex*>(allocate(shell, size_t(n) * sizeof(ShellVertex)));
    if (!shell->verts) return false;
    // Set before the lists are allocated, so that a failure part way through still frees those
    // already made.
    shell->numVerts = n;
    for (int32_t i = 0; i < n; ++i) {
        const size_t bytes = kFirstFaceCapacity * sizeof(ShellFace*);
        shell->verts[i].faceList = static_cast<ShellFace**>(std::malloc(bytes));
        if (!shell->verts[i].faceList) {
            report(shell, "ERROR: malloc(%lu) failed", static_cast<unsigned long>(bytes));
            return false;
        }
        shell->verts[i].faceCapacity = kFirstFaceCapacity;
    }
    // One block of full size that is never moved, because the vertex lists keep pointers into it.
    shell->faces = static_cast<ShellFace*>(allocate(shell, size_t(nf) * sizeof(ShellFace)));
    if (!shell->faces) return false;
    for (int32_t f = 0; f < nf; ++f) {
        ShellFace* face = &shell->faces[f];
        for (int c = 0; c < 3; ++c) {
            const int32_t v = triangles[3 * size_t(f) + c];
            if (v < 0 || v >= n) {
                report(shell, "ERROR: face %d refers to unknown vertex (%d)", f, v);
                return false;
            }
            // Comparing each corner with the one before it, cyclically, covers all three pairs: in
            // (5, 7, 5) corner 0 is checked against corner 2 and refused.
            if (v == triangles[3 * size_t(f) + (c + 2) % 3]) {
                report(shell, "ERROR: face %d has duplicate vertex (%d)", f, v);
                return false;
            }
            face->corners[c] = v;
            ShellVertex& vertex = shell->verts[v];
            if (vertex.faceCount == vertex.faceCapacity) {
                const size_t bytes = size_t(vertex.faceCapacity + kFaceCapacityStep) * sizeof(ShellFace*);
                // A 13th face takes the list from 12 to 16 entries. The result goes to its own
                // pointer because a failed realloc leaves the old block with the vertex, to be
                // freed by fail.
                void* grown = std::realloc(vertex.faceList, bytes);
                if (!grown) {
                    report(shell, "ERROR: realloc(%p, %lu) failed", static_cast<void*>(vertex.faceList),
                           static_cast<unsigned long>(bytes));
                    return false;
                }
                vertex.faceList = static_cast<ShellFace**>(grown);
                vertex.faceCapacity += kFaceCapacityStep;
            }
            vertex.faceList[vertex.faceCount++] = face;
        }
        // tetSpan passes null since it uses no normals, so degenerate triangles are refused only
        // in tetSurface.
        if (points) {
            const double* p0 = points + 3 * size_t(face->corners[0]);
            const double* p1 = points + 3 * size_t(face->corners[1]);
            const double* p2 = points + 3 * size_t(face->corners[2]);
            const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const double w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            cross(u, w, face->normal);
            if (!normalize(face->normal)) {
                report(shell, "ERROR: face %d is degenerate", f);
                return false;
            }
        }
    }
    return true;
}

// Angle at vertex k of the face, in radians.
double cornerAngle(const TetShell* shell, const ShellFace* face, int e) {
    const double* p = shell->verts[face->corners[e]].position;
    const double* a = shell->verts[face->corners[(e + 1) % 3]].position;
    const double* b = shell->verts[face->corners[(e + 2) % 3]].position;
    const double u[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
    const double w[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
    double c[3];
    cross(u, w, c);
    double length;
    if (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] == 0.0) {
        for (double& x : c) x *= kTwoTo86;
        // Scaled back, unlike in normalize, because atan2 compares this length with the unscaled
        // dot product.
        length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) * kTwoToMinus86;
    } else {
        length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    return std::atan2(length, u[0] * w[0] + u[1] * w[1] + u[2] * w[2]);
}

// Step 5: orders each vertex's faces around its fan, sets front and back points and, with
// withNormals, the layers from the angle-weighted normal.
bool walkFans(TetShell* shell, int32_t n, bool withNormals, double thickness, int32_t flags) {
    for (int32_t k = 0; k < n; ++k) {
        ShellVertex& vertex = shell->verts[k];
        // A vertex no face uses keeps its layers where they are (on its point in tetSurface).
        if (vertex.faceCount == 0) {
            if (withNormals)
                for (int a = 0; a < 3; ++a) vertex.layers[2 * a] = vertex.layers[2 * a + 1] = vertex.position[a];
            continue;
        }
        // Looks for an end of an open fan, a face with no neighbour on side l, and walks away from
        // that side: missing on side 1 gives d = 2. A closed fan has no such face and starts at
        // position 0 with d = 2. Side 2 is tried as well because, with mixed windings, both ends
        // may be open there.
        int32_t d = 2;
        bool found = false;
        for (int32_t l = 1; l <= 2 && !found; ++l) {
            for (int32_t c = 0; c < vertex.faceCount; ++c) {
                int32_t direction = l;
                if (shell->nextFanFace(k, c, 0, &direction) == -1) {
                    std::swap(vertex.faceList[0], vertex.faceList[c]);
                    d = 3 - l;
                    found = true;
                    break;
                }
            }
        }
        int32_t direction = d;
        double normalSum[3] = {0, 0, 0};
        for (int32_t m = 0;; ++m) {
            ShellFace* face = vertex.faceList[m];
            const int e = cornerOf(face, k);
            // nextFanFace hands the direction back unchanged while windings agree and switches it
            // when they differ, so direction == d means the face is wound like the first of the
            // fan. A face wound the other way sees the two layers exchanged.
            const bool likeReference = direction == d;
            face->front[e] = likeReference ? k : n + k;
            face->back[e] = likeReference ? n + k : k;
            if (withNormals) {
                double g = cornerAngle(shell, face, e);
                // The normal of an oppositely wound face points to the other side; the negative
                // weight makes it add to the sum instead of cancelling.
                if (!likeReference) g = -g;
                for (int a = 0; a < 3; ++a) normalSum[a] += g * face->normal[a];
            }
            if (m == vertex.faceCount - 1) break;
            // Starting at m + 1 leaves out the faces already placed. Finding none while faces
            // remain means the fan is not in one piece, as with two triangles that touch only at
            // k.
            const int32_t next = shell->nextFanFace(k, m, m + 1, &direction);
            if (next == -1) {
                report(shell, "ERROR: vertex %d has multiple boundaries", k);
                return false;
            }
            std::swap(vertex.faceList[m + 1], vertex.faceList[next]);
        }
        if (!withNormals) continue;
        // Weighted normals can cancel out, which leaves no direction to move the vertex in.
        if (!normalize(normalSum)) {
            report(shell, "ERROR: angle-weighted average normal at vertex %d is null", k);
            return false;
        }
        // A thickness of 2 gives offsets +1 and -1 here, +2 and 0 for flag 2, 0 and -2 for flag 4;
        // with both flags neither test matches and the halves stay.
        double up = thickness / 2, down = -thickness / 2;
        if ((flags & 6) == 2) up = thickness, down = 0;
        if ((flags & 6) == 4) up = 0, down = -thickness;
        for (int a = 0; a < 3; ++a) {
            vertex.layers[2 * a] = vertex.position[a] + up * normalSum[a];
            vertex.layers[2 * a + 1] = vertex.position[a] + down * normalSum[a];
        }
    }
    return true;
}

} // namespace

TetShell::TetShell()
    : numOutPoints(0), outPoints(nullptr), numOutTets(0), outTets(nullptr), logFile(nullptr), numVerts(0),
      verts(nullptr), faces(nullptr), message{} {}

TetShell::~TetShell() { release(); }

// Everything is nulled, so the destructor finds nothing left to close or free after an explicit
// call.
void TetShell::release() {
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
    freeWorkingRecords(this);
    freeOutputs(this);
}

int TetShell::setLogFile(const char* path) { return tetmesh::replaceLogFile(logFile, path); }

int TetShell::nextFanFace(int32_t k, int32_t current, int32_t start, int32_t* direction) {
    const ShellVertex& vertex = verts[k];
    const ShellFace* from = vertex.faceList[current];
    const int e = cornerOf(from, k);
    // Example for k = 4: face (4, 7, 9) with direction 1 gives b = 7. In (7, 4, 2) b precedes k,
    // so the direction stays 1: equal windings run through a shared side in opposite senses.
    const int32_t b = from->corners[*direction == 1 ? (e + 1) % 3 : (e + 2) % 3];
    for (int32_t i = start; i < vertex.faceCount; ++i) {
        if (i == current) continue;
        const ShellFace* face = vertex.faceList[i];
        const int c = cornerOf(face, k);
        if (face->corners[(c + 1) % 3] == b) {
            *direction = 2;
            return i;
        }
        if (face->corners[(c + 2) % 3] == b) {
            *direction = 1;
            return i;
        }
    }
    return -1;
}

int tetSurface(TetShell* shell, int32_t n, const double* points, int32_t nf, const int32_t* triangles, double thickness,
               int32_t flags) {
    const int early = validate(shell, n, nf, true, thickness);
    if (early >= 0) return early;
    if (!buildRecords(shell, n, nf, triangles, points)) return fail(shell);
    // walkFans takes both the corner angles and the layers from these positions, so they must be
    // in place first.
    for (int32_t i = 0; i < n; ++i) std::memcpy(shell->verts[i].position, points + 3 * size_t(i), 3 * sizeof(double));
    if (!walkFans(shell, n, true, thickness, flags)) return fail(shell);
    return emitShellTets(shell, n, nf, flags & 1);
}

int tetSpan(TetShell* shell, int32_t n, const double* points1, const double* points2, int32_t nf,
            const int32_t* triangles, int32_t flags) {
    const int early = validate(shell, n, nf, false, 0.0);
    if (early >= 0) return early;
    if (!buildRecords(shell, n, nf, triangles, nullptr)) return fail(shell);
    // Without normals walkFans leaves the layers untouched and sets only the fan order, front and
    // back.
    for (int32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            shell->verts[i].layers[2 * a] = points1[3 * size_t(i) + a];
            shell->verts[i].layers[2 * a + 1] = points2[3 * size_t(i) + a];
        }
    if (!walkFans(shell, n, false, 0.0, 0)) return fail(shell);
    if (emitShellTets(shell, n, nf, flags & 1) != 0) return 1;
    // Both layers come from the caller, so either may lie on either side: turn every
    // tetrahedron to the orientation whose polygon form faces outward.
    const double* p = shell->outPoints;
    // The wanted sign of (b - a) x (c - a) . (d - a) is negative. The corners (0,0,0), (1,0,0),
    // (0,1,0), (0,0,1) give +1, so the first two are swapped; a flat tetrahedron gives 0 and stays
    // as it is.
    for (int32_t t = shell->numOutTets - 1; t >= 0; --t) {
        int32_t* q = shell->outTets + 4 * size_t(t);
        const double* a = p + 3 * size_t(q[0]);
        const double* b = p + 3 * size_t(q[1]);
        const double* c = p + 3 * size_t(q[2]);
        const double* d = p + 3 * size_t(q[3]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double x[3];
        cross(u, v, x);
        if (x[0] * (d[0] - a[0]) + x[1] * (d[1] - a[1]) + x[2] * (d[2] - a[2]) > 0.0) std::swap(q[0], q[1]);
    }
    return 0;
}

int emitShellTets(TetShell* shell, int32_t n, int32_t nf, int32_t shuffle) {
    int32_t* order = static_cast<int32_t*>(allocate(shell, size_t(n) * sizeof(int32_t)));
    if (!order) return fail(shell);
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    // The order affects only which diagonals are chosen, not the points or their numbering.
    if (shuffle)
        for (int32_t i = n - 1; i >= 1; --i) {
            const uint32_t j = shuffleRng2().next() % uint32_t(i + 1);
            std::swap(order[i], order[j]);
        }
    // Each vertex overwrites the signs of both its sides in all its faces, so the later of a
    // side's two ends decides the diagonal, which then ends at that vertex's point n + k. The
    // corner visited last leaves two opposite signs in its face, so the three are never all equal.
    for (int32_t o = 0; o < n; ++o) {
        const ShellVertex& vertex = shell->verts[order[o]];
        for (int32_t m = 0; m < vertex.faceCount; ++m) {
            ShellFace* face = vertex.faceList[m];
            const int i = cornerOf(face, order[o]);
            face->sign[i] = face->front[i] < face->back[i] ? 1 : -1;
            face->sign[(i + 2) % 3] = -face->sign[i];
        }
    }
    std::free(order);

    shell->outPoints = static_cast<double*>(allocate(shell, size_t(n) * 6 * sizeof(double)));
    shell->outTets = static_cast<int32_t*>(allocate(shell, size_t(nf) * 12 * sizeof(int32_t)));
    if (!shell->outPoints || !shell->outTets) return fail(shell);
    // Unused vertices are written too, which keeps point i and point n + i tied to input vertex i.
    for (int32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            shell->outPoints[3 * size_t(i) + a] = shell->verts[i].layers[2 * a];
            shell->outPoints[3 * (size_t(n) + i) + a] = shell->verts[i].layers[2 * a + 1];
        }
    for (int32_t f = 0; f < nf; ++f) {
        const ShellFace* face = &shell->faces[f];
        // Signs that are not all equal change from -1 to +1 somewhere around the face; at that
        // corner j both adjoining diagonals end at back[j].
        int j = 0;
        while (j < 3 && !(face->sign[j] == 1 && face->sign[(j + 2) % 3] == -1)) ++j;
        if (j == 3) {
            report(shell, "INTERNAL ERROR: face %d has no split corner", f);
            return fail(shell);
        }
        // The front triangle joined to back[j] is the first tetrahedron; the other two share the
        // pyramid from back[j] over the opposite side, cut as sign[nx] says. A lone triangle 0, 1,
        // 2 in plain order has signs -1, -1, +1, so j = 2 and the result is (2,0,1,5), (5,0,1,4),
        // (5,4,3,0).
        const int nx = (j + 1) % 3, pv = (j + 2) % 3;
        const bool up = face->sign[nx] == 1;
        const int32_t* fr = face->front;
        const int32_t* bk = face->back;
        const int32_t tets[3][4] = {
            {fr[j], fr[nx], fr[pv], bk[j]},
            {bk[j], fr[nx], fr[pv], up ? bk[nx] : bk[pv]},
            {bk[j], bk[pv], bk[nx], up ? fr[pv] : fr[nx]},
        };
        std::memcpy(shell->outTets + 12 * size_t(f), tets, sizeof tets);
    }
    // Counts are set only here, so a failed run leaves them at 0.
    shell->numOutPoints = 2 * n;
    shell->numOutTets = 3 * nf;
    freeWorkingRecords(shell);
    return 0;
}
