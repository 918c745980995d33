// Output stage of a converged pass: Triangle's last output of every polygon becomes output
// triangles; interior nodes are lifted off the plane by the boundary's offsets, triangles are
// oriented by the caller's normals, the polygons' points are welded into one list, and the
// anisotropic map and the exact shift are undone.
#include "CsurftriWorker.h"

#include "anisotropicMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using W = Csurftri::worker;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Weld grid: cells kWeldCellsPerMatch times the match distance wide, kept in an open-addressing
// table of cell keys, each cell heading a chain of output points (through `next`). A point's
// matches lie in its own cell and, along an axis, in the neighbour on a side where it lies
// within the match distance of the cell's border (1/64 of a cell, searched with a margin of
// 1/1024 for rounding, far above the error of a cell coordinate below 2^15): most searches look
// at one cell. Cells are centred on whole multiples of their width, so that the points of a set
// lying in a coordinate plane (z = 0) do not all sit on a cell border.
constexpr double kWeldCellsPerMatch = 64;

class WeldGrid {
public:
    WeldGrid(std::size_t points, double cell, const double* out) : cell_(cell), out_(out) {
        // Unfilled: add() writes a point's entries before a chain reaches them.
        next_.resize(points);
        keys_.resize(3 * points);
        std::size_t n = 16;
        int bits = 4;
        while (n < 2 * points) {
            n *= 2;
            ++bits;
        }
        heads_.assign(n, -1);
        mask_ = n - 1;
        shift_ = 64 - bits;
    }
    // A cell and its slot in the table (its own, or the empty one where it would go).
    struct Cell {
        int64_t key[3] = {0, 0, 0};
        std::size_t slot = 0;
    };
    // The lowest output index among `out` points within `tolerance` (squared) of q, or -1;
    // `own`: q's cell, for an add() that follows at once.
    int find(const double* q, double tolerance, Cell& own) const {
        constexpr double kReach = 1.0 / kWeldCellsPerMatch + 1.0 / 1024;
        double f[3]; // q's place within its cell along each axis, in [0, 1)
        bool oneCell = true;
        for (int k = 0; k < 3; ++k) {
            const double c = q[k] / cell_ + 0.5;
            own.key[k] = floorOf(c);
            f[k] = c - static_cast<double>(own.key[k]);
            oneCell &= f[k] >= kReach && f[k] <= 1 - kReach;
        }
        int match = -1;
        own.slot = slot(own.key[0], own.key[1], own.key[2]);
        if (oneCell) {
            // One cell, the usual case: its chain runs from the highest index down, so the
            // last point within the tolerance is the lowest.
            for (int o = heads_[own.slot]; o >= 0; o = next_[static_cast<std::size_t>(o)]) {
                if (isWithin(q, o, tolerance)) match = o;
            }
            return match;
        }
        int64_t from[3];
        int64_t to[3];
        for (int k = 0; k < 3; ++k) {
            from[k] = f[k] < kReach ? own.key[k] - 1 : own.key[k];
            to[k] = f[k] > 1 - kReach ? own.key[k] + 1 : own.key[k];
        }
        for (int64_t z = from[2]; z <= to[2]; ++z) {
            for (int64_t y = from[1]; y <= to[1]; ++y) {
                for (int64_t x = from[0]; x <= to[0]; ++x) {
                    for (int o = heads_[slot(x, y, z)]; o >= 0; o = next_[static_cast<std::size_t>(o)]) {
                        if (match >= 0 && o >= match) continue;
                        if (isWithin(q, o, tolerance)) match = o;
                    }
                }
            }
        }
        return match;
    }
    // Adds output point `index` (the count of points added before) in the cell find() gave.
    void add(const Cell& own, int index) {
        int64_t* key = &keys_[3 * static_cast<std::size_t>(index)];
        key[0] = own.key[0];
        key[1] = own.key[1];
        key[2] = own.key[2];
        next_[static_cast<std::size_t>(index)] = heads_[own.slot];
        heads_[own.slot] = index;
    }

private:
    bool isWithin(const double* q, int o, double tolerance) const {
        const double* r = &out_[3 * static_cast<std::size_t>(o)];
        const double ex = q[0] - r[0], ey = q[1] - r[1], ez = q[2] - r[2];
        return ex * ex + ey * ey + ez * ez < tolerance;
    }
    // floor(c) as an integer; |c| stays far below 2^62 (cells are a fixed fraction of the
    // largest coordinate), where truncation and one step down are exact.
    static int64_t floorOf(double c) {
        const int64_t i = static_cast<int64_t>(c);
        return c < static_cast<double>(i) ? i - 1 : i;
    }
    // Multiplicative (Fibonacci) hashing: the top bits of a sum of the key's coordinates times
    // odd constants, so neighbouring cells land far apart. The slots only place cells: which
    // match a search returns does not depend on them.
    // The slot of the cell: its own when present, otherwise the empty one where it would go.
    std::size_t slot(int64_t x, int64_t y, int64_t z) const {
        const uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull +
                           static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full +
                           static_cast<uint64_t>(z) * 0x165667B19E3779F9ull;
        std::size_t s = static_cast<std::size_t>(h >> shift_);
        while (heads_[s] >= 0) {
            const int64_t* key = &keys_[3 * static_cast<std::size_t>(heads_[s])]; // the cell's head's
            if (key[0] == x && key[1] == y && key[2] == z) break;
            s = (s + 1) & mask_;
        }
        return s;
    }
    double cell_;
    const double* out_;           // the output points, 3 doubles each
    ScratchBuffer<int> next_;     // next output point of the same cell, -1 at the end
    ScratchVector<int> heads_;    // open-addressing table: the last output point of a cell, -1 empty
    ScratchBuffer<int64_t> keys_; // the cell of every output point added, 3 a point
    std::size_t mask_ = 0;
    int shift_ = 60; // 64 - log2 of the table size
};

// The weld: the first output point (lowest index) closer than the tolerance (1e-12 times the
// largest squared distance from the origin among the nodes) is the match. A hash grid with cells
// no smaller than the match distance finds the same match as a full scan. A point met again (a
// vertex shared by polygons) gets the match it got the first time: the points added since have
// higher indices, so the lowest match cannot have changed. Also keeps the weld's progress figure.
class Welder {
public:
    // `numPoints`: the points weld() may meet (weldOnce() takes any other); `maxOutputs`: a bound
    // on the output points the weld can make (it sizes the grid).
    Welder(std::size_t numPlaces, int numPoints, double largest, double* out, std::size_t maxOutputs)
        : tolerance_(1e-12 * largest), cell_(kWeldCellsPerMatch * std::sqrt(tolerance_)),
          grid_(cell_ > 0 ? maxOutputs : 0, cell_ > 0 ? cell_ : 1, out), out_(out),
          weldOfPoint_(static_cast<std::size_t>(numPoints), -1),
          pairs_(static_cast<int64_t>(numPlaces) * (static_cast<int64_t>(numPlaces) - 1)) {}
    // The output point of the node at `point` (3 doubles each in `points`); -1 stands for a
    // place no node takes, at the origin.
    int weld(const double* points, int point) {
        constexpr double kOrigin[3] = {0, 0, 0};
        return point < 0 ? weldOnce(kOrigin) : weldNode(points, point);
    }
    // weld() of a node (point >= 0).
    int weldNode(const double* points, int point) {
        const double* q = points + 3 * static_cast<std::size_t>(point);
        if (!(cell_ > 0)) return weldOnce(q);
        int& known = weldOfPoint_[static_cast<std::size_t>(point)];
        if (known < 0) known = weldOnce(q);
        return known;
    }
    // The output point of a node at q met this once (an interior node): its match is not kept.
    int weldOnce(const double* q) {
        WeldGrid::Cell own;
        if (cell_ > 0) {
            const int match = grid_.find(q, tolerance_, own);
            if (match >= 0) return match;
        }
        const int match = numOut_++;
        double* r = out_ + 3 * static_cast<std::size_t>(match);
        r[0] = q[0];
        r[1] = q[1];
        r[2] = q[2];
        if (cell_ > 0) grid_.add(own, match);
        return match;
    }
    // The weld figure after place `place` of the whole list: 20 + W, never going back.
    int figureAfter(std::size_t place) {
        sum_ += static_cast<int64_t>(place);
        const int64_t w = pairs_ > 0 ? sum_ * 160 / pairs_ : 80;
        if (w > reached_) reached_ = w;
        return 20 + static_cast<int>(reached_);
    }
    int numOut() const { return numOut_; }

private:
    double tolerance_;
    double cell_; // 0 when every node stands at the origin: nothing is welded
    WeldGrid grid_;
    double* out_;
    ScratchVector<int> weldOfPoint_; // the output point a point was welded to, -1 while unmet
    int numOut_ = 0;
    int64_t pairs_; // T (T - 1) over the T places
    int64_t sum_ = 0;
    int64_t reached_ = 0;
};

} // namespace

// The interior nodes' plane coordinates are in the sweep arrays.
int W::liftInteriorNodes(poly* p, const int* interiorLocal, int firstLocal) {
    int boundary = 0;
    bool flat = true;
    for (flatNode* b = p->nodesHead; b != nullptr; b = b->next, ++boundary) {
        if (b->z != 0.0) flat = false;
    }
    const double* xy = p->tri.points;
    auto planeOf = [&](int k, double& x, double& y) {
        const std::size_t i =
            static_cast<std::size_t>(interiorLocal != nullptr ? interiorLocal[k] : firstLocal + k) - 1;
        x = xy[2 * i];
        y = xy[2 * i + 1];
    };
    if (boundary >= 3 && flat) {
        // Every offset is 0, so every weighted mean is 0 as well: the weights need not be formed.
        const double* p0 = &points_[3 * static_cast<std::size_t>(p->nodesHead->point)];
        const double* f = p->frame;
        for (int k = 0; k < p->numInterior; ++k) {
            double x;
            double y;
            planeOf(k, x, y);
            double* dst = &points_[3 * static_cast<std::size_t>(p->firstInteriorPoint + k)];
            dst[0] = p0[0] + x * f[0] + y * f[3];
            dst[1] = p0[1] + x * f[1] + y * f[4];
            dst[2] = p0[2] + x * f[2] + y * f[5];
        }
        return 0;
    }
    // One bnode per boundary node, taken from the spare list and given back afterwards.
    bnode* list = nullptr;
    int count = 0;
    for (flatNode* b = p->nodesHead; b != nullptr; b = b->next) {
        bnode* r = spareBnodes_;
        if (r != nullptr) {
            spareBnodes_ = r->next;
        } else {
            r = make(bnodePool_);
            if (r == nullptr) return -1;
        }
        r->node = b;
        r->next = list;
        list = r;
        ++count;
    }
    if (count < 3) {
        while (list != nullptr) {
            bnode* n = list->next;
            list->next = spareBnodes_;
            spareBnodes_ = list;
            list = n;
        }
        return fail("INTERNAL ERROR: polygon %d (with interior nodes) has fewer than 3 boundary nodes!", p->number);
    }
    std::vector<double> angles(static_cast<std::size_t>(count));
    const double* p0 = &points_[3 * static_cast<std::size_t>(p->nodesHead->point)];
    const double* f = p->frame;
    for (int interior = 0; interior < p->numInterior; ++interior) {
        double nx;
        double ny;
        planeOf(interior, nx, ny);
        for (bnode* b = list; b != nullptr; b = b->next) b->angle = std::atan2(b->node->y - ny, b->node->x - nx);
        list = static_cast<bnode*>(sortList(list));
        int k = 0;
        for (bnode* b = list; b != nullptr; b = b->next) angles[k++] = b->angle;
        k = 0;
        double weighted = 0;
        double total = 0;
        for (bnode* b = list; b != nullptr; b = b->next, ++k) {
            double span;
            if (k == 0) {
                span = std::fabs(kTwoPi - (angles[1] - angles[count - 1]));
            } else if (k == count - 1) {
                span = std::fabs(kTwoPi - (angles[0] - angles[count - 2]));
            } else {
                span = std::fabs(angles[k + 1] - angles[k - 1]);
            }
            const double dx = b->node->x - nx;
            const double dy = b->node->y - ny;
            b->weight = span / std::sqrt(dx * dx + dy * dy);
            weighted += b->weight * b->node->z;
            total += b->weight;
        }
        const double nz = weighted / total;
        const double q[3] = {
            p0[0] + nx * f[0] + ny * f[3] + nz * f[6],
            p0[1] + nx * f[1] + ny * f[4] + nz * f[7],
            p0[2] + nx * f[2] + ny * f[5] + nz * f[8],
        };
        double* dst = &points_[3 * static_cast<std::size_t>(p->firstInteriorPoint + interior)];
        dst[0] = q[0];
        dst[1] = q[1];
        dst[2] = q[2];
    }
    while (list != nullptr) {
        bnode* n = list->next;
        list->next = spareBnodes_;
        spareBnodes_ = list;
        list = n;
    }
    return 0;
}

int W::outputStage() {
    progressSpan_ = progressEnd_ - progressStart_;
    return nodesLeadTriangleOutputs() ? outputInTriangleOrder() : outputByMarkers();
}

// Triangle's own output always has this form: the polygon's nodes first, in the order they were
// given with their markers, then the points it inserted, all with marker 0 (a point inserted on
// a segment carries a segment marker, and then the sweep was not the last).
bool W::nodesLeadTriangleOutputs() const {
    for (const poly* p : polys_) {
        if (!p->tri.nodesLead) return false;
    }
    return true;
}

// Turns every polygon's triangles (Triangle point numbers, pointOfTri[number - 1] is the point
// of a number, -1 for none) so that they face like the polygon's normal. kEveryNumberKnown:
// every number from 1 to the polygon's count has a point, so only the range needs a check.
template <bool kEveryNumberKnown>
int W::orientTriangles(poly* p, const int* pointOfTri) {
    const int numTriPoints = p->tri.numPoints;
    int* corners = p->tri.corners;
    const std::size_t numCorners = 3 * static_cast<std::size_t>(p->tri.numTriangles);
    const double* xyz = points_.data();
    const double cn[3] = {p->callerNormal[0], p->callerNormal[1], p->callerNormal[2]};
    const double sign = orientationSign_;
    for (std::size_t e = 0; e < numCorners; e += 3) {
        int point[3];
        for (int k = 0; k < 3; ++k) {
            const int c = corners[e + k];
            if constexpr (kEveryNumberKnown) {
                point[k] = static_cast<unsigned>(c) - 1u < static_cast<unsigned>(numTriPoints) ? pointOfTri[c - 1] : -1;
            } else {
                point[k] = c >= 1 && c <= numTriPoints ? pointOfTri[c - 1] : -1;
            }
            if (point[k] < 0) {
                return fail("INTERNAL ERROR: element (%d %d %d) from poly %d has unrecognized node indices", corners[e],
                            corners[e + 1], corners[e + 2], p->number);
            }
        }
        const double* a = xyz + 3 * static_cast<std::size_t>(point[0]);
        const double* b = xyz + 3 * static_cast<std::size_t>(point[1]);
        const double* c = xyz + 3 * static_cast<std::size_t>(point[2]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double normal[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double dot = normal[0] * cn[0] + normal[1] * cn[1] + normal[2] * cn[2];
        if (dot * sign < 0) std::swap(corners[e + 1], corners[e + 2]);
    }
    return 0;
}

int W::allocateOutputs(std::size_t numPlaces, std::size_t numTriangles) {
    Csurftri& out = *owner_;
    auto allocate = [&](std::size_t bytes) -> void* {
        void* m = takeScratch(bytes > 0 ? bytes : 1);
        if (m == nullptr) fail("ERROR: malloc(%lu) failed", static_cast<unsigned long>(bytes));
        return m;
    };
    out.outPoints = static_cast<double*>(allocate(3 * numPlaces * sizeof(double)));
    if (out.outPoints == nullptr) return -1;
    out.outPolygonTriangleCounts = static_cast<int*>(allocate(polys_.size() * sizeof(int)));
    if (out.outPolygonTriangleCounts == nullptr) return -1;
    out.outTriangles = static_cast<int*>(allocate(3 * numTriangles * sizeof(int)));
    if (out.outTriangles == nullptr) return -1;
    out.numOutTriangles = static_cast<int>(numTriangles);
    return 0;
}

// The welded points go back to the input space: the map undone, the shift added back.
void W::finishOutputs(int numOut) {
    Csurftri& out = *owner_;
    out.numOutPoints = numOut;
    double* r = out.outPoints;
    const double shift[3] = {shift_[0], shift_[1], shift_[2]};
    if (mapped_) {
        for (int i = 0; i < numOut; ++i, r += 3) {
            const double in[3] = {r[0], r[1], r[2]};
            transformPoint(back_, in, r);
            r[0] += shift[0];
            r[1] += shift[1];
            r[2] += shift[2];
        }
        return;
    }
    for (int i = 0; i < numOut; ++i, r += 3) {
        r[0] += shift[0];
        r[1] += shift[1];
        r[2] += shift[2];
    }
}

// Every polygon's Triangle points are its nodes in order, then its interior nodes: the sweep's
// marker array becomes the point of every Triangle number in place, and then its output point.
// Reports, results and failures are those of outputByMarkers() on such outputs.
int W::outputInTriangleOrder() {
    Csurftri& out = *owner_;
    const bool reporting = progress_ != defaultProgress;
    if (reporting) {
        for (std::size_t i = 0; i < polys_.size(); ++i) {
            if (progressAt(18) != 0) return -1;
        }
    }

    // Interior nodes become points (unfilled: liftInteriorNodes writes every one of them, and a
    // failure ends the pass). The weld's scale is the largest squared distance from the origin
    // among the nodes.
    std::size_t numInterior = 0;
    std::size_t numPlaces = 0;
    std::size_t numTriangles = 0;
    for (const poly* p : polys_) {
        numInterior += static_cast<std::size_t>(p->tri.numPoints - p->numNodes);
        numPlaces += static_cast<std::size_t>(p->tri.numPoints);
        numTriangles += static_cast<std::size_t>(p->tri.numTriangles);
    }
    const int pointsBefore = numPoints_;
    points_.resize(points_.size() + 3 * numInterior);
    double largest = 0;
    for (poly* p : polys_) {
        if (reporting && progressAt(18) != 0) return -1;
        const int boundary = p->numNodes;
        const int numTriPoints = p->tri.numPoints;
        int* pointOf = p->tri.markers;
        p->firstInteriorPoint = numPoints_;
        p->numInterior = numTriPoints - boundary;
        p->numNodes = numTriPoints;
        auto takeSize = [&](int point) {
            const double* q = &points_[3 * static_cast<std::size_t>(point)];
            const double sq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
            if (sq > largest) largest = sq;
        };
        for (int i = 0; i < boundary; ++i) takeSize(--pointOf[i]);
        for (int k = 0; k < p->numInterior; ++k) pointOf[boundary + k] = numPoints_ + k;
        numPoints_ += p->numInterior;
        if (p->numInterior > 0 && liftInteriorNodes(p, nullptr, boundary + 1) != 0) return -1;
        for (int i = boundary; i < numTriPoints; ++i) takeSize(pointOf[i]);
    }

    for (poly* p : polys_) {
        if (reporting && progressAt(19) != 0) return -1;
        if (orientTriangles<true>(p, p->tri.markers) != 0) return -1;
    }

    // Output arrays, triangles grouped by polygon in input order, emitted last to first.
    if (allocateOutputs(numPlaces, numTriangles) != 0) return -1;
    if (reporting) {
        for (std::size_t i = 0; i < polys_.size(); ++i) {
            if (progressAt(20) != 0) return -1;
        }
    }

    // Interior nodes are met once each: only the points before them can be met again.
    // Every output point is made by a point met for the first time: there are no more of them
    // than points (a vertex shared by polygons takes a place in each).
    Welder welder(numPlaces, pointsBefore, largest, out.outPoints,
                  std::min(numPlaces, static_cast<std::size_t>(numPoints_)));
    std::size_t place = 0;
    int* to = out.outTriangles;
    for (std::size_t pi = 0; pi < polys_.size(); ++pi) {
        const poly* p = polys_[pi];
        int* weld = p->tri.markers; // points become output points
        const int boundary = p->tri.numPoints - p->numInterior;
        const double* xyz = points_.data();
        for (int i = 0; i < p->tri.numPoints; ++i, ++place) {
            weld[i] = i < boundary ? welder.weldNode(xyz, weld[i])
                                   : welder.weldOnce(xyz + 3 * static_cast<std::size_t>(weld[i]));
            if (reporting && progressAt(welder.figureAfter(place)) != 0) return -1;
        }
        const int* corners = p->tri.corners;
        const int count = p->tri.numTriangles;
        for (int e = count - 1; e >= 0; --e, to += 3) {
            const int* c = corners + 3 * static_cast<std::size_t>(e);
            to[0] = weld[c[0] - 1];
            to[1] = weld[c[1] - 1];
            to[2] = weld[c[2] - 1];
        }
        out.outPolygonTriangleCounts[pi] = count;
    }
    finishOutputs(welder.numOut());
    return 0;
}

// Any triangulator's output: every marker names a node of the polygon or is 0 (an interior
// node), checked as it is read.
int W::outputByMarkers() {
    Csurftri& out = *owner_;

    for (std::size_t i = 0; i < polys_.size(); ++i) {
        if (progressAt(18) != 0) return -1;
    }

    // Interior nodes become points; boundary nodes learn their Triangle number.
    const int pointsBefore = numPoints_;
    std::size_t interiorBound = 0;
    for (const poly* p : polys_) {
        if (p->tri.numPoints > p->numNodes) interiorBound += static_cast<std::size_t>(p->tri.numPoints - p->numNodes);
    }
    points_.reserve(points_.size() + 3 * interiorBound);
    ScratchVector<flatNode*> nodeOfPoint(static_cast<std::size_t>(pointsBefore), nullptr);
    ScratchVector<int> interiorLocal; // Triangle point number of every interior point, in point order
    interiorLocal.reserve(interiorBound);
    for (poly* p : polys_) {
        if (progressAt(18) != 0) return -1;
        for (flatNode* n = p->nodesHead; n != nullptr; n = n->next) nodeOfPoint[n->point] = n;
        const triangleShare& t = p->tri;
        const int* markers = t.markers;
        int result = 0;
        p->firstInteriorPoint = numPoints_;
        p->numInterior = 0;
        for (int i = 0; i < t.numPoints && result == 0; ++i) {
            const int m = t.hasMarkers ? markers[i] : i + 1;
            if (m == 0) {
                // An interior node: a point of its own (made below, lifted after).
                ++numPoints_;
                ++p->numNodes;
                ++p->numInterior;
                interiorLocal.push_back(i + 1);
            } else if (m - 1 >= pointsBefore || m < 0) {
                result = fail("ERROR: poly %d node %d has out-of-range tag (%d)", p->number, i + 1, m);
            } else if (nodeOfPoint[m - 1] == nullptr) {
                result = fail("ERROR: poly %d node %d tag %d not found!?", p->number, i + 1, m);
            } else {
                nodeOfPoint[m - 1]->local = i + 1;
            }
        }
        for (flatNode* n = p->nodesHead; n != nullptr; n = n->next) nodeOfPoint[n->point] = nullptr;
        // Unfilled: liftInteriorNodes writes every interior point, and a failure ends the pass.
        if (p->numInterior > 0) points_.resize(3 * static_cast<std::size_t>(numPoints_));
        if (result != 0) return -1;
        const int* locals = interiorLocal.data() + (p->firstInteriorPoint - pointsBefore); // past the end when none
        if (p->numInterior > 0 && liftInteriorNodes(p, locals) != 0) return -1;
    }

    auto interiorOf = [&](const poly* p) { return interiorLocal.data() + (p->firstInteriorPoint - pointsBefore); };

    // Recognise the corners and orient every triangle like its polygon's normal.
    std::vector<int> pointOfLocal; // -1 where no node has the Triangle number
    for (poly* p : polys_) {
        if (progressAt(19) != 0) return -1;
        const int numTriPoints = p->tri.numPoints;
        pointOfLocal.assign(static_cast<std::size_t>(numTriPoints) + 1, -1);
        for (flatNode* n = p->nodesHead; n != nullptr; n = n->next) {
            if (n->local >= 1 && n->local <= numTriPoints) pointOfLocal[static_cast<std::size_t>(n->local)] = n->point;
        }
        const int* locals = interiorOf(p);
        for (int k = 0; k < p->numInterior; ++k) {
            if (locals[k] >= 1 && locals[k] <= numTriPoints)
                pointOfLocal[static_cast<std::size_t>(locals[k])] = p->firstInteriorPoint + k;
        }
        if (orientTriangles<false>(p, pointOfLocal.data() + 1) != 0) return -1;
    }

    // Output arrays, triangles grouped by polygon in input order.
    std::size_t totalNodes = 0;
    std::size_t totalElements = 0;
    for (poly* p : polys_) {
        totalNodes += static_cast<std::size_t>(p->numNodes);
        totalElements += static_cast<std::size_t>(p->tri.numTriangles);
    }
    if (allocateOutputs(totalNodes, totalElements) != 0) return -1;

    // Before the weld every polygon's nodes stand at their Triangle numbers, one after the other
    // polygon: `stagedPoint` holds one polygon's part of that list at a time (a place no node
    // takes stands at the origin).
    std::vector<int> stagedPoint; // the point of each place; -1 where no node stands
    auto stage = [&](const poly* p) {
        stagedPoint.assign(static_cast<std::size_t>(p->numNodes), -1);
        for (const flatNode* n = p->nodesHead; n != nullptr; n = n->next)
            stagedPoint[static_cast<std::size_t>(n->local) - 1] = n->point;
        const int* locals = interiorOf(p);
        for (int k = 0; k < p->numInterior; ++k)
            stagedPoint[static_cast<std::size_t>(locals[k]) - 1] = p->firstInteriorPoint + k;
    };
    // The weld's scale (a place no node takes stands at the origin and never raises it).
    double largest = 0;
    for (const poly* p : polys_) {
        if (progressAt(20) != 0) return -1;
        for (const flatNode* n = p->nodesHead; n != nullptr; n = n->next) {
            if (n->local < 1 || n->local > p->numNodes) {
                return fail("INTERNAL ERROR: poly %d node of point %d has no place in the output", p->number, n->point);
            }
            const double* q = &points_[3 * static_cast<std::size_t>(n->point)];
            const double sq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
            if (sq > largest) largest = sq;
        }
        const int* locals = interiorOf(p);
        for (int k = 0; k < p->numInterior; ++k) {
            const int point = p->firstInteriorPoint + k;
            if (locals[k] < 1 || locals[k] > p->numNodes) {
                return fail("INTERNAL ERROR: poly %d node of point %d has no place in the output", p->number, point);
            }
            const double* q = &points_[3 * static_cast<std::size_t>(point)];
            const double sq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
            if (sq > largest) largest = sq;
        }
    }

    // The list is welded a polygon at a time; its triangles then take the welded numbers.
    Welder welder(totalNodes, numPoints_, largest, out.outPoints, totalNodes);
    const bool reporting = progress_ != defaultProgress;
    std::vector<int> weld;
    std::size_t offset = 0;
    std::size_t tri = 0;
    for (std::size_t pi = 0; pi < polys_.size(); ++pi) {
        const poly* p = polys_[pi];
        stage(p); // every node's place was checked above
        weld.resize(static_cast<std::size_t>(p->numNodes));
        for (std::size_t i = 0; i < weld.size(); ++i) {
            weld[i] = welder.weld(points_.data(), stagedPoint[i]);
            if (reporting && progressAt(welder.figureAfter(offset + i)) != 0) return -1;
        }
        const int* corners = p->tri.corners;
        const int count = p->tri.numTriangles;
        int* to = out.outTriangles + 3 * tri;
        const int* welded = weld.data();
        for (int e = count - 1; e >= 0; --e, to += 3) {
            const int* c = corners + 3 * static_cast<std::size_t>(e);
            to[0] = welded[c[0] - 1];
            to[1] = welded[c[1] - 1];
            to[2] = welded[c[2] - 1];
        }
        tri += static_cast<std::size_t>(count);
        out.outPolygonTriangleCounts[pi] = count;
        offset += weld.size();
    }
    finishOutputs(welder.numOut());
    return 0;
}
