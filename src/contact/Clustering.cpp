/*
 * Finds pairs of overlapping tetrahedra and thins them to one representative pair per grid cell.
 * clusterTetOverlaps drives the path: it optionally maps the tetrahedra into a unit-cube frame,
 * bounds them with boxes, sweeps the boxes for candidate pairs, clips each candidate exactly, and
 * picks one overlap per occupied cell. The stages hand over engine blocks that the receiver frees
 * with engineFree, and a stage that runs out of memory hands on an empty array, which the next one
 * treats as nothing found. A self-test object, made and destroyed through two C functions, runs
 * the sweep and the exact test on random and fixed tetrahedra.
 */
#include "contact/Clustering.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Array.h"
#include "core/LaggedRng.h"
#include "core/assertion.h"
#include "contact/clipConvexPolygon.h"
#include "contact/contactGeometry.h"
#include "core/engineMemory.h"
#include "tetFaces.h"
#include "core/vec3Ops.h"

namespace {

double dot3(const double n[3], const Vec3& p) { return n[0] * p.x + n[1] * p.y + n[2] * p.z; }

// Copies an Array into one exactly sized engine block (the form every result takes).
template <class T>
TetArray<T> exactBlock(const Array<T>& items) {
    // The count is set after the block exists, so a failed allocation returns the same empty array
    // as an empty input. The bytes are copied with memcpy, so T must be trivially copyable.
    TetArray<T> out;
    if (items.size() == 0) return out;
    out.data = static_cast<T*>(engineAlloc(uint64_t(items.size()) * sizeof(T), 16, nullptr));
    if (!out.data) return out;
    std::memcpy(out.data, items.begin(), items.size() * sizeof(T));
    out.count = items.size();
    return out;
}

// Takes the corners in the same table order as facePlane, so the polygon's winding agrees with
// that plane's normal. The sign of the volume sum in intersectTets depends on this.
void facePolygon(const TetCorners& t, int f, TetPolygon& p) {
    p.count = 3;
    for (int k = 0; k < 3; ++k) p.v[k] = t.corner[kTetFaceCorners[f][k]];
}

// Face f's plane n . x = d, n unnormalised; for the engine's tetrahedra n points inward.
void facePlane(const TetCorners& t, int f, double n[3], double& d) {
    const Vec3& u = t.corner[kTetFaceCorners[f][0]];
    const Vec3& v = t.corner[kTetFaceCorners[f][1]];
    const Vec3& w = t.corner[kTetFaceCorners[f][2]];
    const Vec3 c = cross(v - u, w - u);
    n[0] = c.x;
    n[1] = c.y;
    n[2] = c.z;
    d = dot3(n, u);
}

// Clips the four polygons by the four face planes of `by`; false when all four became empty.
bool clipByTet(TetPolygon polys[4], const TetCorners& by, double eps) {
    // The clip reads one polygon and writes another, so the result goes through scratch and is
    // copied back, ready for the next plane. Only the vertices in use are copied.
    TetPolygon scratch;
    for (int g = 0; g < 4; ++g) {
        double n[3], d;
        facePlane(by, g, n, d);
        // Restarted for each plane, because a polygon that survived the previous plane can be
        // emptied by this one. Once all four are empty, the remaining planes cannot bring anything
        // back.
        bool any = false;
        for (int f = 0; f < 4; ++f) {
            clipPolygonByPlane(polys[f], scratch, n, d, eps);
            polys[f].count = scratch.count;
            std::memcpy(polys[f].v, scratch.v, sizeof(Vec3) * size_t(scratch.count));
            any = any || polys[f].count != 0;
        }
        if (!any) return false;
    }
    return true;
}

// Gives the clipping tolerance its length scale; the loops with j > i visit each of the six edges
// once.
double longestEdge(const TetCorners& t) {
    double longest = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const Vec3 e = t.corner[j] - t.corner[i];
            longest = std::fmax(longest, std::sqrt(dot(e, e)));
        }
    return longest;
}

} // namespace

// Each box starts as corner 0 and grows over the other three. fmin and fmax return the other
// operand when one is NaN, so a NaN coordinate beside a valid one does not show in the box.
TetArray<TetBox> computeTetBoxes(const TetCorners* tets, uint32_t count) {
    TetArray<TetBox> out;
    if (count == 0) return out;
    out.data = static_cast<TetBox*>(engineAlloc(uint64_t(count) * sizeof(TetBox), 16, nullptr));
    if (!out.data) return out;
    out.count = count;
    for (uint32_t k = 0; k < count; ++k) {
        TetBox& b = out.data[k];
        // Leaves no byte of the returned block undefined, whatever a box holds besides min and
        // max.
        std::memset(&b, 0, sizeof b);
        const Vec3& c0 = tets[k].corner[0];
        b.min[0] = b.max[0] = c0.x;
        b.min[1] = b.max[1] = c0.y;
        b.min[2] = b.max[2] = c0.z;
        for (int i = 1; i < 4; ++i) {
            const Vec3& c = tets[k].corner[i];
            const double p[3] = {c.x, c.y, c.z};
            for (int a = 0; a < 3; ++a) {
                b.min[a] = std::fmin(b.min[a], p[a]);
                b.max[a] = std::fmax(b.max[a], p[a]);
            }
        }
    }
    return out;
}

// Picks the axis along which the boxes' lower corners are spread most, where the sweep can stop
// earliest. Lower corners (0,0,0), (1,0,0) and (2,0,0) have mean x 1 and variances 2/3, 0 and 0,
// which gives axis 0. The comparisons are strict, so a tie goes to the lower axis.
int32_t largestVarianceAxis(const TetBox* boxes, uint32_t count) {
    if (count == 0) return 0;
    double variance[3];
    for (int a = 0; a < 3; ++a) {
        double mean = 0;
        for (uint32_t k = 0; k < count; ++k) mean += boxes[k].min[a];
        mean /= count;
        double v = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const double d = boxes[k].min[a] - mean;
            v += d * d;
        }
        variance[a] = v / count;
    }
    int32_t axis = variance[1] > variance[0] ? 1 : 0;
    if (variance[2] > variance[axis]) axis = 2;
    return axis;
}

// Sweeps the boxes in order of their upper end on the axis and compares each with those before it.
// A pair is found once, from the box later in that order, so `first` is not necessarily the
// smaller index. A failed push drops the pairs found so far and returns an empty array. Null
// groups let all boxes pair.
TetArray<TetPair> findOverlappingBoxPairs(const TetBox* boxes, uint32_t count, int32_t axis, const int32_t* groups) {
    TetArray<TetPair> out;
    if (count < 2) return out;
    if (axis < 0 || axis > 2) {
        ZEL_ASSERT(false, "findOverlappingBoxPairs: axis %d", axis);
        return out;
    }
    Array<uint32_t> order;
    // The reservation covers all the indices, so the pushes below need no check.
    if (!order.reserve(count)) return out;
    for (uint32_t i = 0; i < count; ++i) order.pushBack(i);
    // Chosen: equal maxima keep index order, so the pair order is the same on every run.
    std::sort(order.begin(), order.end(), [boxes, axis](uint32_t p, uint32_t q) {
        if (boxes[p].max[axis] != boxes[q].max[axis]) return boxes[p].max[axis] < boxes[q].max[axis];
        return p < q;
    });
    // The two other axes: for axis 1 they are 2 and 0.
    const int k1 = (axis + 1) % 3, k2 = (axis + 2) % 3;
    Array<TetPair> pairs;
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t c = order[i];
        const TetBox& bc = boxes[c];
        const double x = bc.min[axis];
        // Every earlier box ends at or before the end of c, so on this axis the two overlap
        // exactly when d ends at or after the start of c. With c = [1,3] and d = [0,2], 1 > 2 is
        // false and the pair goes on to the other axes. Boxes that merely touch count as
        // overlapping, since all the comparisons are strict.
        for (uint32_t m = i; m-- > 0;) {
            const uint32_t d = order[m];
            const TetBox& bd = boxes[d];
            if (x > bd.max[axis]) break; // sorted by max: no earlier box reaches x
            if (groups && groups[d] == groups[c]) continue;
            if (bc.min[k1] > bd.max[k1] || bd.min[k1] > bc.max[k1]) continue;
            if (bc.min[k2] > bd.max[k2] || bd.min[k2] > bc.max[k2]) continue;
            if (!pairs.pushBack(TetPair{c, d})) return out;
        }
    }
    return exactBlock(pairs);
}

// Leaves `in` as it was unless nothing remains; then both counts become zero, so the caller sees
// an empty polygon whichever one it reads. A negative result from the clip ends up as empty too,
// after the assertion.
void clipPolygonByPlane(TetPolygon& in, TetPolygon& out, const double n[3], double d, double eps) {
    const int kept = clipConvexPolygon(in.v, in.count, out.v, TetPolygon::kCapacity, n, d, eps);
    if (kept < 0) {
        // A convex polygon gains at most one vertex per plane; more means non-finite input.
        ZEL_ASSERT(false, "clipPolygonByPlane: more than %d vertices", TetPolygon::kCapacity);
    }
    if (kept <= 0) {
        out.count = 0;
        in.count = 0;
        return;
    }
    out.count = kept;
}

// Clips the faces of A by B into polys 0 to 3, then the faces of B by A into polys 4 to 7. When
// either step leaves nothing, it returns false with volume and centre untouched. `volume` must be
// zero on entry, because the sum below starts from it.
bool intersectTets(const TetCorners& a, const TetCorners& b, double& volume, double centre[3]) {
    // The tolerance follows the larger tetrahedron, so the outcome does not depend on the unit of
    // length.
    const double eps = kOverlapRelativeTolerance * std::fmax(longestEdge(a), longestEdge(b));
    TetPolygon polys[8];
    for (int f = 0; f < 4; ++f) facePolygon(a, f, polys[f]);
    if (!clipByTet(polys, b, eps)) return false;
    for (int f = 0; f < 4; ++f) facePolygon(b, f, polys[4 + f]);
    if (!clipByTet(polys + 4, a, eps)) return false;

    // Divergence theorem over the closed surface of the common volume: the clipped faces of A
    // inside B and of B inside A. Each fan triangle with the reference point R spans a signed
    // tetrahedron; inward normals make the sum negative.
    const Vec3* R = nullptr;
    // Both clips returned true, so at least one polygon has vertices and R is set. A reference on
    // the surface itself keeps the products small for tetrahedra far from the origin.
    for (const auto& p : polys)
        if (p.count != 0) {
            R = &p.v[0];
            break;
        }
    // S gathers six times the signed volume, and C gathers each fan tetrahedron's corner sum
    // weighted by its share of S.
    double S = volume;
    double C[3] = {0, 0, 0};
    Vec3 N(0, 0, 0);
    for (int k = 0; k < 8; ++k) {
        const TetPolygon& p = polys[k];
        if (p.count < 3) continue;
        const Vec3& v0 = p.v[0];
        // Fans the polygon out from v0: five vertices give the triangles (0,1,2), (0,2,3) and
        // (0,3,4).
        for (int j = 1; j + 1 < p.count; ++j) {
            const Vec3& vj = p.v[j];
            const Vec3& vk = p.v[j + 1];
            const Vec3 e = cross(vj - v0, vk - v0);
            const Vec3 r = v0 - *R;
            const double s = dot(e, r);
            S += s;
            C[0] += s * (v0.x + vj.x + vk.x + R->x);
            C[1] += s * (v0.y + vj.y + vk.y + R->y);
            C[2] += s * (v0.z + vj.z + vk.z + R->z);
            // Over the faces of B inside A, N sums twice the area times the normal, turned
            // outward. It serves as a condition of the result: an overlap whose normals cancel to
            // zero is not reported.
            if (k >= 4) N = N - e;
        }
    }
    // A tetrahedron's centroid is a quarter of its corner sum, hence the 4; the negative sign of
    // the sum cancels between C and S. The test keeps a zero sum from dividing.
    if (S != 0) {
        for (int i = 0; i < 3; ++i) centre[i] = C[i] / (4 * S);
    } else {
        centre[0] = centre[1] = centre[2] = 0;
    }
    // A common volume of 1/6 gives S = -1, and -S / 6 turns it back into 1/6.
    volume = -S / 6;
    return volume > kApartVolume && (N.x != 0 || N.y != 0 || N.z != 0);
}

// Runs the exact test on the candidates and keeps those that pass, in pair order. A pair with an
// index out of range is skipped after the assertion, while a failed push gives up the whole
// result.
TetArray<TetOverlap> computeTetOverlaps(const TetCorners* tets, uint32_t tetCount, const TetPair* pairs,
                                        uint32_t pairCount) {
    Array<TetOverlap> found;
    for (uint32_t i = 0; i < pairCount; ++i) {
        const TetPair& p = pairs[i];
        if (p.first >= tetCount || p.second >= tetCount) {
            ZEL_ASSERT(false, "computeTetOverlaps: pair %u names tetrahedron %u of %u", i, std::max(p.first, p.second),
                       tetCount);
            continue;
        }
        TetOverlap o;
        // intersectTetPair writes the centre and the two indices, so anything else in the record
        // stays zero.
        std::memset(&o, 0, sizeof o);
        if (intersectTetPair(tets, p.first, p.second, o) && !found.pushBack(o)) return {};
    }
    return exactBlock(found);
}

// Starts the volume at zero, as intersectTets requires, and does not pass it on. `out` is written
// only when the pair overlaps.
bool intersectTetPair(const TetCorners* tets, uint32_t first, uint32_t second, TetOverlap& out) {
    double volume = 0;
    double centre[3] = {0, 0, 0};
    if (!intersectTets(tets[first], tets[second], volume, centre)) return false;
    out.centre[0] = centre[0];
    out.centre[1] = centre[1];
    out.centre[2] = centre[2];
    out.first = first;
    out.second = second;
    return true;
}

// Tests every pair without boxes or groups, so the cost grows with the square of the count: 4
// tetrahedra take 6 tests and 400 take 79800. Here `first` is always the smaller index, unlike in
// pairs from the sweep.
TetArray<TetOverlap> computeAllTetOverlaps(const TetCorners* tets, uint32_t count) {
    Array<TetOverlap> found;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j) {
            TetOverlap o;
            std::memset(&o, 0, sizeof o);
            if (intersectTetPair(tets, i, j, o) && !found.pushBack(o)) return {};
        }
    return exactBlock(found);
}

namespace {

// Projects the offset from the origin on the matrix rows and divides by the scale along each. An
// offset with projection 1 on a row of scale 4 becomes 0.25.
Vec3 mapIntoFrame(const ClusterTransform& t, const Vec3& p) {
    const Vec3 d = p - t.origin;
    const Mat33& M = t.matrix;
    return Vec3(dot(M.row[0], d) / t.scale[0], dot(M.row[1], d) / t.scale[1], dot(M.row[2], d) / t.scale[2]);
}

// The bounds are inclusive, and the condition is negated as a whole so that a NaN fails it. A
// single point is tested by passing it as both lo and hi.
bool insideUnitCube(const double lo[3], const double hi[3]) {
    for (int a = 0; a < 3; ++a)
        if (!(lo[a] >= 0.0 && hi[a] <= 1.0)) return false;
    return true;
}

// Cell of a coordinate as a whole number held in a double: exact and distinct for any size,
// where an integer index would overflow for tiny sizes. A non-number sorts last.
double cellOf(double c, double origin, double size) {
    // With origin 0.1 and size 0.25, a coordinate of 0.7 lies 2.4 cells along and falls in cell 2.
    const double i = std::floor((c - origin) / size);
    return std::isnan(i) ? INFINITY : i;
}

struct CellEntry {
    double cell[3]; // z, y, x: the order of a linear grid index
    // Index into `inside`; it also breaks ties in the sort, so overlaps of one cell keep their
    // order.
    uint32_t overlap;
};

} // namespace

// With a transform, `tets` and `count` are overwritten: the survivors are moved to the front in
// frame coordinates, and cellSize is then measured in that frame. The returned pairs still name
// tetrahedra by their index in the array as it was given. An empty result can also mean that
// memory ran out.
TetArray<TetPair> clusterTetOverlaps(float cellSize, TetCorners* tets, uint32_t& count, const int32_t* groups,
                                     const ClusterTransform* transform) {
    TetArray<TetPair> result;
    Array<uint32_t> kept; // index in the given array of every tetrahedron still in `tets`
    Array<int32_t> keptGroups;
    if (!kept.reserve(count ? count : 1)) return result;
    if (transform) {
        uint32_t w = 0;
        for (uint32_t k = 0; k < count; ++k) {
            TetCorners t = tets[k];
            double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
            for (auto& c : t.corner) {
                c = mapIntoFrame(*transform, c);
                const double p[3] = {c.x, c.y, c.z};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::fmin(lo[a], p[a]);
                    hi[a] = std::fmax(hi[a], p[a]);
                }
            }
            // The whole tetrahedron must lie in the cube; one that sticks out is dropped, not cut.
            // The write position w never passes k, so compacting in place cannot overwrite a
            // tetrahedron not yet read.
            if (!insideUnitCube(lo, hi)) continue;
            tets[w++] = t;
            kept.pushBack(k);
            if (groups && !keptGroups.pushBack(groups[k])) return result;
        }
        count = w;
    } else {
        for (uint32_t k = 0; k < count; ++k) kept.pushBack(k);
    }
    // After compaction the groups must be the compacted ones, since the sweep looks them up by
    // position in `tets`.
    const int32_t* effectiveGroups = groups ? (transform ? keptGroups.begin() : groups) : nullptr;

    TetArray<TetBox> boxes = computeTetBoxes(tets, count);
    const int32_t axis = largestVarianceAxis(boxes.data, boxes.count);
    TetArray<TetPair> pairs = findOverlappingBoxPairs(boxes.data, boxes.count, axis, effectiveGroups);
    TetArray<TetOverlap> overlaps = computeTetOverlaps(tets, count, pairs.data, pairs.count);
    engineFree(boxes.data);
    engineFree(pairs.data);

    Array<TetOverlap> inside;
    for (uint32_t i = 0; i < overlaps.count; ++i) {
        const TetOverlap& o = overlaps.data[i];
        // The centre is a quotient, so for a very thin overlap rounding can put it outside the
        // cube even though both tetrahedra are inside.
        if (transform && !insideUnitCube(o.centre, o.centre)) continue;
        if (!inside.pushBack(o)) {
            engineFree(overlaps.data);
            return result;
        }
    }
    engineFree(overlaps.data);
    // A single overlap gives an empty result, with or without a usable cell size.
    if (inside.size() < 2) return result;

    Array<TetPair> picked;
    // Written as a negation so that a NaN size takes this branch as well as zero and negative
    // ones.
    if (!(cellSize > 0.0f)) {
        // Chosen: without a usable cell size every overlap is its own group.
        for (const TetOverlap& o : inside)
            if (!picked.pushBack(TetPair{kept[o.first], kept[o.second]})) return result;
        return exactBlock(picked);
    }

    // Cells of the grid over the centres' box. The grid is never materialised: the occupied
    // cells come from sorting the overlaps by cell, so a tiny size cannot blow up memory.
    double lo[3] = {INFINITY, INFINITY, INFINITY};
    // The lower corner is enough, since cells are counted upward from it and the grid needs no
    // upper limit.
    for (const TetOverlap& o : inside)
        for (int a = 0; a < 3; ++a) lo[a] = std::fmin(lo[a], o.centre[a]);
    Array<CellEntry> cells;
    if (!cells.reserve(inside.size())) return result;
    for (uint32_t i = 0; i < inside.size(); ++i) {
        const TetOverlap& o = inside[i];
        cells.pushBack(CellEntry{{cellOf(o.centre[2], lo[2], cellSize), cellOf(o.centre[1], lo[1], cellSize),
                                  cellOf(o.centre[0], lo[0], cellSize)},
                                 i});
    }
    std::sort(cells.begin(), cells.end(), [](const CellEntry& p, const CellEntry& q) {
        for (int a = 0; a < 3; ++a)
            if (p.cell[a] != q.cell[a]) return p.cell[a] < q.cell[a];
        return p.overlap < q.overlap;
    });
    // Sorting has put equal cells next to each other, so each run from begin to end is one
    // occupied cell and adds one pair.
    for (uint32_t begin = 0; begin < cells.size();) {
        uint32_t end = begin + 1;
        while (end < cells.size() && cells[end].cell[0] == cells[begin].cell[0] &&
               cells[end].cell[1] == cells[begin].cell[1] && cells[end].cell[2] == cells[begin].cell[2])
            ++end;
        double mean[3] = {0, 0, 0};
        for (uint32_t i = begin; i < end; ++i)
            for (int a = 0; a < 3; ++a) mean[a] += inside[cells[i].overlap].centre[a];
        for (double& m : mean) m /= double(end - begin);
        // Starts as a valid overlap, so the cell still has a pick when NaN distances fail every
        // comparison below.
        uint32_t best = cells[begin].overlap;
        double bestDistance = INFINITY;
        // Picks the real overlap nearest to the cell's mean centre. Centres at x = 0, 0.1 and 0.5
        // have mean 0.2 and squared distances 0.04, 0.01 and 0.09, so the second is taken.
        for (uint32_t i = begin; i < end; ++i) { // overlap order within the cell: first wins ties
            const TetOverlap& o = inside[cells[i].overlap];
            double dist = 0;
            for (int a = 0; a < 3; ++a) dist += (o.centre[a] - mean[a]) * (o.centre[a] - mean[a]);
            if (dist < bestDistance) {
                bestDistance = dist;
                best = cells[i].overlap;
            }
        }
        const TetOverlap& o = inside[best];
        if (!picked.pushBack(TetPair{kept[o.first], kept[o.second]})) return result;
        begin = end;
    }
    return exactBlock(picked);
}

namespace {

constexpr int kTestTets = 400;

// The self-test object: its first word is the table of its two operations.
class TestClustering {
public:
    // The fixed seed gives the same sequence of tetrahedra for every new object.
    TestClustering() : rng_(1) { randomTets(); }
    virtual void PairFinder();
    virtual bool ExactTest();
    // Not virtual, so it takes no place in the table; the object must therefore be destroyed
    // through its exact type, as _TestClusteringDestroy does.
    ~TestClustering() = default;

private:
    // Both ends are reachable: a draw of 4294967295 gives exactly 1.
    float u() { return float(double(rng_.nextShuffled()) / 4294967295.0); }
    void randomTets();

    LaggedRng rng_;
    TetCorners tets_[kTestTets];
};

// Continues the generator's sequence, so each call replaces the tetrahedra with new ones. Centres
// lie within -4 to 4 on each axis, and the corners lie on a sphere of radius at most 1 around
// them.
void TestClustering::randomTets() {
    for (TetCorners& t : tets_) {
        std::memset(&t, 0, sizeof t);
        const float cx = 8 * u() - 4, cy = 8 * u() - 4, cz = 8 * u() - 4;
        const float radius = std::fabs(2 * u() - 1);
        for (Vec3& c : t.corner) {
            const float dx = 2 * u() - 1, dy = 2 * u() - 1, dz = 2 * u() - 1;
            const double len = std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz);
            // A zero direction has no length to divide by; the corner then falls on the centre.
            const double s = len > 0 ? radius / len : 0.0;
            c = Vec3(cx + s * dx, cy + s * dy, cz + s * dz);
        }
    }
}

void TestClustering::PairFinder() {
    randomTets();
    TetArray<TetBox> boxes = computeTetBoxes(tets_, kTestTets);
    uint32_t bruteForce = 0;
    for (uint32_t i = 0; i < boxes.count; ++i)
        for (uint32_t j = i + 1; j < boxes.count; ++j) {
            bool overlap = true;
            for (int a = 0; a < 3; ++a)
                overlap = overlap && boxes.data[i].min[a] <= boxes.data[j].max[a] &&
                          boxes.data[j].min[a] <= boxes.data[i].max[a];
            bruteForce += overlap;
        }
    (void)bruteForce;
    for (int32_t axis = 0; axis < 3; ++axis)
        engineFree(findOverlappingBoxPairs(boxes.data, boxes.count, axis, nullptr).data);
    engineFree(boxes.data);
    // Two boxes with x ranges 0 to 2 and 1 to 3 and equal y and z ranges: they share x from 1 to
    // 2, so the sweep builds the pair (1, 0).
    TetBox two[2];
    std::memset(two, 0, sizeof two);
    two[0].max[0] = 2;
    two[1].min[0] = 1;
    two[1].max[0] = 3;
    for (TetBox& b : two) b.max[1] = b.max[2] = 1;
    engineFree(findOverlappingBoxPairs(two, 2, 0, nullptr).data);
}

// Tries a slightly shifted copy, a copy twice the size, and then a first tetrahedron enlarged
// beyond the second. The first two outcomes go to reportAssert; the third is the return value.
bool TestClustering::ExactTest() {
    TetCorners tet0, tet1;
    std::memset(&tet0, 0, sizeof tet0);
    // A regular tetrahedron of edge 1 with its base in the plane z = 0, centred on the origin.
    // Scaling about the origin therefore keeps the base in that plane.
    tet0.corner[0] = Vec3(0, 0, 0.8164970278739929);
    tet0.corner[1] = Vec3(-0.5, -0.2886750102043152, 0);
    tet0.corner[2] = Vec3(0.5, -0.2886750102043152, 0);
    tet0.corner[3] = Vec3(0, 0.5773500204086304, 0);
    tet1 = tet0;
    for (Vec3& c : tet1.corner) c.x += 0.1;
    double vol = 0, centre[3];
    const bool moved = intersectTets(tet0, tet1, vol, centre);
    reportAssert("Clustering", 1151, "( moved, \"Overlap should be true. vol=%g\", vol )",
                 formatAssertMessage(moved, "Overlap should be true. vol=%g", vol));
    tet1 = tet0;
    for (Vec3& c : tet1.corner) c = Vec3(2 * c.x, 2 * c.y, 2 * c.z);
    // Reset because intersectTets adds to the value it is given.
    vol = 0;
    const bool encompassed = intersectTets(tet0, tet1, vol, centre);
    reportAssert("Clustering", 1162, "( encompassed, \"tet1 Encompasses tet0. Overlap should be true. vol=%g\", vol )",
                 formatAssertMessage(encompassed, "tet1 Encompasses tet0. Overlap should be true. vol=%g", vol));
    for (int i = 0; i < 3; ++i) tet0.corner[i] = Vec3(5 * tet0.corner[i].x, 5 * tet0.corner[i].y, 5 * tet0.corner[i].z);
    tet0.corner[3] = Vec3(6 * tet0.corner[3].x, 6 * tet0.corner[3].y, 6 * tet0.corner[3].z);
    vol = 0;
    return intersectTets(tet0, tet1, vol, centre);
}

} // namespace

extern "C" void* _TestClusteringCreate() {
    void* memory = engineAlloc(sizeof(TestClustering), 16, nullptr);
    if (!memory) return nullptr;
    // Constructed in place, because the memory comes from engineAlloc and must go back through
    // engineFree rather than delete.
    return new (memory) TestClustering();
}

// Accepts null; any other pointer must come from _TestClusteringCreate. The destructor runs before
// the memory is returned.
extern "C" void _TestClusteringDestroy(void* test) {
    if (!test) return;
    static_cast<TestClustering*>(test)->~TestClustering();
    engineFree(test);
}
