// One pass of the surface re-triangulator. See CsurftriWorker.h.
#include "CsurftriWorker.h"

#include "anisotropicMap.h"
#include "exactShift.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

using W = Csurftri::worker;

// Ascending order along the edge. The cast relies on all records of one list having the same type,
// which holds for the created-node lists that sortCreatedNodes hands to sortList.
int W::createdNode::compare(const sortable* other) const {
    const double o = static_cast<const createdNode*>(other)->position;
    return position < o ? -1 : (position > o ? 1 : 0);
}

// Ascending angle, by the same three-way rule; as there, a list must not mix record types.
int W::bnode::compare(const sortable* other) const {
    const double o = static_cast<const bnode*>(other)->angle;
    return angle < o ? -1 : (angle > o ? 1 : 0);
}

W::sortable* W::sortList(sortable* head) {
    // Bottom-up merge sort of a singly linked list; equal records keep their order.
    if (head == nullptr || head->getNext() == nullptr) return head;
    // The length is counted once, because the number of passes depends on it: 5 records take
    // passes of width 1, 2 and 4, after which the list is one sorted run.
    std::size_t n = 0;
    for (sortable* s = head; s != nullptr; s = s->getNext()) ++n;
    for (std::size_t width = 1; width < n; width *= 2) {
        sortable* result = nullptr;
        sortable* tail = nullptr;
        sortable* rest = head;
        while (rest != nullptr) {
            sortable* left = rest;
            sortable* right = left;
            // Both run boundaries are found before a link is rewritten, since the merge below
            // changes the next pointers that these walks follow. A short last run simply ends at
            // null.
            for (std::size_t i = 0; i < width && right != nullptr; ++i) right = right->getNext();
            sortable* after = right;
            for (std::size_t i = 0; i < width && after != nullptr; ++i) after = after->getNext();
            std::size_t nl = 0;
            // The runs are tracked by count, not by an end pointer, so the merge does not depend
            // on links it has already redirected.
            for (sortable* s = left; s != right && nl < width; s = s->getNext()) ++nl;
            std::size_t nr = 0;
            for (sortable* s = right; s != after && s != nullptr && nr < width; s = s->getNext()) ++nr;
            while (nl > 0 || nr > 0) {
                sortable* take;
                // The count tests come first, so compare is not called with an exhausted run.
                // Taking the left record on a tie is what keeps equal records in order.
                if (nr == 0 || (nl > 0 && left->compare(right) <= 0)) {
                    take = left;
                    left = left->getNext();
                    --nl;
                } else {
                    take = right;
                    right = right->getNext();
                    --nr;
                }
                // The tail carries over from one pair of runs to the next, so a merged pair is
                // hooked directly onto the one before it; only the first record of a pass sets the
                // new head.
                if (tail == nullptr) {
                    result = take;
                } else {
                    tail->setNext(take);
                }
                tail = take;
            }
            rest = after;
        }
        // The last record taken may still point at its old successor. Without this cut the list
        // could loop back into itself and the next pass would not end.
        tail->setNext(nullptr);
        head = result;
    }
    return head;
}

W::worker(Csurftri* owner) : owner_(owner) {}

// freePass leaves the bnode pool alone, so it has to be released here, as run() does at the start
// of a pass.
W::~worker() {
    freePass();
    spareBnodes_ = nullptr;
    bnodePool_.release();
}

// The span is kept apart from the end: progressAt reports within start to start + span, so a pass
// can be given just a part of the caller's range.
void W::setProgress(ProgressCallback cb, int start, int end, int span) {
    progress_ = cb != nullptr ? cb : defaultProgress;
    progressStart_ = start;
    progressEnd_ = end;
    progressSpan_ = span;
}

// An installed hook runs in place of outputStage() once the sweeps converge, and what it returns
// becomes the result of the sweep loop.
void W::setOutputStageForTests(OutputStageFn fn, void* context) {
    outputStageHook_ = fn;
    outputStageContext_ = context;
}

// Returns -1 whatever the message, so that callers can store the reason and leave in one
// statement.
int W::fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    message_.setV(format, args);
    va_end(args);
    return -1;
}

// A nonzero answer from the callback means cancel. It is turned into an ordinary failure, so
// callers treat it like an error and unwind with -1.
int W::progressAt(int percent) {
    if (progress_ == defaultProgress) return 0; // never cancels and shows nothing: not called
    if (reportProgress(progress_, progressStart_, progressStart_ + progressSpan_, percent) != 0) {
        return fail("*** user interrupt");
    }
    return 0;
}

// Drops the state of one pass. The message is left alone because run() calls this last and the
// caller reads the message afterwards; the Triangle input arrays also stay, to be reused by later
// passes.
void W::freePass() {
    polyPool_.release();
    loopPool_.release();
    loopEdgePool_.release();
    holePool_.release();
    nodePool_.release();
    createdPool_.release();
    // These are pointers into the polygon pool released above, so they must go with it.
    polys_.clear();
    // Swapping with an empty temporary gives the memory back, where clear() would keep the
    // capacity.
    ScratchBuffer<double>().swap(points_);
    ScratchVector<globalEdge>().swap(edges_);
    sweepArena_.release();
    numPoints_ = 0;
    numGlobalEdges_ = 0;
    edgesWithRefs_[0] = edgesWithRefs_[1] = 0;
    // Resetting the flag here means that run() has to read it before its final freePass.
    allocFailed_ = false;
}

// Returns the index of the new point, or -1. The insertion may move the array, so xyz must not
// point into points_ and pointers taken from points_ earlier are stale afterwards.
int W::newPoint(const double* xyz) {
    if (numPoints_ >= kMaxPoints) return fail("ERROR: too many points (%d)", numPoints_ + 1);
    points_.insert(points_.end(), xyz, xyz + 3);
    return numPoints_++;
}

// Keeps the first failure's message. There is no return value to pass on, so the flag is what lets
// run() turn an otherwise successful result into -1.
void W::noteRecordAllocFailed(std::size_t bytes) {
    if (allocFailed_) return;
    allocFailed_ = true;
    fail("ERROR: malloc(%lu) failed", static_cast<unsigned long>(bytes));
}

// Appending at the tail makes local equal to the node's position in the list, which
// triangulatePolygon relies on when it numbers segment ends. The coordinates are not filled in
// here: setUpPolygon or splitEdgeAt does that.
inline W::flatNode* W::appendNode(poly* p, int point) {
    flatNode* n = make(nodePool_);
    if (n == nullptr) return nullptr;
    n->point = point;
    n->local = p->numNodes++;
    if (p->nodesTail == nullptr) {
        p->nodesHead = n;
    } else {
        p->nodesTail->next = n;
    }
    p->nodesTail = n;
    return n;
}

// The node of vertex v for loop edge e: an end of the edge before e in its loop or of the loop's
// first edge, when v is one; a new node otherwise (null when the heap is exhausted).
inline W::flatNode* W::nodeOfEnd(poly* p, int v, const loopEdge* e, const loopEdge* before, const loopEdge* first) {
    if (before != nullptr) {
        if (before->first->point == v) return before->first;
        if (before->second->point == v) return before->second;
    }
    // While the loop's first edge is itself being set up its node pointers are not yet assigned,
    // so it must not be consulted for its own ends.
    if (first != e) {
        if (first->first->point == v) return first->first;
        if (first->second->point == v) return first->second;
    }
    return appendNode(p, v);
}

// Coordinates of q relative to the polygon's first node, in the polygon's frame: x and y lie in
// its plane and z is the height above it. The node list must not be empty and the frame must be
// set.
inline void W::setLocal(const poly* p, const double* q, double& x, double& y, double& z) const {
    const double* p0 = &points_[3 * static_cast<std::size_t>(p->nodesHead->point)];
    const double d[3] = {q[0] - p0[0], q[1] - p0[1], q[2] - p0[2]};
    const double* f = p->frame;
    x = f[0] * d[0] + f[1] * d[1] + f[2] * d[2];
    y = f[3] * d[0] + f[4] * d[1] + f[5] * d[2];
    z = f[6] * d[0] + f[7] * d[1] + f[8] * d[2];
}

// Checks the whole input before building records from it, then hands the polygons to findHoles.
// Returns -1 at the first problem; what was built by then is released by run().
int W::buildMesh(int nverts, const double* points, int nedges, const int* edges, int npolys, const int* loopEdgeCounts,
                 const int* loopEdges, const double* normals) {
    if (nverts < 0 || nedges < 0 || npolys < 0) {
        return fail("ERROR: bad counts: %d points, %d edges, %d polys", nverts, nedges, npolys);
    }
    // loopEdges is not tested here because it may be null when the loop edge counts are all zero;
    // the loop over the polygons tests it as soon as a count is positive.
    if ((nverts > 0 && points == nullptr) || (nedges > 0 && edges == nullptr) ||
        (npolys > 0 && (loopEdgeCounts == nullptr || normals == nullptr))) {
        return fail("ERROR: missing input array");
    }
    // The limits come before the arrays are sized, so no allocation is made from an oversized
    // count.
    if (nverts > kMaxPoints) return fail("ERROR: too many points (%d)", nverts);
    if (nedges > kMaxEdges) return fail("ERROR: too many edges (%d)", nedges);
    // The points and edges are taken over as they are checked; the exact shift's ranges are
    // found on the way.
    points_.reserve(3 * static_cast<std::size_t>(nverts));
    points_.resize(3 * static_cast<std::size_t>(nverts));
    double* copy = points_.data();
    double lx = 0, ly = 0, lz = 0; // lowest, first of equal values
    double hx = 0, hy = 0, hz = 0; // highest
    if (nverts > 0) {
        lx = hx = points[0];
        ly = hy = points[1];
        lz = hz = points[2];
    }
    // v - v is 0 exactly for a finite v, NaN otherwise: the sum tells whether every value is
    // finite, and only then is the first bad point looked for.
    double finite = 0;
    for (int i = 0; i < nverts; ++i) {
        const double x = points[3 * i];
        const double y = points[3 * i + 1];
        const double z = points[3 * i + 2];
        // An infinity also gives NaN here, and NaN persists through the sum. This needs strict
        // floating-point rules: a compiler allowed to assume finite math could reduce the sum to
        // 0.
        finite += (x - x) + (y - y) + (z - z);
        copy[3 * i] = x;
        copy[3 * i + 1] = y;
        copy[3 * i + 2] = z;
        lx = x < lx ? x : lx;
        ly = y < ly ? y : ly;
        lz = z < lz ? z : lz;
        hx = x > hx ? x : hx;
        hy = y > hy ? y : hy;
        hz = z > hz ? z : hz;
    }
    if (!(finite == 0.0)) {
        for (int i = 0; i < 3 * nverts; ++i) {
            if (!std::isfinite(points[i])) return fail("ERROR: point %d is not finite", i / 3);
        }
    }
    // Stored only after the finiteness check, so shiftToExactOrigin starts from real bounds. With
    // no points they are all 0 and are not used.
    inputLow_[0] = lx;
    inputLow_[1] = ly;
    inputLow_[2] = lz;
    inputHigh_[0] = hx;
    inputHigh_[1] = hy;
    inputHigh_[2] = hz;
    edges_.resize(static_cast<std::size_t>(nedges));
    globalEdge* ge = edges_.data();
    // One unsigned comparison checks both ends of a range (nverts, nedges >= 0).
    const unsigned numVerts = static_cast<unsigned>(nverts);
    for (int e = 0; e < nedges; ++e) {
        const int a = edges[2 * e];
        const int b = edges[2 * e + 1];
        if (static_cast<unsigned>(a) >= numVerts || static_cast<unsigned>(b) >= numVerts) {
            return fail("ERROR: edge %d has vertex index %d out of range", e,
                        static_cast<unsigned>(a) >= numVerts ? a : b);
        }
        if (a == b) return fail("ERROR: edge %d joins vertex %d to itself", e, a);
        // The lower index becomes vertexA, so the input pair (7, 3) is stored as 3, 7. Both
        // polygons on an edge measure along it from vertexA, which is what makes their created
        // nodes comparable.
        ge[e].vertexA = a < b ? a : b;
        ge[e].vertexB = a < b ? b : a;
    }
    // Loop edges: each index in range and used at most once by one polygon.
    ScratchVector<int> usedBy(static_cast<std::size_t>(nedges), 0);
    {
        // A running position over the concatenated loops, wider than int because the sum of the
        // counts may exceed what an int holds.
        long long at = 0;
        for (int pi = 0; pi < npolys; ++pi) {
            const int count = loopEdgeCounts[pi];
            if (count < 0) return fail("ERROR: poly %d has a negative loop edge count (%d)", pi + 1, count);
            if (count > 0 && loopEdges == nullptr) return fail("ERROR: missing input array");
            for (int k = 0; k < count; ++k, ++at) {
                const int e = loopEdges[at];
                if (static_cast<unsigned>(e) >= static_cast<unsigned>(nedges)) {
                    return fail("ERROR: poly %d loop edge %d is out of range (%d)", pi + 1, k, e);
                }
                // The stamp is the polygon's 1-based number, with 0 for unused, so the table needs
                // no clearing between polygons: edge 5 in polygon 1 and again in polygon 2 passes,
                // but a second use within polygon 2 fails.
                if (usedBy[e] == pi + 1) return fail("ERROR: poly %d uses edge %d twice", pi + 1, e);
                usedBy[e] = pi + 1;
            }
        }
    }

    // Remembers where the caller's points end, since numPoints_ grows as edges are split.
    numInputPoints_ = nverts;
    numPoints_ = nverts;
    numGlobalEdges_ = nedges;

    polys_.reserve(static_cast<std::size_t>(npolys));
    const int* le = loopEdges;
    poly* prev = nullptr;
    for (int pi = 0; pi < npolys; ++pi) {
        poly* p = make(polyPool_);
        if (p == nullptr) return -1;
        p->number = pi + 1;
        for (int k = 0; k < 3; ++k) p->callerNormal[k] = normals[3 * pi + k];
        if (prev != nullptr) prev->next = p;
        prev = p;
        polys_.push_back(p);
        // A polygon without loop edges still takes its place in polys_, so that positions there
        // keep matching the input order.
        if (loopEdgeCounts[pi] == 0) continue;
        loop* l = make(loopPool_);
        if (l == nullptr) return -1;
        p->loops = l;
        p->numLoopEdges = loopEdgeCounts[pi];
        loopEdge* tail = nullptr;
        for (int k = 0; k < loopEdgeCounts[pi]; ++k) {
            loopEdge* e = make(loopEdgePool_);
            if (e == nullptr) return -1;
            // For now all edges of the polygon sit in a single loop in the caller's order;
            // findHoles has to bring them into chain order before setUpPolygon can use them.
            e->edge = *le++;
            e->owner = l;
            e->prev = tail;
            if (tail == nullptr) {
                l->edges = e;
            } else {
                tail->next = e;
            }
            tail = e;
        }
    }
    return findHoles();
}

// The polygon's loops are simple cycles in chain order and share no vertex (findHoles made them
// so): a vertex met again within the polygon is an end of the loop edge just before, or of the
// loop's first edge (when the cycle closes). So the nodes come out in the order of a lookup
// table over every point, without one.
int W::setUpPolygon(poly* p) {
    // The polygon's references on its global edges and its nodes. Along the outer loop, the plane
    // normal adds up a term for each edge and its successor (in loop order, the last edge with
    // the first), taken from their shared node b and their other nodes a and c.
    double n[3] = {0, 0, 0};
    auto addNormalTerm = [&](const loopEdge* e, const loopEdge* s) {
        const flatNode* b;
        const flatNode* a;
        // Nodes are compared by address. That works because nodeOfEnd hands the same node to
        // neighbouring edges of a loop.
        if (e->first == s->first || e->first == s->second) {
            b = e->first;
            a = e->second;
        } else {
            b = e->second;
            a = e->first;
        }
        const flatNode* c = s->first == b ? s->second : s->first;
        const double* pa = &points_[3 * static_cast<std::size_t>(a->point)];
        const double* pb = &points_[3 * static_cast<std::size_t>(b->point)];
        const double* pc = &points_[3 * static_cast<std::size_t>(c->point)];
        // The sum is twice the loop's area vector. For the unit square (0,0), (1,0), (1,1), (0,1)
        // the z terms are 0, 1, 1 and 0, so n is (0, 0, 2).
        n[0] += pb[1] * (pc[2] - pa[2]);
        n[1] += pb[2] * (pc[0] - pa[0]);
        n[2] += pb[0] * (pc[1] - pa[1]);
    };
    for (loop* l = p->loops; l != nullptr; l = l->next) {
        const bool outer = l == p->loops;
        const loopEdge* before = nullptr;
        for (loopEdge* e = l->edges; e != nullptr; e = e->next) {
            globalEdge& ge = edges_[e->edge];
            // Picks the first open reference slot. With both taken, a further polygon on this edge
            // is not recorded, and the pass fails in collectCreatedNodes if Triangle inserts a
            // node on the edge within that polygon.
            const int free = ge.refs[0].p == nullptr ? 0 : (ge.refs[1].p == nullptr ? 1 : 2);
            if (free < 2) {
                ge.refs[free].p = p;
                ge.refs[free].edge = e;
                // Slot 0 counts edges with at least one polygon and slot 1 those with two, which
                // lets checkGlobalEdges skip its scan.
                ++edgesWithRefs_[free];
            }
            // first belongs to vertexA and second to vertexB, whichever way the loop runs.
            // collectCreatedNodes and splitEdgeAt depend on this pairing.
            e->first = nodeOfEnd(p, ge.vertexA, e, before, l->edges);
            if (e->first == nullptr) return -1;
            e->second = nodeOfEnd(p, ge.vertexB, e, before, l->edges);
            if (e->second == nullptr) return -1;
            if (outer && before != nullptr) addNormalTerm(before, e);
            before = e;
        }
        // Closes the ring with the last and first edge. Holes add nothing, as the outer loop alone
        // fixes the plane.
        if (outer) addNormalTerm(before, l->edges);
    }
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The negated comparison also catches NaN. A length of 0 arises when the outer loop encloses
    // no area, for example when its points are all on one line.
    if (!(len > 0.0) || !std::isfinite(len)) return fail("ERROR: poly %d has no plane", p->number);
    // The normal is flipped to point upwards whatever direction the loop runs in, so its sign says
    // nothing about the orientation the caller asked for; that stays in callerNormal.
    double s = n[2] < 0 ? -1.0 / len : 1.0 / len;
    for (double& c : n) c *= s;
    for (int k = 0; k < 3; ++k) p->normal[k] = n[k];
    // The rotation that takes N to the z axis (d >= 1 because N.z >= 0).
    const double d = 1.0 + n[2];
    // The rows are the frame's x, y and z axes. For N = (0, 0, 1), d is 2 and the frame is the
    // identity; for N = (1, 0, 0), d is 1 and an offset (dx, dy, dz) becomes (-dz, dy, dx).
    double* f = p->frame;
    f[0] = 1.0 - n[0] * n[0] / d;
    f[1] = -n[0] * n[1] / d;
    f[2] = -n[0];
    f[3] = -n[0] * n[1] / d;
    f[4] = 1.0 - n[1] * n[1] / d;
    f[5] = -n[1];
    f[6] = n[0];
    f[7] = n[1];
    f[8] = n[2];

    for (flatNode* m = p->nodesHead; m != nullptr; m = m->next) {
        if (m == p->nodesHead) continue; // the origin of the frame: (0, 0, 0)
        setLocal(p, &points_[3 * static_cast<std::size_t>(m->point)], m->x, m->y, m->z);
    }
    // The hole points use the same origin and frame as the nodes, so they stay inside their holes
    // in the plane.
    for (holePoint* h = p->holes; h != nullptr; h = h->next) {
        const double q[3] = {h->x, h->y, h->z};
        setLocal(p, q, h->lx, h->ly, h->lz);
    }
    return 0;
}

// Needs the references made by setUpPolygon for all polygons, and runs before the sweeps: edges
// added by splitting do not update these counts.
int W::checkGlobalEdges() {
    // The counts made as the references were set say at once when every edge is as it must be.
    const bool twoNeeded = (watertight_ & 1) != 0;
    if (edgesWithRefs_[0] == numGlobalEdges_ && (!twoNeeded || edgesWithRefs_[1] == numGlobalEdges_)) return 0;
    bool bad = false;
    // The scan does not stop at the first bad edge; each one is passed to fail before the result
    // is returned.
    for (int e = 0; e < numGlobalEdges_; ++e) {
        const globalEdge& ge = edges_[e];
        if (ge.refs[0].p == nullptr) {
            fail("MESH ERROR: global edge %d borders no polygons", e);
            bad = true;
        } else if ((watertight_ & 1) != 0 && ge.refs[1].p == nullptr) {
            fail("MESH ERROR: global edge %d borders only one polygon (%d)", e, ge.refs[0].p->number);
            bad = true;
        }
    }
    return bad ? -1 : 0;
}

// Flattens the polygon into Triangle's arrays, triangulates it in its plane and leaves the copied
// result in p->tri. It starts afresh from the current nodes and edges, so splits made after an
// earlier sweep take part as ordinary input.
int W::triangulatePolygon(poly* p) {
    // Sized first and written through pointers: a push_back per value cost more than the copy.
    const std::size_t numNodes = static_cast<std::size_t>(p->numNodes);
    const std::size_t numSegments = static_cast<std::size_t>(p->numLoopEdges);
    // The arrays only grow: the call is told how much of each it reads.
    auto atLeast = [](auto& v, std::size_t n) {
        if (v.size() < n) v.resize(n);
    };
    atLeast(triPoints_, 2 * numNodes);
    atLeast(triMarkers_, numNodes);
    atLeast(triSegments_, 2 * numSegments);
    atLeast(triSegmentMarkers_, numSegments);
    atLeast(triHoles_, 2 * static_cast<std::size_t>(p->numHoles));
    double* xy = triPoints_.data();
    int* marker = triMarkers_.data();
    // List order makes a node's slot equal to its local index. The marker is the point index plus
    // 1, which leaves 0 for the points Triangle adds in the interior.
    for (const flatNode* n = p->nodesHead; n != nullptr; n = n->next, xy += 2) {
        xy[0] = n->x;
        xy[1] = n->y;
        *marker++ = n->point + 1;
    }
    int* segment = triSegments_.data();
    int* segmentMarker = triSegmentMarkers_.data();
    // Triangle copies a segment's marker to points it inserts on that segment, which is how
    // collectCreatedNodes finds their edge. Telling the two kinds of marker apart requires point
    // index + 1 to stay below kSegmentMarkerBase.
    for (const loop* l = p->loops; l != nullptr; l = l->next) {
        for (const loopEdge* e = l->edges; e != nullptr; e = e->next, segment += 2) {
            // Shifted by one because Triangle's vertex numbers start at 1 here.
            segment[0] = e->first->local + 1;
            segment[1] = e->second->local + 1;
            *segmentMarker++ = e->edge + kSegmentMarkerBase;
        }
    }
    double* hole = triHoles_.data();
    for (const holePoint* h = p->holes; h != nullptr; h = h->next, hole += 2) {
        hole[0] = h->lx;
        hole[1] = h->ly;
    }
    TriangleInput in;
    in.numPoints = static_cast<int>(numNodes);
    in.points = triPoints_.data();
    in.pointMarkers = triMarkers_.data();
    in.numSegments = static_cast<int>(numSegments);
    in.segments = triSegments_.data();
    in.segmentMarkers = triSegmentMarkers_.data();
    in.numHoles = p->numHoles;
    in.holes = triHoles_.data();
    // The lambda below captures nothing, so the worker and polygon reach it through the context
    // pointer.
    struct Keeper {
        worker* w;
        poly* p;
    } keeper{this, p};
    auto keep = [](void* context, const TriangleOutputView& t) {
        Keeper& k = *static_cast<Keeper*>(context);
        k.w->keepTriangleOutput(k.p, t);
    };
    const char* switches = switches_;
    // Declared outside the branch because switches may point into it until the call has returned.
    std::string bounded;
    long left = 0;
    // The budget covers one sweep over the polygons. With a limit of 100 and 30 points already
    // added in this sweep, "S70" is appended to the switches. Nodes kept from earlier sweeps are
    // input by now and do not count.
    if (pointLimit_ > 0) {
        left = std::max(0L, pointLimit_ - sweepPoints_);
        bounded = std::string(switches_) + " S" + std::to_string(left);
        switches = bounded.c_str();
    }
    if (triangulatePlanarInto(switches, in, keep, &keeper) != 0) return fail("%s", kTriangulationFailedMessage);
    if (pointLimit_ > 0) {
        // p->tri was filled by the keep callback during the call, so the count can be read only
        // after it.
        const long added = static_cast<long>(p->tri.numPoints) - static_cast<long>(numNodes);
        sweepPoints_ += added;
        // Using up the whole allowance counts as failure, since Triangle stops adding points at
        // its S limit without meeting the quality goal. As a success therefore leaves some over,
        // the next polygon starts with at least 1.
        if (added >= left) {
            pointLimitReached_ = true;
            return fail(
                "face %d needs more than the %ld new points a pass may make to keep the quality angle: it is "
                "too thin or too sharp for it",
                p->number - 1, pointLimit_);
        }
    }
    return 0;
}

// The one copy of Triangle's output: into the sweep arena, while Triangle's arrays are lent.
void W::keepTriangleOutput(poly* p, const TriangleOutputView& t) {
    triangleShare& share = p->tri;
    share.numPoints = t.numPoints;
    share.numTriangles = t.numTriangles;
    // An output without points counts as having markers, so that the absence of an array is not
    // mistaken for missing marker data.
    share.hasMarkers = t.pointMarkers != nullptr || t.numPoints == 0;
    const std::size_t np = static_cast<std::size_t>(t.numPoints);
    const std::size_t nc = 3 * static_cast<std::size_t>(t.numTriangles);
    // One take for the three arrays: the doubles first keep the ints behind them aligned.
    char* block = static_cast<char*>(sweepArena_.take(2 * np * sizeof(double) + (np + nc) * sizeof(int)));
    if (block == nullptr) throw std::bad_alloc();
    auto* points = reinterpret_cast<double*>(block);
    int* markers = reinterpret_cast<int*>(block + 2 * np * sizeof(double));
    int* corners = markers + np;
    if (np > 0) {
        std::memcpy(points, t.points, 2 * np * sizeof(double));
        // Without markers the slots stay unused.
        if (t.pointMarkers != nullptr) {
            std::memcpy(markers, t.pointMarkers, np * sizeof(int));
        } else {
            std::memset(markers, 0, np * sizeof(int));
        }
    }
    if (t.cornersPerTriangle == 3) {
        if (nc > 0) std::memcpy(corners, t.triangles, nc * sizeof(int));
    } else {
        // Higher-order corners ("o2") are not output: the first three of every triangle are kept.
        for (std::size_t i = 0; i < nc / 3; ++i) {
            // With 6 corners per triangle, triangle 2 reads entries 12, 13 and 14 and writes
            // entries 6, 7 and 8.
            for (int k = 0; k < 3; ++k)
                corners[3 * i + k] = t.triangles[i * static_cast<std::size_t>(t.cornersPerTriangle) + k];
        }
    }
    share.points = points;
    share.markers = markers;
    share.corners = corners;
    // The markers of the call's input are the nodes' own, in node order.
    const std::size_t numNodes = static_cast<std::size_t>(p->numNodes);
    // Compares with triMarkers_, which still holds this call's input. If the nodes come first
    // unchanged and the rest carry 0, no point lies on a segment and collectCreatedNodes can skip
    // its scan.
    share.nodesLead = t.pointMarkers != nullptr && np >= numNodes &&
                      (numNodes == 0 || std::memcmp(markers, triMarkers_.data(), numNodes * sizeof(int)) == 0);
    for (std::size_t i = numNodes; i < np && share.nodesLead; ++i) share.nodesLead = markers[i] == 0;
}

// Turns points that Triangle put on polygon edges into created-node records on this polygon's side
// of the global edge. The counter runs over the whole sweep, and 0 at its end means convergence.
int W::collectCreatedNodes(poly* p, int& created) {
    const triangleShare& t = p->tri;
    if (!t.hasMarkers || t.nodesLead) return 0; // nodes' markers and 0s: nothing was inserted on an edge
    for (int i = 0; i < t.numPoints; ++i) {
        const int m = t.markers[i];
        // Markers below the base belong to input nodes or interior points, which do not concern
        // the neighbouring polygon.
        if (m < kSegmentMarkerBase) continue;
        const int e = m - kSegmentMarkerBase;
        if (e >= numGlobalEdges_) return fail("ERROR: created node out-of-range tag (%d)", m);
        polyRef* ref = nullptr;
        // An edge has up to two sides, and the node must go into this polygon's list so that it
        // can be compared with the other side's later.
        for (polyRef& r : edges_[e].refs) {
            if (r.p != nullptr && r.p == p) ref = &r;
        }
        if (ref == nullptr) return fail("ERROR: created node's tag (%d) refers to foreign edge", m);
        const loopEdge* le = ref->edge;
        if (le == nullptr || le->edge != e) return fail("ERROR: created node's edge index (%d) not found", e);
        const flatNode* a = le->first;
        const flatNode* b = le->second;
        const double dx = a->x - b->x;
        const double dy = a->y - b->y;
        const double dz = a->z - b->z;
        // Distances in the plane become distances along the edge, which may leave the plane.
        const double s = std::sqrt((dx * dx + dy * dy + dz * dz) / (dx * dx + dy * dy));
        const double x = t.points[2 * static_cast<std::size_t>(i)];
        const double y = t.points[2 * static_cast<std::size_t>(i) + 1];
        createdNode* c = make(createdPool_);
        if (c == nullptr) return -1;
        // Measured from vertexA, with far measured from vertexB. If an edge spans 3 in the plane
        // and 4 in height, s is 5/3, and a point 1.5 from the start in the plane is 2.5 along the
        // edge.
        c->position = s * std::hypot(x - a->x, y - a->y);
        c->far = s * std::hypot(x - b->x, y - b->y);
        // Pushed at the front, so the list is unordered until sortCreatedNodes has run.
        c->next = ref->created;
        ref->created = c;
        ++created;
    }
    return 0;
}

int W::sortCreatedNodes(int edgeCount) {
    for (int e = 0; e < edgeCount; ++e) {
        for (int k = 0; k < 2; ++k) {
            polyRef* ref = edges_[e].ref(k);
            if (ref == nullptr) {
                // Side 0 must exist on every edge handled here, while a missing side 1 is an
                // ordinary border unless watertight bit 0 is set.
                if (k == 0 || (watertight_ & 1) != 0) {
                    return fail("INTERNAL ERROR: global edge %d has no created node list at index %d", e, k);
                }
                continue;
            }
            if (ref->created == nullptr) continue;
            ref->created = static_cast<createdNode*>(sortList(ref->created));
            for (createdNode *c = ref->created, *before = nullptr; c != nullptr; before = c, c = c->next) {
                // The tolerance is half the smaller gap to a neighbour or an edge end. For nodes
                // at 2 and 5 on an edge of length 10, the gaps 2 and 3 give 1, and the gaps 3 and
                // 5 give 1.5. Tolerance ranges within one list thus do not overlap.
                const double gapBefore = before == nullptr ? c->position : c->position - before->position;
                const double gapAfter = c->next == nullptr ? c->far : c->next->position - c->position;
                c->tolerance = 0.5 * (gapBefore < gapAfter ? gapBefore : gapAfter);
            }
        }
    }
    return 0;
}

namespace {

using CN = Csurftri::worker::createdNode;

// The node of `other` nearest to c by the partner rule: the first not below c, else the last;
// the one before it when that is strictly nearer.
CN* partnerCandidate(const CN* c, CN* other) {
    CN* before = nullptr;
    CN* n = other;
    while (n != nullptr && n->position < c->position) {
        before = n;
        n = n->next;
    }
    // All nodes lie below c, so the last one is nearest. For an empty list this is null, which is
    // why fuseAndSplit calls findPartners only when both lists have nodes.
    if (n == nullptr) return before;
    if (before != nullptr && c->position - before->position < n->position - c->position) return before;
    return n;
}

// Run once in each direction. A node has both fuseTo and fuseFrom set when it chose a partner and
// was also chosen, and mergeCreatedNodes fuses on that condition.
void findPartners(CN* from, CN* other) {
    for (CN* c = from; c != nullptr; c = c->next) {
        CN* n = partnerCandidate(c, other);
        const double d = std::fabs(n->position - c->position);
        // The distance must be within both tolerances: nodes at 5.0 and 5.4 with tolerances 1 and
        // 0.3 stay separate, because 0.4 exceeds the smaller one.
        if (d < c->tolerance && d < n->tolerance) {
            c->fuseTo = n;
            n->fuseFrom = c;
        }
    }
}

} // namespace

// Merges the sorted list b0 into the sorted list a0 in place. Of a fused pair the a record
// survives at a compromise position; other b records are linked in. Either list may be null, and
// head is null only if both are.
int W::mergeCreatedNodes(createdNode* a0, createdNode* b0, createdNode*& head) {
    head = a0;
    createdNode* a = head;
    createdNode* pred = nullptr;
    for (createdNode* b = b0; b != nullptr;) {
        // Saved first, because linking b into the other list overwrites its next pointer.
        createdNode* nextB = b->next;
        if (b->fuseTo != nullptr && b->fuseFrom != nullptr) {
            if (b->fuseTo != b->fuseFrom) return fail("INTERNAL ERROR: fuseTo != fuseFrom");
            // Walks up to the partner. Passing another fused node on the way would mean that pairs
            // cross, so it is reported rather than skipped.
            while (a != b->fuseTo) {
                if (a == nullptr) return fail("INTERNAL ERROR: did not find matching fused node");
                if (a->fuseTo != nullptr && a->fuseFrom != nullptr)
                    return fail("INTERNAL ERROR: skipping a fused node");
                pred = a;
                a = a->next;
            }
            // Tolerance-weighted: the node with the smaller tolerance moves less.
            const double old = a->position;
            // With a at 4.0 and tolerance 1, and b at 4.2 and tolerance 0.25, the result is (1 +
            // 4.2) / 1.25 = 4.16: a moves by 0.16 and b by 0.04.
            a->position = (a->position * b->tolerance + b->position * a->tolerance) / (a->tolerance + b->tolerance);
            // Keeps position plus far unchanged, so far remains the distance to the edge's other
            // end.
            a->far += old - a->position;
            // Stepping past the fused node makes later b records go in behind it.
            pred = a;
            a = a->next;
        } else {
            // An unfused b goes in front of the first a that is not below it, which keeps the
            // merged list sorted from vertexA to vertexB.
            while (a != nullptr && a->position < b->position) {
                if (a->fuseTo != nullptr && a->fuseFrom != nullptr)
                    return fail("INTERNAL ERROR: skipping a fused node");
                pred = a;
                a = a->next;
            }
            b->next = a;
            if (pred == nullptr) {
                head = b;
            } else {
                pred->next = b;
            }
            pred = b;
        }
        b = nextB;
    }
    return 0;
}

// Inserts a new edge beside the last piece on this side and makes it the last piece, so successive
// calls lay the pieces out in chain order whichever way the loop runs.
W::loopEdge* W::linkSplitLoopEdge(SplitSide& s, int globalIndex, flatNode* from, flatNode* to) {
    loopEdge* e = make(loopEdgePool_);
    if (e == nullptr) return nullptr;
    e->edge = globalIndex;
    e->owner = s.last->owner;
    // triangulatePolygon sizes its segment arrays from this count, so it must follow each
    // insertion.
    ++s.p->numLoopEdges;
    e->first = from;
    e->second = to;
    if (s.after) {
        e->prev = s.last;
        e->next = s.last->next;
        if (e->next != nullptr) e->next->prev = e;
        s.last->next = e;
    } else {
        e->next = s.last;
        e->prev = s.last->prev;
        if (e->prev != nullptr) {
            e->prev->next = e;
        } else {
            // The new edge has become the first of its loop, so the loop's head must move to it.
            e->owner->edges = e;
        }
        s.last->prev = e;
    }
    s.last = e;
    return e;
}

int W::addSplitEdge(SplitSide* sides, int numSides, int from, int to, flatNode* const* fromNodes,
                    flatNode* const* toNodes) {
    if (numGlobalEdges_ >= kMaxEdges) return fail("ERROR: too many edges (%d)", numGlobalEdges_ + 1);
    globalEdge ge;
    // The A-below-B order of the input edges does not carry over: the last piece runs from a new,
    // higher index to an old one. What must hold is that from matches fromNodes and to matches
    // toNodes.
    ge.vertexA = from;
    ge.vertexB = to;
    const int index = numGlobalEdges_;
    for (int k = 0; k < numSides; ++k) {
        ge.refs[k].p = sides[k].p;
        ge.refs[k].edge = linkSplitLoopEdge(sides[k], index, fromNodes[k], toNodes[k]);
        if (ge.refs[k].edge == nullptr) return -1;
    }
    // The record is appended after its loop edges exist, at the index they already store. The
    // append may move edges_, so references into it must not be used afterwards.
    edges_.push_back(ge);
    ++numGlobalEdges_;
    return 0;
}

// Needs a non-empty list sorted by position. Splitting edge 3 from vertex 10 to 20 at two nodes
// that become points 50 and 51 leaves edge 3 as 10-50 and adds 50-51 and 51-20.
int W::splitEdgeAt(int edgeIndex, polyRef* refA, polyRef* refB, createdNode* head) {
    const int vertexA = edges_[edgeIndex].vertexA;
    const int vertexB = edges_[edgeIndex].vertexB;
    double p0[3];
    double u[3];
    // The start point and direction are copied because newPoint may move points_ during the loop
    // below.
    for (int k = 0; k < 3; ++k) {
        p0[k] = points_[3 * static_cast<std::size_t>(vertexA) + k];
        u[k] = points_[3 * static_cast<std::size_t>(vertexB) + k] - p0[k];
    }
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& c : u) c /= len;

    SplitSide sides[2];
    int numSides = 0;
    for (polyRef* r : {refA, refB}) {
        if (r == nullptr) continue;
        loopEdge* le = r->edge;
        if (le == nullptr || le->edge != edgeIndex) {
            return fail("INTERNAL ERROR: poly %d does not use edge %d", r->p->number, edgeIndex);
        }
        // A loop's edge list is not circular, so the last edge is followed by the loop's head.
        const loopEdge* following = le->next != nullptr ? le->next : le->owner->edges;
        SplitSide& s = sides[numSides++];
        s.p = r->p;
        s.last = le;
        // If the following edge touches vertexB, the loop runs from A to B and new pieces go
        // behind; otherwise they go in front. This must be settled before the edge is shortened,
        // while vertexB is still its end.
        s.after = following->first->point == vertexB || following->second->point == vertexB;
        s.nodeB = le->second;
        s.lastNode = le->first;
    }

    // The first node shortens the edge itself; each further one adds an edge from the node before.
    int previousPoint = vertexA;
    bool firstNode = true;
    for (createdNode* c = head; c != nullptr; c = c->next) {
        const double q[3] = {p0[0] + u[0] * c->position, p0[1] + u[1] * c->position, p0[2] + u[2] * c->position};
        // The point is created once and shared by both polygons, which makes them conform. Each
        // side still gets its own node, since local coordinates differ from plane to plane.
        const int point = newPoint(q);
        if (point < 0) return -1;
        flatNode* fresh[2] = {nullptr, nullptr};
        flatNode* before[2] = {nullptr, nullptr};
        for (int k = 0; k < numSides; ++k) {
            fresh[k] = appendNode(sides[k].p, point);
            if (fresh[k] == nullptr) return -1;
            setLocal(sides[k].p, q, fresh[k]->x, fresh[k]->y, fresh[k]->z);
            // Taken before lastNode advances, as it is the starting node of the piece that ends at
            // the fresh one.
            before[k] = sides[k].lastNode;
        }
        if (firstNode) {
            edges_[edgeIndex].vertexB = point;
            for (int k = 0; k < numSides; ++k) sides[k].last->second = fresh[k];
            firstNode = false;
        } else if (addSplitEdge(sides, numSides, previousPoint, point, before, fresh) != 0) {
            return -1;
        }
        for (int k = 0; k < numSides; ++k) sides[k].lastNode = fresh[k];
        previousPoint = point;
    }
    // The piece from the last new point to the old vertexB closes the split; nodeB was saved
    // because the original loop edge now ends at the first new node.
    flatNode* lastNodes[2] = {sides[0].lastNode, numSides > 1 ? sides[1].lastNode : nullptr};
    flatNode* endNodes[2] = {sides[0].nodeB, numSides > 1 ? sides[1].nodeB : nullptr};
    return addSplitEdge(sides, numSides, previousPoint, vertexB, lastNodes, endNodes);
}

int W::fuseAndSplit(int edgeIndex) {
    // Held only until the first split edge is added (that may move the edge array).
    polyRef* refA = edges_[edgeIndex].ref(0);
    polyRef* refB = edges_[edgeIndex].ref(1);
    createdNode* a0 = refA != nullptr ? refA->created : nullptr;
    createdNode* b0 = refB != nullptr ? refB->created : nullptr;
    // With nodes on one side only there is nothing to fuse, and the other polygon simply takes
    // them over.
    if (a0 != nullptr && b0 != nullptr) {
        findPartners(a0, b0);
        findPartners(b0, a0);
    }
    createdNode* head = nullptr;
    if (mergeCreatedNodes(a0, b0, head) != 0) return -1;
    // Cleared before the split, while these pointers are still valid, so that the next sweep
    // starts with empty lists.
    if (refA != nullptr) refA->created = nullptr;
    if (refB != nullptr) refB->created = nullptr;
    if (head == nullptr) return 0;
    return splitEdgeAt(edgeIndex, refA, refB, head);
}

// The points and hole points must move by the same shift, or a hole marker could end up outside
// its hole. It is called before any edge is split, so the input points are the only ones there
// are.
int W::shiftToExactOrigin(int nverts, const ScratchVector<holePoint*>& holes) {
    const std::size_t count = static_cast<std::size_t>(nverts) + holes.size();
    if (count == 0) {
        shift_[0] = shift_[1] = shift_[2] = 0.0;
        return 0;
    }
    double* values = nullptr; // the points' and hole points' values of one axis
    // Hole points live in separate records, so with holes the values of one axis are gathered into
    // one contiguous array; without them the interleaved points are read with stride 3.
    if (!holes.empty()) {
        values = static_cast<double*>(takeScratch(count * sizeof(double)));
        if (values == nullptr)
            return fail("ERROR: malloc(%lu) failed", static_cast<unsigned long>(count * sizeof(double)));
    }
    for (int axis = 0; axis < 3; ++axis) {
        // The range over the points (from buildMesh), then over the hole points; without
        // hole points the axis is read in place.
        auto holeValue = [&](std::size_t h) {
            return axis == 0 ? holes[h]->x : (axis == 1 ? holes[h]->y : holes[h]->z);
        };
        // The stored bounds cover the points alone. Without points, the first hole value starts
        // the range.
        double lo = nverts > 0 ? inputLow_[axis] : holeValue(0);
        double hi = nverts > 0 ? inputHigh_[axis] : lo;
        if (holes.empty()) {
            shift_[axis] = exactShiftWithin(points_.data() + axis, nverts, lo, hi, 3);
            continue;
        }
        for (int i = 0; i < nverts; ++i) values[i] = points_[3 * static_cast<std::size_t>(i) + axis];
        for (std::size_t h = 0; h < holes.size(); ++h) {
            const double v = holeValue(h);
            values[nverts + h] = v;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        shift_[axis] = exactShiftWithin(values, static_cast<int>(count), lo, hi);
    }
    if (values != nullptr) giveScratch(values);
    // Subtracting +0 leaves every finite value as it is (-0 included); -0 would not.
    for (int axis = 0; axis < 3; ++axis) {
        if (shift_[axis] == 0.0 && !std::signbit(shift_[axis])) continue;
        double* at = points_.data() + axis;
        for (int i = 0; i < nverts; ++i) at[3 * static_cast<std::size_t>(i)] -= shift_[axis];
    }
    for (holePoint* h : holes) {
        h->x -= shift_[0];
        h->y -= shift_[1];
        h->z -= shift_[2];
    }
    return 0;
}

void W::setUpScaleMap(const double scales[2], const double axes[2][3]) {
    // Anisotropic forward map G = M(1/s2, u2) M(1/s1, u1) and its inverse F = M(s1, u1) M(s2, u2).
    double a1[9], a2[9], i1[9], i2[9];
    identityMatrix(a1);
    identityMatrix(a2);
    identityMatrix(i1);
    identityMatrix(i2);
    mapped_ = false;
    for (int k = 0; k < 2; ++k) {
        const double l = std::sqrt(axes[k][0] * axes[k][0] + axes[k][1] * axes[k][1] + axes[k][2] * axes[k][2]);
        // A pair that takes no part leaves its matrices as the identity, so the products below
        // remain valid for none, one or two pairs.
        if (scales[k] == 1.0 || !(l != 0.0)) continue;
        const double unit[3] = {axes[k][0] / l, axes[k][1] / l, axes[k][2] / l};
        axisScaleMatrix(scales[k], unit, k == 0 ? a1 : a2);
        axisScaleMatrix(1.0 / scales[k], unit, k == 0 ? i1 : i2);
        mapped_ = true;
    }
    multiplyMatrix(i2, i1, forward_);
    // The inverse applies the pairs in the opposite order to the forward map, because scalings
    // along different axes need not commute.
    multiplyMatrix(a1, a2, back_);
    orientationSign_ = 1.0;
    if (!mapped_) return;
    const double* f = back_;
    const double det =
        f[0] * (f[4] * f[8] - f[5] * f[7]) - f[1] * (f[3] * f[8] - f[5] * f[6]) + f[2] * (f[3] * f[7] - f[4] * f[6]);
    orientationSign_ = det < 0 ? -1.0 : 1.0;
}

void W::mapIntoWorkingSpace(int nverts, const ScratchVector<holePoint*>& holes) {
    for (int i = 0; i < nverts; ++i) {
        double* q = &points_[3 * static_cast<std::size_t>(i)];
        // Copied out because the result is written over the same point.
        const double in[3] = {q[0], q[1], q[2]};
        transformPoint(forward_, in, q);
    }
    for (holePoint* h : holes) {
        const double in[3] = {h->x, h->y, h->z};
        double q[3];
        transformPoint(forward_, in, q);
        h->x = q[0];
        h->y = q[1];
        h->z = q[2];
    }
    // A plane with normal n in input space has normal F^T n in the working space; the sign of
    // det F says whether the map mirrors (taken into account when the triangles are oriented).
    double ft[9];
    // If F is diag(2, 1, 1), the input plane x + y = 0 becomes 2x' + y = 0 in the working space,
    // and its normal (1, 1, 0) becomes (2, 1, 0) before it is scaled to unit length.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) ft[3 * r + c] = back_[3 * c + r];
    }
    for (poly* p : polys_) {
        double* n = p->callerNormal;
        const double in[3] = {n[0], n[1], n[2]};
        transformPoint(ft, in, n);
        const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A zero normal is left as it is instead of being divided by its length.
        if (nl > 0) {
            for (int k = 0; k < 3; ++k) n[k] /= nl;
        }
    }
}

// Each sweep triangulates all polygons. Nodes that Triangle put on edges are then merged between
// neighbours and split into the mesh, and the next sweep starts from the refined edges. A sweep
// without such nodes ends the loop; running out of sweeps gives -2.
int W::sweepUntilConverged() {
    int percent = 2;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        // The percentages run 2, 10, 14, 16, 17 and then stay at 17, so they do not decrease
        // however many sweeps follow.
        if (progressAt(percent) != 0) return -1;
        int created = 0;
        sweepArena_.clear();
        sweepPoints_ = 0;
        for (poly* p : polys_) {
            if (triangulatePolygon(p) != 0) return -1;
            if (collectCreatedNodes(p, created) != 0) return -1;
            // Once a node has been created, this sweep's triangles will be redone, so their memory
            // is reused at once. The p->tri pointers are then stale, which is harmless because the
            // output stage runs only when nothing was created.
            if (created > 0) sweepArena_.clear(); // not the last sweep: outputs no longer kept
        }
        if (created == 0) {
            if (outputStageHook_ != nullptr) return outputStageHook_(*this, outputStageContext_);
            return outputStage();
        }
        // Fixed before the splits: edges added by fuseAndSplit have no created nodes and must not
        // be visited in this sweep.
        const int edgeCount = numGlobalEdges_;
        if (sortCreatedNodes(edgeCount) != 0) return -1;
        for (int e = 0; e < edgeCount; ++e) {
            if (fuseAndSplit(e) != 0) return -1;
        }
        percent = (percent + 18) >> 1;
    }
    return -2;
}

int W::run(int nverts, const double* points, int nedges, const int* edges, int npolys, const int* loopEdgeCounts,
           const int* loopEdges, const double* normals, const char* switches, double scale1, double axis1x,
           double axis1y, double axis1z, double scale2, double axis2x, double axis2y, double axis2z, int watertight) {
    // The previous results go first, so a failing pass leaves no old outputs behind.
    owner_->freeOutputs();
    spareBnodes_ = nullptr;
    bnodePool_.release();
    freePass();
    message_.clear();
    pointLimitReached_ = false;
    watertight_ = watertight;
    // The text is not copied, so the caller's string must live until the pass ends.
    switches_ = switches != nullptr ? switches : "";
    int result;
    try {
        // The lambda lets a step leave early while the cleanup after the try block still runs.
        result = [&]() -> int {
            if (buildMesh(nverts, points, nedges, edges, npolys, loopEdgeCounts, loopEdges, normals) != 0) return -1;

            // Exact shift per axis over the points and the hole points, then the scale pair's map.
            ScratchVector<holePoint*> holes;
            // These point at the polygons' own records, so shifting and mapping them changes the
            // hole points that setUpPolygon reads later.
            for (poly* p : polys_) {
                for (holePoint* h = p->holes; h != nullptr; h = h->next) holes.push_back(h);
            }
            // The order matters: the shift and the map change coordinates, and setUpPolygon
            // derives planes and local coordinates from the final values.
            if (shiftToExactOrigin(nverts, holes) != 0) return -1;
            const double scales[2] = {scale1, scale2};
            const double axes[2][3] = {{axis1x, axis1y, axis1z}, {axis2x, axis2y, axis2z}};
            setUpScaleMap(scales, axes);
            if (mapped_) mapIntoWorkingSpace(nverts, holes);
            if (progressAt(1) != 0) return -1;

            for (poly* p : polys_) {
                if (setUpPolygon(p) != 0) return -1;
            }
            if (checkGlobalEdges() != 0) return -1;
            return sweepUntilConverged();
        }();
    } catch (const std::bad_alloc&) {
        // Only the standard containers of the pass (point, edge and scratch arrays) throw.
        result = fail("ERROR: malloc(%lu) failed", static_cast<unsigned long>(points_.capacity() * sizeof(double)));
    }
    // Catches a failed record allocation that did not surface as an error result, so that 0 is not
    // returned for an incomplete pass.
    if (allocFailed_ && result == 0) result = -1;
    freePass();
    return result;
}
