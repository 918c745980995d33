/*
 * Converts tetrahedra between four node numbers and four outward-wound triangles, and marks
 * boundary faces. The hard direction is asTetMesh: build checks the triangles and indexes them by
 * vertex, findApex seeks a face's fourth node among the common neighbours of its corners,
 * propagate hands the answer to the tetrahedron's other faces, and collect sorts the completed
 * faces into groups of four. Results are malloc arrays owned by the converter, and a failure drops
 * tets, masks and triangles together. A conversion with a count of zero succeeds and leaves
 * earlier results in place, so callers must look at the counts too.
 */
#include "TetPolyConverter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Canonical faces of tetrahedron (N0, N1, N2, N3), as node positions.
constexpr int kPolyFaces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {3, 2, 1}};

struct Vec3 {
    double x, y, z;
};
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

struct Plane {
    Vec3 origin;
    Vec3 unit;
    // Positive on the side the normal points to. The fourth node of a tetrahedron therefore has a
    // negative distance from an outward-wound face.
    double distance(const Vec3& p) const { return dot(p - origin, unit); }
};

// The normal of a tiny face can underflow when squared; 2^86 lifts it back into range
// without changing its direction. False for an exactly degenerate face.
bool facePlane(const Vec3& v0, const Vec3& v1, const Vec3& v2, Plane& plane) {
    // The direction follows the winding: (0,0,0), (1,0,0), (0,1,0) gives +z. When the function
    // returns false, plane is left as it was.
    Vec3 n = cross(v1 - v0, v2 - v0);
    double length2 = dot(n, n);
    if (length2 == 0.0) {
        n = n * 0x1p86;
        length2 = dot(n, n);
        if (length2 == 0.0) return false;
    }
    plane.origin = v0;
    plane.unit = n * (1.0 / std::sqrt(length2));
    return true;
}

// One face seen from one of its vertices: the two vertices that follow it in the face's
// winding, so that propagation can match faces without touching the face records.
struct Incidence {
    int face;
    int next;
    int after;
};

struct Face {
    int v[3]; // vertices in input order
    int apex; // node completing the face's tetrahedron; -1 while not found
};

// A face with its apex, ordered by its tetrahedron's nodes (ascending) and then by its
// vertices in input order; faces equal in both are interchangeable.
struct FaceKey {
    int nodes[4];
    int v[3];
    int apex;
};
bool operator<(const FaceKey& a, const FaceKey& b) {
    for (int k = 0; k < 4; ++k)
        if (a.nodes[k] != b.nodes[k]) return a.nodes[k] < b.nodes[k];
    // The apex takes no part: once the four nodes and these three vertices agree, the remaining
    // node agrees too.
    for (int k = 0; k < 3; ++k)
        if (a.v[k] != b.v[k]) return a.v[k] < b.v[k];
    return false;
}

} // namespace

bool segmentCrossesTriangle(const double* p, const double* q, const double* t0, const double* t1, const double* t2) {
    const auto vec = [](const double* a) { return Vec3{a[0], a[1], a[2]}; };
    const Vec3 P = vec(p), Q = vec(q), T0 = vec(t0), T1 = vec(t1), T2 = vec(t2);
    Plane plane;
    if (!facePlane(T0, T1, T2, plane)) return false;
    // A positive product means both ends lie on the same side. An end on the plane gives zero and
    // goes on to the inside test.
    if (plane.distance(P) * plane.distance(Q) > 0.0) return false;
    const Vec3 d = Q - P;
    const double along = dot(d, plane.unit);
    // In the plane t would be 0/0 and every turn test false, so the answer would follow the
    // triangle's winding; such a segment does not cross, as for a degenerate plane.
    if (along == 0.0) return false;
    // The fraction of the way from P to Q where the plane is met. For triangle (0,0,0), (4,0,0),
    // (0,4,0) with P (1,1,2) and Q (1,1,-2), along is -4 and the numerator -2, so t is 0.5 and X
    // is (1,1,0).
    const double t = dot(T0 - P, plane.unit) / along;
    if (!std::isfinite(t)) return false;
    const Vec3 X = P + d * t;

    // Project along the normal's largest component.
    const double nx = std::fabs(plane.unit.x), ny = std::fabs(plane.unit.y), nz = std::fabs(plane.unit.z);
    const Vec3* corners[4] = {&T0, &T1, &T2, &X};
    double u[4], v[4];
    for (int i = 0; i < 4; ++i) {
        const Vec3& a = *corners[i];
        // Dropping the largest component keeps the projected triangle from collapsing into a line.
        // With a normal along z, as in the example above, u and v are x and y.
        if (nx > ny && nx > nz) {
            u[i] = a.y;
            v[i] = a.z;
        } else if (ny > nz) {
            u[i] = a.x;
            v[i] = a.z;
        } else {
            u[i] = a.x;
            v[i] = a.y;
        }
    }
    const auto turn = [&](int a, int b, int c) {
        return (u[b] - u[a]) * (v[c] - v[a]) > (u[c] - u[a]) * (v[b] - v[a]);
    };
    // X is inside when it turns the same way about the three edges as the triangle itself does.
    // Comparing with h instead of a fixed direction is needed because the projection can mirror
    // the winding.
    const bool h = turn(0, 1, 2);
    return turn(0, 1, 3) == h && turn(1, 2, 3) == h && turn(2, 0, 3) == h;
}

// Working data of one asTetMesh call; freed when it goes out of scope on every path.
struct TetPolyWork {
    TetPolyConverter& conv;
    int vertexCount;
    const double* points;
    int faceCount = 0;
    Face* faces = nullptr;
    size_t* faceStart = nullptr;      // faces holding vertex v, ascending:
    Incidence* vertexFaces = nullptr; // vertexFaces[faceStart[v] .. faceStart[v + 1])
    int* cursor = nullptr;            // fill position per vertex while vertexFaces is built
    int* neighborCount = nullptr;     // vertex v's sorted, distinct neighbours are
    int* neighbors = nullptr;         //   neighbors[2 faceStart[v] .. + neighborCount[v])
    FaceKey* sorted = nullptr;

    TetPolyWork(TetPolyConverter& c, int vc, const double* p) : conv(c), vertexCount(vc), points(p) {}
    ~TetPolyWork() {
        std::free(faces);
        std::free(faceStart);
        std::free(vertexFaces);
        std::free(cursor);
        std::free(neighborCount);
        std::free(neighbors);
        std::free(sorted);
    }
    TetPolyWork(const TetPolyWork&) = delete;
    TetPolyWork& operator=(const TetPolyWork&) = delete;

    template <typename T>
    bool allocate(T*& out, size_t count) {
        // Asks for at least one element, since malloc(0) may return null and would then be taken
        // for a failure.
        const size_t bytes = std::max<size_t>(count, 1) * sizeof(T);
        out = static_cast<T*>(std::malloc(bytes));
        if (!out) conv.fail("ERROR: asTetMesh(): malloc(%lu) failed", static_cast<unsigned long>(bytes));
        return out != nullptr;
    }

    Vec3 point(int v) const {
        const double* p = points + 3 * static_cast<size_t>(v);
        return {p[0], p[1], p[2]};
    }

    int build(const int* triangles);
    int findApex(int f, int pass);
    int propagate(int f);
    bool crosses(int p, int q, int t0, int t1, int t2);
    int collect();
};

// Indices are checked before they serve as subscripts: the counting below writes to faceStart[v +
// 1]. The check for repeated vertices also ensures that no vertex becomes its own neighbour, which
// findApex relies on.
int TetPolyWork::build(const int* triangles) {
    if (!allocate(faces, static_cast<size_t>(faceCount))) return 1;
    for (int f = 0; f < faceCount; ++f) {
        const int* t = triangles + 3 * static_cast<size_t>(f);
        for (int k = 0; k < 3; ++k)
            if (t[k] < 0 || t[k] >= vertexCount)
                return conv.fail("ERROR: face %d refers to unknown vertex (%d)", f, t[k]);
        // Pairs (c, a), (a, b), (b, c): the reported vertex is the later one of the pair.
        for (int k = 0; k < 3; ++k)
            if (t[k] == t[(k + 2) % 3]) return conv.fail("ERROR: face %d has duplicate vertex (%d)", f, t[k]);
        Face& face = faces[f];
        face.v[0] = t[0];
        face.v[1] = t[1];
        face.v[2] = t[2];
        face.apex = -1;
    }

    const size_t vc = static_cast<size_t>(vertexCount);
    if (!allocate(faceStart, vc + 1) || !allocate(cursor, vc) ||
        !allocate(vertexFaces, 3 * static_cast<size_t>(faceCount)) || !allocate(neighborCount, vc) ||
        !allocate(neighbors, 6 * static_cast<size_t>(faceCount)))
        return 1;

    // Faces per vertex in ascending face order (the propagation walks these instead of all
    // faces). A vertex in k faces has at most 2k neighbour entries before duplicates go.
    std::fill(faceStart, faceStart + vc + 1, size_t(0));
    // Counts go one slot ahead so that the running sum turns them into start positions. Faces
    // (0,1,2) and (0,2,3) alone give counts 2, 1, 2, 1 and faceStart 0, 2, 3, 5, 6.
    for (int f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k) ++faceStart[faces[f].v[k] + 1];
    for (size_t v = 0; v < vc; ++v) faceStart[v + 1] += faceStart[v];
    std::fill(cursor, cursor + vc, 0);
    for (int f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k) {
            const int v = faces[f].v[k];
            vertexFaces[faceStart[v] + cursor[v]++] = {f, faces[f].v[(k + 1) % 3], faces[f].v[(k + 2) % 3]};
        }

    // The neighbours of v are the other two vertices of its faces, each kept once (cursor
    // now marks the last vertex that took a neighbour), sorted for the three-way walk.
    std::fill(cursor, cursor + vc, -1);
    for (size_t v = 0; v < vc; ++v) {
        // A vertex in k faces owns k slots of vertexFaces and up to 2k neighbours, so twice its
        // start gives a range that cannot run into the next vertex's.
        int* list = neighbors + 2 * faceStart[v];
        int count = 0;
        for (size_t k = faceStart[v]; k < faceStart[v + 1]; ++k) {
            for (int u : {vertexFaces[k].next, vertexFaces[k].after}) {
                // Stamping u with v saves clearing the marks between vertices, because a stamp
                // left by an earlier vertex differs from v.
                if (cursor[u] == static_cast<int>(v)) continue;
                cursor[u] = static_cast<int>(v);
                list[count++] = u;
            }
        }
        std::sort(list, list + count);
        neighborCount[v] = count;
    }
    return 0;
}

bool TetPolyWork::crosses(int p, int q, int t0, int t1, int t2) {
    const double* pt = points;
    const auto at = [pt](int v) { return pt + 3 * static_cast<size_t>(v); };
    Plane plane;
    // Computed here to report a degenerate triangle, which segmentCrossesTriangle answers with
    // false and no message. note, unlike fail, keeps the results, so the search goes on and the
    // triangle counts as not crossed.
    if (!facePlane(point(t0), point(t1), point(t2), plane)) {
        conv.note("ERROR: degenerate triangle");
        return false;
    }
    return segmentCrossesTriangle(at(p), at(q), at(t0), at(t1), at(t2));
}

// Finds the node that completes face f: a common neighbour of its three vertices that lies behind
// the face. Pass 1 settles faces with a single candidate and leaves the others open; pass 2
// chooses among several. Returns nonzero after a failure, when the converter's results are already
// gone.
int TetPolyWork::findApex(int f, int pass) {
    Face& face = faces[f];
    if (face.apex >= 0) return 0;
    const int v0 = face.v[0], v1 = face.v[1], v2 = face.v[2];
    Plane plane;
    if (!facePlane(point(v0), point(v1), point(v2), plane)) return conv.fail("ERROR: degenerate triangle");

    const int* l0 = neighbors + 2 * faceStart[v0];
    const int* l1 = neighbors + 2 * faceStart[v1];
    const int* l2 = neighbors + 2 * faceStart[v2];
    const int n0 = neighborCount[v0], n1 = neighborCount[v1], n2 = neighborCount[v2];
    int i0 = 0, i1 = 0, i2 = 0;
    int apex = -1;
    double apexDistance = 0.0;
    // Walks three ascending lists together, advancing those that hold the smallest value. For face
    // (0,1,2) with lists {1,2,3,7}, {0,2,3,7} and {0,1,3,7}, the values found in all three are 3
    // and 7.
    while (i0 < n0 && i1 < n1 && i2 < n2) {
        const int a = l0[i0], b = l1[i1], c = l2[i2];
        const int smallest = std::min(a, std::min(b, c));
        if (a == smallest) ++i0;
        if (b == smallest) ++i1;
        if (c == smallest) ++i2;
        if (a != b || b != c) continue;
        const double distance = plane.distance(point(a));
        // Drops nodes in front of the face or in its plane, and a NaN distance as well.
        if (!(distance < 0.0)) continue;
        if (apex < 0) {
            apex = a;
            apexDistance = distance;
            continue;
        }
        if (pass == 1) return 0; // ambiguous: settled in the second pass
        const int p = apex;
        // Decides between the candidate held, p, and the new one, a. a is refused when an edge
        // from a face vertex to p passes through a side triangle of a's tetrahedron, since p would
        // then reach through it. Otherwise a wins if it is nearer to the face, or if its own edges
        // pass through p's side triangles. Distances are negative, so nearer means greater: -1
        // beats -3.
        const bool keepsClear = !crosses(v0, p, v1, v2, a) && !crosses(v1, p, v0, v2, a) && !crosses(v2, p, v0, v1, a);
        if (keepsClear && (distance > apexDistance || crosses(v0, a, v1, v2, p) || crosses(v1, a, v0, v2, p) ||
                           crosses(v2, a, v0, v1, p))) {
            apex = a;
            apexDistance = distance;
        }
    }
    // Reached in either pass when no common neighbour lies behind the face, as with a lone
    // tetrahedron wound inward.
    if (apex < 0) return conv.fail("ERROR: face %d has no apex", f);
    face.apex = apex;
    return propagate(f);
}

// Gives the other faces of f's tetrahedron their apex. Such a face holds f's apex and runs along
// one of f's edges in the opposite direction; a neighbour's face over the same nodes is wound the
// other way and does not match. For face (0,1,2) with apex 3, face (0,2,3) read from node 3
// continues with 0 and 2, so its apex is 1.
int TetPolyWork::propagate(int f) {
    const Face& face = faces[f];
    const int A = face.v[0], B = face.v[1], C = face.v[2], apex = face.apex;
    for (size_t k = faceStart[apex]; k < faceStart[apex + 1]; ++k) {
        const Incidence& in = vertexFaces[k];
        const int d = in.face, next = in.next, after = in.after;
        int expected = -1;
        if (next == A && after == C)
            expected = B;
        else if (next == B && after == A)
            expected = C;
        else if (next == C && after == B)
            expected = A;
        if (expected < 0) continue;
        Face& other = faces[d];
        // The same apex again is accepted. A different one would put the face in two tetrahedra,
        // so the conversion stops.
        if (other.apex < 0)
            other.apex = expected;
        else if (other.apex != expected)
            return conv.fail("ERROR: face %d has conflicting apexes", d);
    }
    return 0;
}

// Needs an apex in each face, which the two passes ensure. The faces of one tetrahedron have the
// same sorted nodes, so sorting brings them together, and the tetrahedra come out ordered by their
// nodes whatever order the input faces had.
int TetPolyWork::collect() {
    if (!allocate(sorted, static_cast<size_t>(faceCount))) return 1;
    for (int f = 0; f < faceCount; ++f) {
        const Face& face = faces[f];
        FaceKey& key = sorted[f];
        std::copy(face.v, face.v + 3, key.nodes);
        key.nodes[3] = face.apex;
        std::sort(key.nodes, key.nodes + 4);
        std::copy(face.v, face.v + 3, key.v);
        key.apex = face.apex;
    }
    std::sort(sorted, sorted + faceCount);

    const int tetCount = faceCount / 4;
    const size_t bytes = 4 * static_cast<size_t>(tetCount) * sizeof(int);
    // conv.tets is replaced after the call has succeeded; on failure the old block is still
    // allocated and fail frees it. The size is not zero, because asTetMesh returns early when
    // there are no faces.
    int* grown = static_cast<int*>(std::realloc(conv.tets, bytes));
    if (!grown)
        return conv.fail("ERROR: asTetMesh(): realloc(%p, %lu) failed", static_cast<void*>(conv.tets),
                         static_cast<unsigned long>(bytes));
    conv.tets = grown;
    std::memset(conv.tets, 0, bytes);
    // Masks belong to the previous tetrahedra and would not match the new ones.
    std::free(conv.masks);
    conv.masks = nullptr;
    conv.tetCount = tetCount;
    for (int t = 0; t < tetCount; ++t) {
        const FaceKey& first = sorted[4 * t];
        // Differing nodes within a group mean that a tetrahedron lacks a face. fail then discards
        // the tetrahedra already written.
        for (int k = 1; k < 4; ++k)
            if (!std::equal(first.nodes, first.nodes + 4, sorted[4 * t + k].nodes))
                return conv.fail("ERROR: tetrahedral mesh incomplete");
        int* out = conv.tets + 4 * static_cast<size_t>(t);
        // Vertices in input order keep the outward winding that asPolyMesh builds on. Faces
        // (0,1,2), (0,2,3), (0,3,1), (3,2,1) sort in that order and give 0, 1, 2, 3.
        out[0] = first.v[0];
        out[1] = first.v[1];
        out[2] = first.v[2];
        out[3] = first.apex;
    }
    return 0;
}

TetPolyConverter::TetPolyConverter()
    : tetCount(0), tets(nullptr), triangleCount(0), triangles(nullptr), masks(nullptr) {}

TetPolyConverter::~TetPolyConverter() { release(); }

void TetPolyConverter::release() {
    message_.closeLog();
    dropTets();
    dropTriangles();
}

bool TetPolyConverter::openLog(const char* path) {
    message_.closeLog();
    return message_.openLog(path, "a");
}

void TetPolyConverter::note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    message_.sayV(format, args);
    va_end(args);
}

// The log stays open across failures; only release() closes it.
int TetPolyConverter::fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    message_.sayV(format, args);
    va_end(args);
    // Both forms go, so a caller cannot pair a stale one with a failed conversion. The returned 1
    // lets callers report, clean up and return in one statement.
    dropTets();
    dropTriangles();
    return 1;
}

// Masks hold one entry a tetrahedron, so they go with the tetrahedra.
void TetPolyConverter::dropTets() {
    std::free(tets);
    std::free(masks);
    tets = nullptr;
    masks = nullptr;
    tetCount = 0;
}

void TetPolyConverter::dropTriangles() {
    std::free(triangles);
    triangles = nullptr;
    triangleCount = 0;
}

// Tetrahedron (10,11,12,13) becomes (10,11,12), (10,12,13), (10,13,11), (13,12,11). input may be
// the converter's own tets, since triangles is the array resized here, but after a failure that
// input has been freed.
int TetPolyConverter::asPolyMesh(int count, const int* input) {
    if (count == 0) return 0;
    if (count < 0) return fail("ERROR: negative number of tetrahedra (%d)", count);
    // Keeps 4 * count, the triangle count, within int.
    if (count > INT_MAX / 4) return fail("ERROR: too many tetrahedra (%d)", count);
    if (!input) return fail("ERROR: asPolyMesh(): no tetrahedra given");
    const size_t bytes = 12 * static_cast<size_t>(count) * sizeof(int);
    int* grown = static_cast<int*>(std::realloc(triangles, bytes));
    if (!grown)
        return fail("ERROR: asPolyMesh(): realloc(%p, %lu) failed", static_cast<void*>(triangles),
                    static_cast<unsigned long>(bytes));
    triangles = grown;
    std::memset(triangles, 0, bytes);
    triangleCount = 4 * count;
    for (size_t t = 0; t < static_cast<size_t>(count); ++t) {
        const int* nodes = input + 4 * t;
        for (int f = 0; f < 4; ++f)
            for (int k = 0; k < 3; ++k) triangles[12 * t + 3 * f + k] = nodes[kPolyFaces[f][k]];
    }
    return 0;
}

// Undoes asPolyMesh by position alone: it relies on canonical groups of four triangles and does
// not compare them. From 10, 11, 12, 10, 12, 13 it takes the first three numbers and entry 5,
// which is 13. Triangles in any other order need asTetMesh.
int TetPolyConverter::reverseAsPolyMesh(int count, const int* input) {
    if (count == 0) return 0;
    if (count < 0 || count % 4 != 0) return fail("ERROR: bad number of faces (%d) for a tetrahedral mesh", count);
    if (!input) return fail("ERROR: reverseAsPolyMesh(): no triangles given");
    const int newCount = count / 4;
    const size_t bytes = 4 * static_cast<size_t>(newCount) * sizeof(int);
    int* grown = static_cast<int*>(std::realloc(tets, bytes));
    if (!grown)
        return fail("ERROR: reverseAsPolyMesh(): realloc(%p, %lu) failed", static_cast<void*>(tets),
                    static_cast<unsigned long>(bytes));
    tets = grown;
    std::memset(tets, 0, bytes);
    std::free(masks);
    masks = nullptr;
    tetCount = newCount;
    for (size_t t = 0; t < static_cast<size_t>(newCount); ++t) {
        const int* group = input + 12 * t;
        tets[4 * t + 0] = group[0];
        tets[4 * t + 1] = group[1];
        tets[4 * t + 2] = group[2];
        tets[4 * t + 3] = group[5];
    }
    return 0;
}

int TetPolyConverter::asTetMesh(int vertexCount, const double* points, int count, const int* input) {
    if (vertexCount < 0) return fail("ERROR: negative number of vertices (%d)", vertexCount);
    if (count < 0 || count % 4 != 0) return fail("ERROR: bad number of faces (%d) for a tetrahedral mesh", count);
    if (vertexCount == 0 || count == 0) return 0;
    if (!points || !input) return fail("ERROR: asTetMesh(): no points or triangles given");
    TetPolyWork work(*this, vertexCount, points);
    work.faceCount = count;
    if (work.build(input)) return 1;
    // The first pass covers the whole mesh before the second starts, so apexes found without doubt
    // are propagated before an ambiguous face is decided. Faces settled meanwhile return at once
    // from findApex.
    for (int pass = 1; pass <= 2; ++pass)
        for (int f = 0; f < count; ++f)
            if (work.findApex(f, pass)) return 1;
    return work.collect();
}

// Counts the tetrahedra using a face in a chained hash table keyed by its sorted nodes; bit k of a
// mask is set when the face opposite node k is used once. For (0,1,2,3) and (1,2,3,4) the shared
// face {1,2,3} lies opposite position 0 in the first and 3 in the second, so the masks are 14 and
// 7. A failed allocation leaves masks null and drops the tetrahedra and triangles too.
void TetPolyConverter::boundaryFaceMasks() {
    std::free(masks);
    masks = nullptr;
    if (tetCount <= 0 || !tets) return;
    // Faces opposite node 0..3, as node positions.
    constexpr int kOpposite[4][3] = {{1, 2, 3}, {0, 2, 3}, {1, 0, 3}, {0, 1, 2}};
    struct Entry {
        int key[3]; // the face's nodes, ascending
        int uses;
        int next; // next entry of the bucket; -1 ends it
    };
    const size_t tc = static_cast<size_t>(tetCount);
    // At most 4 distinct faces a tetrahedron go into 8 buckets, which keeps the chains short.
    const size_t bucketCount = 8 * tc;
    int* buckets = static_cast<int*>(std::malloc(bucketCount * sizeof(int)));
    Entry* entries = static_cast<Entry*>(std::malloc(4 * tc * sizeof(Entry)));
    int* tetEntries = static_cast<int*>(std::malloc(4 * tc * sizeof(int)));
    int* result = static_cast<int*>(std::malloc(tc * sizeof(int)));
    if (!buckets || !entries || !tetEntries || !result) {
        std::free(buckets);
        std::free(entries);
        std::free(tetEntries);
        std::free(result);
        fail("ERROR: boundaryFaceMasks(): malloc(%lu) failed", static_cast<unsigned long>(4 * tc * sizeof(Entry)));
        return;
    }
    std::fill(buckets, buckets + bucketCount, -1);
    int used = 0;
    for (size_t t = 0; t < tc; ++t) {
        const int* r = tets + 4 * t;
        for (int k = 0; k < 4; ++k) {
            int key[3] = {r[kOpposite[k][0]], r[kOpposite[k][1]], r[kOpposite[k][2]]};
            std::sort(key, key + 3);
            // Added in 64 bits so that large node numbers do not wrap. Different faces can have
            // the same sum, such as {1,2,6} and {2,3,4}, so the chain is searched by full key.
            const uint64_t sum = uint64_t(uint32_t(key[0])) + uint32_t(key[1]) + uint32_t(key[2]);
            const size_t bucket = static_cast<size_t>(sum % bucketCount);
            int e = buckets[bucket];
            while (e >= 0 && !std::equal(key, key + 3, entries[e].key)) e = entries[e].next;
            if (e >= 0) {
                ++entries[e].uses;
            } else {
                e = used++;
                std::copy(key, key + 3, entries[e].key);
                entries[e].uses = 1;
                entries[e].next = buckets[bucket];
                buckets[bucket] = e;
            }
            // Remembered so that the second loop need not search again. That loop has to wait,
            // because a face's uses can grow until the last tetrahedron is read.
            tetEntries[4 * t + k] = e;
        }
    }
    for (size_t t = 0; t < tc; ++t) {
        int mask = 0;
        for (int k = 0; k < 4; ++k)
            if (entries[tetEntries[4 * t + k]].uses == 1) mask |= 1 << k;
        result[t] = mask;
    }
    std::free(buckets);
    std::free(entries);
    std::free(tetEntries);
    // Ownership passes to the converter, so result is not freed with the working arrays.
    masks = result;
}
