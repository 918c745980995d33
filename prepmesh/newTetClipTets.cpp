// newTetClip: the cage's tetrahedra (node merging, node order, face geometry, boundary faces),
// the tetrahedron grid and point location.
#include "newTetClip.h"
#include "tetFaces.h"

#include "clipGeometry.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace ntc;

namespace {
// The limit holds per axis, so the grid never has more than 64 * 64 * 64 = 262144 cells and the
// cell numbers computed in buildTetGrid fit easily in an int.
constexpr int kMaxGridCells = 64;
// Bit 30 carries a flag next to an index in two places. In the input tets array it marks the face
// of the same number as unbreakable, and in the result of locatePoint it says that the point lies
// in no tetrahedron and the index is only the nearest one. Tetrahedron 5 then comes back as
// 1073741824 + 5 = 1073741829, so plain indices must stay below 2^30.
constexpr int kOutside = 1 << 30;

// The result is six times the signed volume, positive when p3 lies on the side that the normal (p1
// - p0) x (p2 - p0) points to. With p0 at the origin and p1, p2, p3 one unit along x, y and z it
// is +1, which is the order setupTets turns round.
double orientation(const double* p0, const double* p1, const double* p2, const double* p3) {
    double a[3], b[3], c[3], n[3];
    sub3(a, p1, p0);
    sub3(b, p2, p0);
    sub3(c, p3, p0);
    cross3(n, a, b);
    return dot3(n, c);
}

// Cell number of a coordinate, clamped in floating point before the conversion so that far
// points and slivers never overflow an int.
int clampedCell(double c, int cells) {
    // Written as a negated comparison so that NaN also ends in cell 0 instead of reaching the
    // cast, where its conversion would be undefined.
    if (!(c > 0.0)) return 0;
    // With 4 cells, both 3.7 and 1e20 give cell 3.
    if (c > cells - 1) return cells - 1;
    return static_cast<int>(c);
}
} // namespace

// Fills one face from its three corners: legs, unit plane and one plane per edge. The corner order
// decides which way the normal points, and locatePoint and tetMissesCell both take the positive
// side of a face plane as the inner side, so the corners must not be reordered on their own. A
// face without length or area is refused with a nonzero result.
int newTetClip::setupTetFace(TetFace* f, TetNode* p, TetNode* q, TetNode* r) {
    f->nodes[0] = p;
    f->nodes[1] = q;
    f->nodes[2] = r;
    for (int i = 0; i < 3; ++i) {
        setupLeg(&f->legs[i], f->nodes[i]->pos, f->nodes[(i + 1) % 3]->pos);
        // Only exactly coincident corners stop here; three distinct corners on one line pass and
        // are caught by the null normal below.
        if (f->legs[i].len2 == 0.0) return fail("ERROR: degenerate tet face (null leg)");
    }
    double a[3], b[3], n[3];
    sub3(a, q->pos, p->pos);
    sub3(b, r->pos, p->pos);
    cross3(n, a, b);
    if (!normalise3(n)) return fail("ERROR: degenerate tet face (null normal)");
    std::memcpy(f->plane.n, n, sizeof n);
    std::memcpy(f->plane.ref, p->pos, sizeof f->plane.ref);
    // The plane value dot3(n, x) + d is zero on the face and, because n has unit length, is the
    // signed distance elsewhere. locatePoint relies on that when it squares the value.
    f->plane.d = -dot3(n, p->pos);
    for (int e = 0; e < 3; ++e) {
        const double* s = f->nodes[e]->pos;
        const double* t = f->nodes[(e + 1) % 3]->pos;
        double d[3], m[3];
        sub3(d, t, s);
        // The edge direction crossed with the face normal lies in the face and points away from
        // the triangle: for an edge along +x and a normal along +z it is -y, while the third
        // corner is on the +y side. A positive edge plane value therefore means that a point is
        // past that edge.
        cross3(m, d, f->plane.n);
        if (!normalise3(m)) return fail("ERROR: computeVoronoiPlane(): null normal vector");
        std::memcpy(f->edgePlanes[e].n, m, sizeof m);
        f->edgePlanes[e].d = -dot3(m, s);
    }
    return 0;
}

// Gives all input nodes at the same position one TetNode and fills map with the node number for
// each input index. Sorting by position puts duplicates next to each other, so comparing
// neighbours finds them. For positions A, B, A with A sorting before B, two nodes remain and map
// is 0, 1, 0.
int newTetClip::mergeTetNodes(int numTetNodes, const double* tetNodes, std::vector<int>& map) {
    const size_t nbytes = sizeof(TetNode) * (size_t)numTetNodes;
    TetNode* input = static_cast<TetNode*>(clipCalloc(nbytes));
    if (!input) return fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)nbytes);
    // The member takes the block at once, so the early returns below don't lose it.
    nodes_ = input;
    numNodes_ = 0;
    for (int i = 0; i < numTetNodes; ++i) {
        const double* p = tetNodes + 3 * (size_t)i;
        // Besides being useless as geometry, a NaN would break the strict ordering that std::sort
        // requires.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return fail("ERROR: tet node #%d has a coordinate that is not a finite number", i);
        std::memcpy(input[i].pos, p, sizeof input[i].pos);
        input[i].tol = pointTolerance(p);
    }
    std::vector<TetNode*> order(numTetNodes);
    for (int i = 0; i < numTetNodes; ++i) order[i] = &input[i];
    std::sort(order.begin(), order.end(), [](const TetNode* a, const TetNode* b) {
        for (int k = 0; k < 3; ++k)
            if (a->pos[k] != b->pos[k]) return a->pos[k] < b->pos[k];
        // The address breaks ties by input index, so the result doesn't depend on how std::sort
        // treats equal elements. The lowest index comes first and supplies the merged node's
        // position and tolerance.
        return a < b;
    });
    auto samePos = [](const TetNode* a, const TetNode* b) {
        return a->pos[0] == b->pos[0] && a->pos[1] == b->pos[1] && a->pos[2] == b->pos[2];
    };
    int distinct = numTetNodes > 0 ? 1 : 0;
    for (int i = 1; i < numTetNodes; ++i)
        if (!samePos(order[i], order[i - 1])) ++distinct;
    map.assign(numTetNodes, 0);
    // Without duplicates the input order is kept; otherwise the nodes end up in sorted order. Code
    // that holds an input index has to go through map in both cases.
    if (distinct == numTetNodes) {
        for (int i = 0; i < numTetNodes; ++i) map[i] = i;
    } else {
        const size_t dbytes = sizeof(TetNode) * (size_t)distinct;
        TetNode* merged = static_cast<TetNode*>(clipCalloc(dbytes));
        if (!merged) return fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)dbytes);
        int m = -1;
        for (int i = 0; i < numTetNodes; ++i) {
            if (i == 0 || !samePos(order[i], order[i - 1])) {
                ++m;
                std::memcpy(merged[m].pos, order[i]->pos, sizeof merged[m].pos);
                merged[m].tol = order[i]->tol;
            }
            // The pointer difference recovers the input index, which is why input can only be
            // freed after this loop.
            map[order[i] - input] = m;
        }
        clipFree(input);
        nodes_ = merged;
    }
    numNodes_ = distinct;
    // This waits for the final array, since anything stored in a node before merging would be lost
    // with the input copy.
    for (int i = 0; i < numNodes_; ++i)
        if (locateNode(&nodes_[i]) != 0) return -1;
    return 0;
}

// Chooses the cells per axis from the span divided by the smallest nonzero tetrahedron extent,
// rounded down and held between 1 and 64. A span of 10 with a smallest extent of 0.3 gives
// floor(33.3) = 33 cells of about 0.303, so a cell is not made narrower than the thinnest
// tetrahedron.
void newTetClip::sizeTetGrid(const double lo[3], const double hi[3], const double minExtent[3]) {
    static const char* const kAxisName[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        double span = hi[a] - lo[a];
        double cells;
        // The value 1e300 is what setupTets starts minExtent with; finding it here means that no
        // tetrahedron has any thickness along this axis.
        if (span != 0.0 && minExtent[a] != 1e300) {
            cells = std::min(std::floor(span / minExtent[a]), double(kMaxGridCells));
            if (cells < 1.0) cells = 1.0;
        } else {
            msg("WARNING: All tetrahedra are flat in their %s dimension", kAxisName[a]);
            // One enormously wide cell keeps the later divisions by the cell size valid and puts
            // ordinary coordinates in cell 0.
            span = 1e300;
            cells = 1.0;
        }
        gridOrigin_[a] = lo[a];
        gridCells_[a] = static_cast<int>(cells);
        gridCell_[a] = span / cells;
    }
    // The tolerance is 2^-32 of the narrowest cell, so it scales with the model. buildTetGrid
    // widens bounds and cells by it, so that a tetrahedron touching a cell border is listed on
    // both sides despite rounding.
    locTol_ = 0x1p-32 * std::min(gridCell_[0], std::min(gridCell_[1], gridCell_[2]));
}

// With surfaceDefect_ set, every face becomes unbreakable; otherwise a face does when its centroid
// lies in one of the registered boxes. A face that merely reaches into a box is not affected.
void newTetClip::markUnbreakableTetFaces() {
    for (int t = 0; t < numTets_; ++t)
        for (int f = 0; f < 4; ++f) {
            TetFace* tf = &tets_[t].faces[f];
            if (surfaceDefect_) {
                // The flags are assigned, not combined, so this has to run before
                // findBoundaryFaces adds the boundary bit.
                tf->flags = kTetFaceUnbreakable;
            } else if (boxes_.size() > 0) {
                double c[3];
                for (int a = 0; a < 3; ++a)
                    c[a] = (tf->nodes[0]->pos[a] + tf->nodes[1]->pos[a] + tf->nodes[2]->pos[a]) / 3.0;
                for (size_t b = 0; b < boxes_.size(); ++b)
                    if (boxContains(boxes_[b], c)) {
                        tf->flags = kTetFaceUnbreakable;
                        break;
                    }
            }
        }
}

// Builds everything point location needs, and the order matters: tetrahedra point into the merged
// nodes, the grid is sized from the bounds gathered over all tetrahedra, and boundary flags are
// added after the unbreakable ones. numTets_ must already be set. Any failing step returns nonzero
// at once.
int newTetClip::setupTets(int numTetNodes, const double* tetNodes, const int* tets) {
    // Nodes, merged by exact position.
    std::vector<int> map;
    if (mergeTetNodes(numTetNodes, tetNodes, map) != 0) return -1;

    // Tetrahedra.
    const size_t tbytes = sizeof(ClipTet) * (size_t)numTets_;
    tets_ = static_cast<ClipTet*>(clipCalloc(tbytes));
    if (!tets_) return fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)tbytes);
    const size_t kbytes = sizeof(FaceKey) * 4 * (size_t)numTets_;
    FaceKey* keys = static_cast<FaceKey*>(clipCalloc(kbytes));
    if (!keys) return fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)kbytes);
    // Frees the keys on every way out, including the error returns inside the loop.
    struct KeyHolder {
        FaceKey* k;
        ~KeyHolder() { clipFree(k); }
    } holder{keys};

    double lo[3] = {1e300, 1e300, 1e300};
    double hi[3] = {1e-300, 1e-300, 1e-300};
    double minExtent[3] = {1e300, 1e300, 1e300};
    for (int t = 0; t < numTets_; ++t) {
        ClipTet* ct = &tets_[t];
        int index[4], flag[4];
        for (int i = 0; i < 4; ++i) {
            const int raw = tets[4 * (size_t)t + i];
            // Bit 30 of entry i belongs to face i, not to the node: 1073741831 means node 7 with
            // face i flagged.
            flag[i] = (raw >> 30) & 1;
            index[i] = raw & ~kOutside;
            // Masking leaves the sign bit alone, so a negative entry is still negative here and is
            // refused.
            if (index[i] < 0 || index[i] >= numTetNodes)
                return fail("ERROR: tetrahedron #%d node #%d has bad index (%d)", t, i, index[i]);
            ct->nodes[i] = &nodes_[map[index[i]]];
        }
        bool swapped = false;
        // Exchanging two nodes flips the sign of the volume, so the corner table then yields
        // normals on the expected side. This must precede the face setup, which reads ct->nodes. A
        // volume of exactly zero is left in its order.
        if (orientation(ct->nodes[0]->pos, ct->nodes[1]->pos, ct->nodes[2]->pos, ct->nodes[3]->pos) > 0.0) {
            msg("WARNING: Force node ordering to match Tet.png by swapping nodes 0 and 1");
            std::swap(ct->nodes[0], ct->nodes[1]);
            swapped = true;
            ct->swapped = 1;
        }
        // Input face f (opposite input node f) is TetFace f, or TetFace 1 - f for f = 0, 1 after
        // the swap: the face flag and the face key follow the face, not its number.
        auto tetFaceOf = [swapped](int f) { return swapped && f < 2 ? 1 - f : f; };
        for (int f = 0; f < 4; ++f) {
            TetFace* tf = &ct->faces[f];
            if (setupTetFace(tf, ct->nodes[kTetFaceCorners[f][0]], ct->nodes[kTetFaceCorners[f][1]],
                             ct->nodes[kTetFaceCorners[f][2]]) != 0)
                return -1;
        }
        for (int f = 0; f < 4; ++f) {
            ct->faces[tetFaceOf(f)].flags = flag[f] ? kTetFaceUnbreakable : 0;
            FaceKey& key = keys[4 * t + f];
            key.face = &ct->faces[tetFaceOf(f)];
            // The key number keeps the caller's face numbering even after a swap: for tetrahedron
            // 3, input face 1, it is 13, although the key then points at faces[0].
            key.key = 4 * t + f;
            for (int i = 0; i < 3; ++i) key.nodes[i] = index[kTetFaceCorners[f][i]];
            // Sorting makes the key independent of the corner order, so (5,2,9) and (9,5,2) both
            // become (2,5,9). The numbers are input indices, not merged ones, so two faces match
            // by index and not by position.
            std::sort(key.nodes, key.nodes + 3);
        }
        for (int a = 0; a < 3; ++a) {
            double mn = ct->nodes[0]->pos[a], mx = mn;
            for (int i = 1; i < 4; ++i) {
                mn = std::min(mn, ct->nodes[i]->pos[a]);
                mx = std::max(mx, ct->nodes[i]->pos[a]);
            }
            ct->bounds[2 * a] = mn;
            ct->bounds[2 * a + 1] = mx;
            lo[a] = std::min(lo[a], mn);
            hi[a] = std::max(hi[a], mx);
            // Flat extents are left out, because a zero would end up as a divisor in sizeTetGrid.
            if (mx - mn > 0.0) minExtent[a] = std::min(minExtent[a], mx - mn);
        }
    }

    sizeTetGrid(lo, hi, minExtent);
    if (buildTetGrid() != 0) return -1;

    markUnbreakableTetFaces();
    findBoundaryFaces(keys);
    return 0;
}

// Sorts the keys so that faces with the same three nodes become neighbours, then flags each face
// that has no equal neighbour. Two tetrahedra sharing one face give eight keys, of which one pair
// is equal and six are boundary faces. The keys array is reordered in place.
void newTetClip::findBoundaryFaces(FaceKey* keys) {
    const int n = 4 * numTets_;
    auto less = [](const FaceKey& a, const FaceKey& b) {
        for (int i = 0; i < 3; ++i)
            if (a.nodes[i] != b.nodes[i]) return a.nodes[i] < b.nodes[i];
        return false;
    };
    auto equal = [](const FaceKey& a, const FaceKey& b) {
        return a.nodes[0] == b.nodes[0] && a.nodes[1] == b.nodes[1] && a.nodes[2] == b.nodes[2];
    };
    std::stable_sort(keys, keys + n, less);
    for (int i = 0; i < n; ++i) {
        // Both neighbours are checked because the first key of an equal run sees its match only
        // ahead and the last only behind.
        const bool shared = (i > 0 && equal(keys[i], keys[i - 1])) || (i + 1 < n && equal(keys[i], keys[i + 1]));
        if (shared) continue;
        keys[i].face->flags |= kTetFaceBoundary;
        if ((options_ & PM_OPT_AREA_REPORT) && boundaryMarks_) boundaryMarks_[keys[i].key] = 1;
    }
}

// Tests whether a tetrahedron can be left out of a box. True means a separation was found; false
// means none was found, which at worst lists a tetrahedron in a cell it doesn't need. Mere
// touching counts as missing, so buildTetGrid passes boxes already widened by locTol_.
bool newTetClip::tetMissesCell(const ClipTet* t, const double lo[3], const double hi[3]) const {
    double dist[4][6];
    bool beyondAny[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a) {
            // Sides are numbered low x, high x, low y, high y, low z, high z, and a value of zero
            // or more means that the node is on or beyond that side.
            dist[i][2 * a] = lo[a] - t->nodes[i]->pos[a];
            dist[i][2 * a + 1] = t->nodes[i]->pos[a] - hi[a];
            if (dist[i][2 * a] >= 0.0 || dist[i][2 * a + 1] >= 0.0) beyondAny[i] = true;
        }
    // The second side starts at the next axis (2 for p1 = 0 or 1, 4 for p1 = 2 or 3), so opposite
    // sides are never paired. That leaves 12 pairs, one for each edge of the box.
    for (int p1 = 0; p1 < 4; ++p1)
        for (int p2 = (p1 / 2 + 1) * 2; p2 < 6; ++p2) {
            bool every = true;
            for (int i = 0; i < 4; ++i)
                if (dist[i][p1] < 0.0 && dist[i][p2] < 0.0) every = false;
            if (!every) continue;
            int A[4], B[4], na = 0, nb = 0;
            for (int i = 0; i < 4; ++i) {
                const bool b1 = dist[i][p1] >= 0.0, b2 = dist[i][p2] >= 0.0;
                if (b1 && !b2) A[na++] = i;
                if (b2 && !b1) B[nb++] = i;
            }
            // Each node is beyond at least one of the two sides, so if none is beyond only the
            // first, all are beyond the second, and the other way round. One side of the box then
            // separates them.
            if (na == 0 || nb == 0) return true;
            bool allSeparate = true;
            for (int x = 0; x < na && allSeparate; ++x)
                for (int y = 0; y < nb; ++y) {
                    const int a = A[x], b = B[y];
                    // Checks whether the segment between the two nodes passes the box edge on its
                    // inner side. Distances a = (1,-3) and b = (-3,1) give 9 - 1 = 8, and their
                    // midpoint (-1,-1) is indeed within both sides; a = (3,-1) and b = (-1,3) give
                    // 1 - 9 = -8, so the segment stays out.
                    if (dist[b][p1] * dist[a][p2] - dist[a][p1] * dist[b][p2] > 0.0) {
                        allSeparate = false;
                        break;
                    }
                }
            if (allSeparate) return true;
        }
    // A node strictly within the box proves an overlap, so the face planes are only worth trying
    // when there is none. A face separates when no box corner lies strictly on its inner side.
    if (beyondAny[0] && beyondAny[1] && beyondAny[2] && beyondAny[3]) {
        for (int f = 0; f < 4; ++f) {
            const Plane& pl = t->faces[f].plane;
            bool anyIn = false;
            for (int c = 0; c < 8 && !anyIn; ++c) {
                const double corner[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
                if (dot3(pl.n, corner) + pl.d > 0.0) anyIn = true;
            }
            if (!anyIn) return true;
        }
    }
    return false;
}

// Works in two passes: tetrahedra are first pushed onto a linked list per cell, since the totals
// are unknown, then the lists are packed into gridTets_ with a start and count per cell in
// gridRanges_. It needs the sizes from sizeTetGrid and the bounds and face planes of every
// tetrahedron.
int newTetClip::buildTetGrid() {
    const int numCells = gridCells_[0] * gridCells_[1] * gridCells_[2];
    const size_t hbytes = sizeof(TetRef*) * (size_t)numCells;
    TetRef** heads = static_cast<TetRef**>(clipCalloc(hbytes));
    if (!heads) return fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)hbytes);
    const size_t rbytes = sizeof(GridRange) * (size_t)numCells;
    gridRanges_ = static_cast<GridRange*>(clipCalloc(rbytes));
    if (!gridRanges_) {
        clipFree(heads);
        return fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)rbytes);
    }
    long refs = 0;
    for (int t = 0; t < numTets_; ++t) {
        const ClipTet* ct = &tets_[t];
        int from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = clampedCell((ct->bounds[2 * a] - locTol_ - gridOrigin_[a]) / gridCell_[a], gridCells_[a]);
            to[a] = clampedCell((ct->bounds[2 * a + 1] + locTol_ - gridOrigin_[a]) / gridCell_[a], gridCells_[a]);
        }
        for (int i = from[0]; i <= to[0]; ++i)
            for (int j = from[1]; j <= to[1]; ++j)
                for (int k = from[2]; k <= to[2]; ++k) {
                    const int ijk[3] = {i, j, k};
                    double lo[3], hi[3];
                    for (int a = 0; a < 3; ++a) {
                        lo[a] = gridOrigin_[a] + ijk[a] * gridCell_[a] - locTol_;
                        hi[a] = gridOrigin_[a] + (ijk[a] + 1) * gridCell_[a] + locTol_;
                    }
                    // The loops cover the whole bounding box; this drops the cells that a slanted
                    // tetrahedron's box covers but the tetrahedron itself does not reach.
                    if (tetMissesCell(ct, lo, hi)) continue;
                    TetRef* r = getTetRef();
                    if (!r) {
                        clipFree(heads);
                        return -1;
                    }
                    // locatePoint must use this same numbering. In a 4 x 3 x 2 grid, cell (1,2,1)
                    // is (1 * 3 + 2) * 2 + 1 = 11.
                    const int cell = (i * gridCells_[1] + j) * gridCells_[2] + k;
                    r->tet = const_cast<ClipTet*>(ct);
                    r->next = heads[cell];
                    // Pushing at the front reverses the order, so a cell lists its highest
                    // tetrahedron number first. For a point on a shared face, the search in the
                    // cell meets that one first.
                    heads[cell] = r;
                    ++refs;
                }
    }
    const size_t fbytes = sizeof(ClipTet*) * (size_t)refs;
    gridTets_ = static_cast<ClipTet**>(clipMalloc(fbytes));
    if (!gridTets_) {
        clipFree(heads);
        return fail("ERROR: initialize(): malloc(%lu) failed", (unsigned long)fbytes);
    }
    int pos = 0;
    for (int c = 0; c < numCells; ++c) {
        gridRanges_[c].first = pos;
        for (TetRef* r = heads[c]; r; r = r->next) gridTets_[pos++] = r->tet;
        gridRanges_[c].count = pos - gridRanges_[c].first;
    }
    clipFree(heads);
    // The list entries come from this pool, so it is released only after they have been packed.
    tetRefPool_.release();
    return 0;
}

// Returns the index of a tetrahedron containing the point, the index of the nearest one with
// kOutside set, or -1 when there are no tetrahedra or no grid. It first tests the tetrahedra of
// the point's cell, then measures distances to them, and goes through all tetrahedra only if that
// doesn't settle it.
int newTetClip::locatePoint(double x, double y, double z) {
    if (numTets_ == 0 || !tets_ || !gridRanges_) return -1;
    const double p[3] = {x, y, z};
    bool inGrid = true;
    int idx[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        // The check that follows is negated so that a NaN coordinate counts as outside the grid
        // and is never cast.
        const double c = (p[a] - gridOrigin_[a]) / gridCell_[a];
        // Truncation toward zero: a point just below the origin still belongs to cell 0.
        if (!(c > -1.0 && c < gridCells_[a]))
            inGrid = false;
        else
            idx[a] = static_cast<int>(c);
    }
    auto value = [&p](const Plane& pl) { return dot3(pl.n, p) + pl.d; };
    ClipTet** cell = nullptr;
    int cellCount = 0;
    if (inGrid) {
        const GridRange& r = gridRanges_[(idx[0] * gridCells_[1] + idx[1]) * gridCells_[2] + idx[2]];
        cell = gridTets_ + r.first;
        cellCount = r.count;
        for (int i = 0; i < cellCount; ++i) {
            const ClipTet* t = cell[i];
            if (p[0] < t->bounds[0] || p[0] > t->bounds[1] || p[1] < t->bounds[2] || p[1] > t->bounds[3] ||
                p[2] < t->bounds[4] || p[2] > t->bounds[5])
                continue;
            // Zero counts as inside, so points exactly on a face, edge or corner belong to the
            // tetrahedron.
            if (value(t->faces[0].plane) >= 0.0 && value(t->faces[1].plane) >= 0.0 && value(t->faces[2].plane) >= 0.0 &&
                value(t->faces[3].plane) >= 0.0)
                return static_cast<int>(t - tets_);
        }
    }
    double best = 1e300;
    int result = -1;
    // Returns the tetrahedron's index when the point turns out to be inside it, else -1.
    auto consider = [&](const ClipTet* t) -> int {
        // Squared distance to the bounding box, with zero on axes where the point is within the
        // bounds. The tetrahedron can't be nearer than its box, so a box farther than the best so
        // far rules it out without touching its planes.
        double bd = 0.0;
        for (int a = 0; a < 3; ++a) {
            double d = p[a] - t->bounds[2 * a];
            if (d > 0.0) {
                d = p[a] - t->bounds[2 * a + 1];
                if (d < 0.0) d = 0.0;
            }
            bd += d * d;
        }
        if (best < bd) return -1;
        int outside[4], nOut = 0, inside[4], nIn = 0;
        bool overflow = false;
        for (int f = 0; f < 4; ++f) {
            if (value(t->faces[f].plane) < 0.0) {
                if (nOut == 3) {
                    msg("INTERNAL ERROR: nabove would be 4");
                    overflow = true;
                    break;
                }
                outside[nOut++] = f;
            } else {
                inside[nIn++] = f;
            }
        }
        if (!overflow && nIn == 4) return static_cast<int>(t - tets_);
        double d2;
        if (overflow) {
            // chosen: a tetrahedron with every face plane against the point is degenerate; its
            // nearest node stands for it.
            d2 = 1e300;
            for (int i = 0; i < 4; ++i) d2 = std::min(d2, dist2(p, t->nodes[i]->pos));
        } else if (nOut == 1) {
            // With a single face against the point, the distance is to the first edge the point is
            // past, or to the face plane if it is past none. The -1 marks "no edge", as a squared
            // distance is never negative.
            const TetFace& F = t->faces[outside[0]];
            d2 = -1.0;
            for (int e = 0; e < 3; ++e)
                if (value(F.edgePlanes[e]) > 0.0) {
                    d2 = segmentDist2(p, F.nodes[e]->pos, F.nodes[(e + 1) % 3]->pos);
                    break;
                }
            if (d2 < 0.0) {
                const double v = value(F.plane);
                d2 = v * v;
            }
        } else if (nOut == 2) {
            // Face f is opposite node f, so two faces share the edge between the nodes carrying
            // the other two numbers. If faces 0 and 2 are against the point, that is the edge of
            // nodes 1 and 3.
            d2 = segmentDist2(p, t->nodes[inside[0]]->pos, t->nodes[inside[1]]->pos);
        } else {
            // Three faces meet at the node whose number is that of the one remaining face.
            d2 = dist2(p, t->nodes[inside[0]]->pos);
        }
        if (best > d2) {
            best = d2;
            result = static_cast<int>(t - tets_);
        }
        return -1;
    };
    if (inGrid) {
        for (int i = 0; i < cellCount; ++i) {
            const int r = consider(cell[i]);
            if (r >= 0) return r;
        }
        if (best < locTol_) return result;
    }
    // The best distance found in the cell is kept, so most of the bounding box tests here can
    // reject early.
    for (int t = 0; t < numTets_; ++t) {
        const int r = consider(&tets_[t]);
        if (r >= 0) return r;
    }
    if (result < 0) {
        // Every squared distance overflowed (a point near the end of the double range): rank the
        // tetrahedra by the largest per-axis gap to their bounds instead, which stays finite.
        double bestGap = 0.0;
        for (int t = 0; t < numTets_; ++t) {
            double gap = 0.0;
            for (int a = 0; a < 3; ++a)
                gap = std::max(gap, std::max(tets_[t].bounds[2 * a] - p[a], p[a] - tets_[t].bounds[2 * a + 1]));
            if (result < 0 || gap < bestGap) {
                bestGap = gap;
                result = t;
            }
        }
    }
    if (!(options_ & PM_OPT_QUIET_LOCATE))
        msg("WARNING: vertex at (%.12g,%.12g,%.12g) is not inside any tetrahedron (min dist = %.18g)", x, y, z,
            std::sqrt(best));
    return result | kOutside;
}
