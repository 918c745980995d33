/*
 * Copies a tetrahedral cage, builds a plane for each side of its tetrahedra, and gives each face
 * vertex of a polygon mesh two tetrahedron indices. clipToTets() works in a fixed order: it checks
 * the input, reads the faces, averages a centroid per brick, sets up the tetrahedra, locates
 * centroids and vertices, then fills the output arrays. locatePoint() needs nodes_, tets_, boxes_
 * and insideTolerance_ set, and turns to nearestSquaredDistance() for a point in no tetrahedron.
 * Bad input ends in fail(), or in warn() followed by clear(), so no half-built state stays behind.
 */
#include "tetBrickClip.h"
#include "tetFaces.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

void sub(const double* a, const double* b, double* out) {
    for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Scales v to unit length; a vector whose square underflows is lifted by 2^86 first. False
// when it is exactly zero.
bool normalise(double* v) {
    // A component of 1e-170 squares to 1e-340, which is 0 in a double although the vector has a
    // direction. Times 2^86 (about 7.7e25) it can be squared, and the division removes the factor
    // again.
    double length2 = dot(v, v);
    if (length2 == 0.0) {
        for (int k = 0; k < 3; ++k) v[k] *= 0x1p86;
        length2 = dot(v, v);
        if (length2 == 0.0) return false;
    }
    const double length = std::sqrt(length2);
    for (int k = 0; k < 3; ++k) v[k] /= length;
    return true;
}

// Squared distance from p to the segment a-b. The division runs just when 0 < t < dd, so a segment
// of no length falls through to the distance from a. For a = (0,0,0), b = (2,0,0), p = (1,3,0): t
// = 2, dd = 4, v becomes (0,3,0), the result is 9.
double segmentSquaredDistance(const double* p, const double* a, const double* b) {
    double d[3], v[3];
    sub(b, a, d);
    sub(p, a, v);
    const double t = dot(d, v), dd = dot(d, d);
    if (t > 0 && t >= dd) {
        sub(p, b, v);
    } else if (t > 0) {
        for (int k = 0; k < 3; ++k) v[k] -= t / dd * d[k];
    }
    return dot(v, v);
}

struct BrickFace {
    int owner = -1;   // last brick listing the face; -1 when none does
    size_t first = 0; // its vertex indices: faceVertexIndices[first .. first + count)
    int count = 0;
};

} // namespace

tetBrickClip::tetBrickClip() = default;

tetBrickClip::~tetBrickClip() {
    message_.closeLog();
    clear();
}

int tetBrickClip::setLogFile(const char* path) { return message_.openLog(path, "w") ? 0 : 1; }

void tetBrickClip::logMessage() {
    message_.log();
    std::printf("%s\n", message_.text());
}

// May run at any stage of clipToTets() and twice in a row: free() accepts null, and the pointers
// are nulled so that they are not freed again.
void tetBrickClip::clear() {
    std::free(outFlags);
    std::free(outFlagIndices);
    outFlags = nullptr;
    outFlagIndices = nullptr;
    numOutFlags = 0;
    numFlagsPerVertex = 0;
    nodes_.clear();
    nodes_.shrink_to_fit();
    tets_.clear();
    tets_.shrink_to_fit();
    boxes_.clear();
    boxes_.shrink_to_fit();
    insideTolerance_ = 0;
    message_.clear();
}

// Logs before clear(), which empties the buffer the message stands in.
int tetBrickClip::fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    message_.setV(format, args);
    va_end(args);
    logMessage();
    clear();
    return -1;
}

// Logs like fail() but keeps the object, so references into tets_ stay valid and the caller
// decides whether to clear.
void tetBrickClip::warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    message_.setV(format, args);
    va_end(args);
    logMessage();
}

// Turns both ways a vector can refuse, no memory or a size above its maximum, into fail(). The
// object is cleared by then, so a caller has only to return -1.
template <typename T>
bool tetBrickClip::allocate(std::vector<T>& v, size_t n) {
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        fail("ERROR: clipToTets(): malloc(%lu) failed", static_cast<unsigned long>(n * sizeof(T)));
        return false;
    } catch (const std::length_error&) {
        fail("ERROR: clipToTets(): malloc(%lu) failed", static_cast<unsigned long>(n * sizeof(T)));
        return false;
    }
}

// Plane through the edge a-b, upright on the face with normal n. The cross product points out of a
// face that runs counter-clockwise about n: an edge along +x with n = +z gives -y, while the third
// corner lies towards +y. It is null when a and b coincide.
int tetBrickClip::computeVoronoiPlane(const double n[3], const double* a, const double* b, Plane& plane) {
    double e[3];
    sub(b, a, e);
    cross(e, n, plane.n);
    if (!normalise(plane.n)) {
        warn("ERROR: computeVoronoiPlane(): null normal vector");
        return -1;
    }
    plane.d = -dot(plane.n, a);
    return 0;
}

// The order of i, j, k sets the sign of the face normal, which the tests in locatePoint() need
// pointing inwards. Corners on one line give a null normal and -1.
int tetBrickClip::setupTetFace(CageTet& tet, int f, int i, int j, int k) {
    CageTetFace& face = tet.face[f];
    face.corner[0] = tet.node[i];
    face.corner[1] = tet.node[j];
    face.corner[2] = tet.node[k];
    const double* c0 = node(face.corner[0]);
    const double* c1 = node(face.corner[1]);
    const double* c2 = node(face.corner[2]);
    double e1[3], e2[3];
    sub(c1, c0, e1);
    sub(c2, c0, e2);
    cross(e1, e2, face.plane.n);
    if (!normalise(face.plane.n)) {
        warn("ERROR: setupTetFace(): null normal vector");
        return -1;
    }
    face.plane.d = -dot(face.plane.n, c0);
    const double* corners[3] = {c0, c1, c2};
    for (int e = 0; e < 3; ++e)
        if (computeVoronoiPlane(face.plane.n, corners[e], corners[(e + 1) % 3], face.edges[e]) != 0) return -1;
    return 0;
}

int tetBrickClip::clipToTets(int numVertices, const double* vertices, int, const double*, int, const double*,
                             const double*, int numFaces, const int*, const int* faceVertexCounts,
                             const int* faceVertexIndices, const int*, const int*, int numBricks,
                             const int* brickFaceCounts, const int* brickFaces, int numTetNodes, const double* tetNodes,
                             int numTets, const int* tets) {
    clear();
    if (numVertices < 0 || numFaces < 0 || numBricks < 0 || numTetNodes < 0 || numTets < 0)
        return fail("ERROR: clipToTets(): negative count");
    if ((numVertices && !vertices) || (numFaces && (!faceVertexCounts || !faceVertexIndices)) ||
        (numBricks && (!brickFaceCounts || !brickFaces)) || (numTetNodes && !tetNodes) || (numTets && !tets))
        return fail("ERROR: clipToTets(): missing input array");

    // Faces, read sequentially from the polygon list.
    std::vector<BrickFace> faces;
    if (!allocate(faces, static_cast<size_t>(numFaces))) return -1;
    // Faces lie back to back, so the counts alone tell where each starts: counts 4, 3, 5 give 0, 4
    // and 7. The indices are checked here once and used unchecked later.
    size_t read = 0;
    for (int f = 0; f < numFaces; ++f) {
        const int count = faceVertexCounts[f];
        if (count < 3) return fail("ERROR: face #%d has %d vertices", f, count);
        faces[static_cast<size_t>(f)].first = read;
        faces[static_cast<size_t>(f)].count = count;
        for (int k = 0; k < count; ++k, ++read) {
            const int v = faceVertexIndices[read];
            if (v < 0 || v >= numVertices) return fail("ERROR: face #%d refers to unknown vertex (%d)", f, v);
        }
    }
    // Two flags follow per face vertex; the limit keeps the count and its double within int.
    if (read > static_cast<size_t>(INT_MAX / 2)) return fail("ERROR: clipToTets(): too many face vertices");
    const int faceVertexCount = static_cast<int>(read);

    // Bricks: the owner of each listed face, and the centroid over all face-vertex occurrences.
    std::vector<double> centroids;
    if (!allocate(centroids, 3 * static_cast<size_t>(numBricks))) return -1;
    size_t listed = 0;
    for (int b = 0; b < numBricks; ++b) {
        const int count = brickFaceCounts[b];
        if (count < 4) return fail("ERROR: brick #%d has %d faces", b, count);
        // A corner counts once per face using it. A cube of six quads has 24 occurrences, three
        // per corner, so its centroid is the plain mean. At least 4 faces of at least 3 corners
        // make the divisor 12 or more.
        double sum[3] = {0.0, 0.0, 0.0};
        size_t occurrences = 0;
        for (int k = 0; k < count; ++k, ++listed) {
            const int f = brickFaces[listed];
            if (f < 0 || f >= numFaces) return fail("ERROR: brick #%d refers to unknown face (%d)", b, f);
            BrickFace& face = faces[static_cast<size_t>(f)];
            // A face listed by bricks 2 and 5 ends with owner 5.
            face.owner = b;
            for (int i = 0; i < face.count; ++i) {
                const double* p = vertices + 3 * static_cast<size_t>(faceVertexIndices[face.first + i]);
                for (int a = 0; a < 3; ++a) sum[a] += p[a];
            }
            occurrences += static_cast<size_t>(face.count);
        }
        for (int a = 0; a < 3; ++a)
            centroids[3 * static_cast<size_t>(b) + a] = sum[a] / static_cast<double>(occurrences);
    }

    if (!allocate(nodes_, 3 * static_cast<size_t>(numTetNodes))) return -1;
    if (numTetNodes) std::memcpy(nodes_.data(), tetNodes, nodes_.size() * sizeof(double));
    {
        // The tolerance follows the cage's size: a 3 x 4 x 12 box has diagonal 13 and tolerance
        // 1.3e-8. It is 0 without nodes or with a diagonal that is not finite.
        double diagonal2 = 0;
        for (int a = 0; a < 3 && numTetNodes > 0; ++a) {
            double lo = tetNodes[a], hi = tetNodes[a];
            for (int n = 1; n < numTetNodes; ++n) {
                lo = std::fmin(lo, tetNodes[3 * static_cast<size_t>(n) + a]);
                hi = std::fmax(hi, tetNodes[3 * static_cast<size_t>(n) + a]);
            }
            diagonal2 += (hi - lo) * (hi - lo);
        }
        insideTolerance_ = std::isfinite(diagonal2) ? 1e-9 * std::sqrt(diagonal2) : 0.0;
    }

    if (!allocate(tets_, static_cast<size_t>(numTets)) || !allocate(boxes_, static_cast<size_t>(numTets))) return -1;
    for (int t = 0; t < numTets; ++t) {
        CageTet& tet = tets_[static_cast<size_t>(t)];
        for (int k = 0; k < 4; ++k) {
            const int n = tets[4 * static_cast<size_t>(t) + k];
            if (n < 0 || n >= numTetNodes)
                return fail("ERROR: tetrahedron #%d face #%d refers to unknown node (%d)", t, k, n);
            tet.node[k] = n;
        }
        double e1[3], e2[3], e3[3], c[3];
        sub(node(tet.node[1]), node(tet.node[0]), e1);
        sub(node(tet.node[2]), node(tet.node[0]), e2);
        sub(node(tet.node[3]), node(tet.node[0]), e3);
        // The sign tells the handedness: nodes (0,0,0), (1,0,0), (0,1,0), (0,0,1) give +1 and are
        // swapped, after which it is -1. This must precede setupTetFace(), whose normals depend on
        // the node order.
        cross(e1, e2, c);
        if (dot(c, e3) > 0) {
            warn("WARNING: Force node ordering to match Tet.png by swapping nodes 0 and 1");
            std::swap(tet.node[0], tet.node[1]);
        }
        for (int f = 0; f < 4; ++f) {
            if (setupTetFace(tet, f, kTetFaceCorners[f][0], kTetFaceCorners[f][1], kTetFaceCorners[f][2]) != 0) {
                clear();
                return -1;
            }
        }
        for (int a = 0; a < 3; ++a) {
            tet.box[2 * a] = tet.box[2 * a + 1] = node(tet.node[0])[a];
            for (int k = 1; k < 4; ++k) {
                tet.box[2 * a] = std::fmin(tet.box[2 * a], node(tet.node[k])[a]);
                tet.box[2 * a + 1] = std::fmax(tet.box[2 * a + 1], node(tet.node[k])[a]);
            }
        }
        // Both copies must agree: locatePoint() rejects by boxes_ in its first pass and measures
        // from tet.box in its second.
        std::copy(tet.box, tet.box + 6, boxes_[static_cast<size_t>(t)].begin());
    }

    // Decodes locatePoint(): -4 means outside with tetrahedron 3 nearest, and -1 - (-4) = 3. The
    // tables thus hold an index either way, and just the warning tells of a miss.
    const auto locate = [&](const double* p, const char* what) {
        const int r = locatePoint(p[0], p[1], p[2]);
        if (r >= 0) return r;
        warn("WARNING: %s (%g,%g,%g) is not inside any tetrahedron", what, p[0], p[1], p[2]);
        return -1 - r;
    };
    std::vector<int> brickTet, vertexTet;
    if (!allocate(brickTet, static_cast<size_t>(numBricks)) || !allocate(vertexTet, static_cast<size_t>(numVertices)))
        return -1;
    for (int b = 0; b < numBricks; ++b)
        brickTet[static_cast<size_t>(b)] = locate(&centroids[3 * static_cast<size_t>(b)], "Brick centroid");
    for (int v = 0; v < numVertices; ++v)
        vertexTet[static_cast<size_t>(v)] = locate(vertices + 3 * static_cast<size_t>(v), "Vertex");

    numFlagsPerVertex = 2;
    numOutFlags = faceVertexCount;
    const size_t flagCount = 2 * static_cast<size_t>(faceVertexCount);
    // calloc(0) may return null and would look like a failure, hence at least one element. Storing
    // straight into the member lets the clear() inside fail() free this array if the next
    // allocation fails.
    outFlags = static_cast<int*>(std::calloc(flagCount ? flagCount : 1, sizeof(int)));
    if (!outFlags)
        return fail("ERROR: clipToTets(): malloc(%lu) failed", static_cast<unsigned long>(flagCount * sizeof(int)));
    outFlagIndices =
        static_cast<int*>(std::calloc(faceVertexCount ? static_cast<size_t>(faceVertexCount) : 1, sizeof(int)));
    if (!outFlagIndices)
        return fail("ERROR: clipToTets(): malloc(%lu) failed",
                    static_cast<unsigned long>(faceVertexCount * sizeof(int)));
    size_t written = 0;
    for (int f = 0; f < numFaces; ++f) {
        const BrickFace& face = faces[static_cast<size_t>(f)];
        int brickWord;
        if (face.owner >= 0) {
            brickWord = brickTet[static_cast<size_t>(face.owner)];
        } else {
            // The splinterizer lists every face in one brick; a face without one takes its first
            // vertex's tetrahedron, a valid index for every later table.
            warn("WARNING: face #%d belongs to no brick", f);
            brickWord = vertexTet[static_cast<size_t>(faceVertexIndices[face.first])];
        }
        for (int i = 0; i < face.count; ++i) {
            // written / 2 is the running number of the face vertex, taken before the increments:
            // at the fourth, written is 6, the index 3, and the flags go to 6 and 7.
            outFlagIndices[written / 2] = static_cast<int>(written / 2);
            outFlags[written++] = brickWord;
            outFlags[written++] = vertexTet[static_cast<size_t>(faceVertexIndices[face.first + i])];
        }
    }
    if (written != flagCount)
        return fail("INTERNAL ERROR: uptr - outFlags = %ld != %d = numOutFlags * %d", static_cast<long>(written),
                    numOutFlags, numFlagsPerVertex);
    return 0;
}

// value[f] is the signed distance from face f, negative outside. The number of outside faces picks
// what to measure to: a face, an edge or a node. Face f lacks node f and holds the other three.
double tetBrickClip::nearestSquaredDistance(const CageTet& tet, const double p[3], const double value[4]) const {
    int outside[4], inside[4], nOut = 0, nIn = 0;
    for (int f = 0; f < 4; ++f) {
        if (value[f] < 0)
            outside[nOut++] = f;
        else
            inside[nIn++] = f;
    }
    switch (nOut) {
    case 0:
        return 0.0;
    case 1: {
        const CageTetFace& face = tet.face[outside[0]];
        for (int e = 0; e < 3; ++e) {
            // The point may lie beside the face rather than over it. The first edge plane it is
            // beyond picks the segment; if there is none, the distance to the plane is the answer.
            const Plane& edge = face.edges[e];
            if (dot(edge.n, p) + edge.d > 0)
                return segmentSquaredDistance(p, node(face.corner[e]), node(face.corner[(e + 1) % 3]));
        }
        return value[outside[0]] * value[outside[0]];
    }
    case 2:
        // Two faces share the nodes neither of them lacks, which have the numbers of the inside
        // faces: outside 0 and 1, the edge is 2-3.
        return segmentSquaredDistance(p, node(tet.node[inside[0]]), node(tet.node[inside[1]]));
    case 3: {
        double d[3];
        // Three faces meet in the node none of them lacks, numbered like the one inside face.
        sub(p, node(tet.node[inside[0]]), d);
        return dot(d, d);
    }
    default: { // numerically impossible; the nearest node serves
        double best = HUGE_VAL;
        for (int k = 0; k < 4; ++k) {
            double d[3];
            sub(p, node(tet.node[k]), d);
            best = std::fmin(best, dot(d, d));
        }
        return best;
    }
    }
}

int tetBrickClip::locatePoint(double x, double y, double z) const {
    const double p[3] = {x, y, z};
    const size_t count = tets_.size();
    // The first tetrahedron with the point on the inner side of all four planes wins, so a point
    // on a shared face goes to the lower index.
    for (size_t t = 0; t < count; ++t) {
        const std::array<double, 6>& box = boxes_[t];
        if (x < box[0] || x > box[1] || y < box[2] || y > box[3] || z < box[4] || z > box[5]) continue;
        const CageTet& tet = tets_[t];
        bool inside = true;
        for (int f = 0; f < 4 && inside; ++f) inside = dot(tet.face[f].plane.n, p) + tet.face[f].plane.d >= 0;
        if (inside) return static_cast<int>(t);
    }
    double best = 1e300;
    int bestTet = -1;
    for (size_t t = 0; t < count; ++t) {
        const CageTet& tet = tets_[t];
        // Squared distance to the box: for a span of 2 to 5, x = 7 adds 2 squared, x = 1 adds 1, x
        // = 3 adds 0. A tetrahedron is never nearer than its box, so a box beyond the best so far
        // can be skipped.
        double box = 0.0;
        for (int a = 0; a < 3; ++a) {
            double delta = 0.0;
            if (p[a] - tet.box[2 * a] <= 0)
                delta = p[a] - tet.box[2 * a];
            else if (p[a] - tet.box[2 * a + 1] >= 0)
                delta = p[a] - tet.box[2 * a + 1];
            box += delta * delta;
        }
        if (box > best) continue;
        double value[4];
        for (int f = 0; f < 4; ++f) value[f] = dot(tet.face[f].plane.n, p) + tet.face[f].plane.d;
        const double d = nearestSquaredDistance(tet, p, value);
        if (d < best) {
            best = d;
            bestTet = static_cast<int>(t);
        }
    }
    // Both sides are squared, which spares a root. Without tetrahedra bestTet is still -1 and the
    // last line gives 0.
    if (bestTet >= 0 && best <= insideTolerance_ * insideTolerance_) return bestTet;
    return -1 - bestTet;
}
