/*
 * Drives whole surface triangulation passes over small polygon meshes and checks the points,
 * edges, progress values and error messages that result. A hook set on the worker copies its state
 * into a Converged record when a pass reaches the output stage, so the tests can study it after
 * the run. Where exact nodes matter, a scripted triangulator takes the place of the real one and
 * inserts them at chosen calls and edge fractions. Hooks and scripts must be installed before the
 * run.
 */
#include "surftriFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace {

using W = Csurftri::worker;

// What a converged pass looked like when it reached its output stage.
struct Converged {
    // Stays 0 when a pass fails before the output stage, so it also tells whether that stage was
    // reached.
    int calls = 0;
    int numPoints = 0;
    int numEdges = 0;
    bool sharedEdgesAgree = true; // both polygons of every shared edge use the same points
    std::vector<double> points;
};

// Copies values out instead of keeping pointers into the worker, and returns 0 so that the pass
// can still succeed.
int inspect(W& w, void* context) {
    auto* c = static_cast<Converged*>(context);
    ++c->calls;
    c->numPoints = w.numPoints_;
    c->numEdges = w.numGlobalEdges_;
    // Back in input space (no scale pair takes part in these tests).
    c->points.assign(w.points_.begin(), w.points_.begin() + 3 * w.numPoints_);
    // Coordinates are stored x, y, z in turn, so i % 3 picks the axis: entry 7 is the y of point 2
    // and gets shift_[1].
    for (std::size_t i = 0; i < c->points.size(); ++i) c->points[i] += w.shift_[i % 3];
    for (int e = 0; e < w.numGlobalEdges_; ++e) {
        const auto& ge = w.edges_[e];
        for (int k = 0; k < 2; ++k) {
            const W::polyRef* r = ge.ref(k);
            // An edge bordering a single polygon leaves a slot null, as the outer edges of the two
            // quads do.
            if (r == nullptr) continue;
            // The polygon's copy must name this global edge and run the same way, from vertexA to
            // vertexB, even if its loop passes the edge backwards.
            if (r->edge->edge != e || r->edge->first->point != ge.vertexA || r->edge->second->point != ge.vertexB) {
                c->sharedEdgesAgree = false;
            }
        }
    }
    return 0;
}

// A triangulator that inserts, on its n-th call, nodes at given fractions of given segments and
// otherwise returns its input points unchanged (no boundary node: converged).
struct Insertion {
    // Counted from 0 over the whole run, not per sweep: with two polygons, calls 0 and 1 form the
    // first sweep and calls 2 and 3 the second.
    int call;
    int edge; // global edge index
    double t; // fraction along the segment from its first end
};
struct Script {
    std::vector<Insertion> insertions;
    bool always = false; // insert in the middle of the first segment on every call
    int calls = 0;
};

// Input points keep their places at the front of the output and new nodes are appended after them.
// An insertion whose edge is not among this polygon's segments adds nothing.
int scripted(void* context, const char*, const TriangleInput& in, TriangleOutput& out) {
    auto* s = static_cast<Script*>(context);
    const int call = s->calls++;
    out.points.assign(in.points, in.points + 2 * in.numPoints);
    out.pointMarkers.assign(in.pointMarkers, in.pointMarkers + in.numPoints);
    auto insert = [&](int seg, double t) {
        // Segment ends are numbered from 1 and points take two doubles each, so end 4 starts at
        // offset 6.
        const double* a = &in.points[2 * (in.segments[2 * seg] - 1)];
        const double* b = &in.points[2 * (in.segments[2 * seg + 1] - 1)];
        out.points.push_back(a[0] + t * (b[0] - a[0]));
        out.points.push_back(a[1] + t * (b[1] - a[1]));
        // The node inherits its segment's marker, which is how the pass learns which global edge
        // it lies on.
        out.pointMarkers.push_back(in.segmentMarkers[seg]);
    };
    for (const auto& ins : s->insertions) {
        if (ins.call != call) continue;
        for (int seg = 0; seg < in.numSegments; ++seg) {
            // Markers are the global edge index plus 1000001, so edge 3 is looked up as 1000004.
            if (in.segmentMarkers[seg] == ins.edge + 1000001) insert(seg, ins.t);
        }
    }
    if (s->always) insert(0, 0.5);
    return 0;
}

TEST(SurftriPass, SharedEdgeNodesReachBothPolygons) {
    LoopMesh m = twoQuads();
    Csurftri owner;
    W w(&owner);
    Converged c;
    w.setOutputStageForTests(inspect, &c);
    ASSERT_EQ(m.run(w, "-a0.01 -p -q20 -Q"), 0) << w.message();
    ASSERT_EQ(c.calls, 1);
    // A quad of area 1 under a limit of 0.01 needs at least 100 triangles, so new points are
    // certain.
    EXPECT_GT(c.numPoints, m.nverts());
    EXPECT_TRUE(c.sharedEdgesAgree);
    // Every point created on the shared edge x = 1 lies on it.
    int onShared = 0;
    for (int i = m.nverts(); i < c.numPoints; ++i) {
        if (c.points[3 * i] == 1.0) ++onShared;
        EXPECT_EQ(c.points[3 * i + 2], 0.0);
    }
    EXPECT_GT(onShared, 0);
}

TEST(SurftriPass, NewPointsAreNumberedByEdgeThenPosition) {
    LoopMesh m = twoQuads(); // edges: 0 (0,1) 1 (1,4) 2 (4,3) 3 (3,0) 4 (1,2) 5 (2,5) 6 (5,4)
    Script script;
    // Inserted out of order: edge 3 comes before edge 1, and 0.7 before 0.2. After numbering,
    // point 6 must lie on edge 1, points 7 and 8 on edge 3 and point 9 on edge 5.
    script.insertions = {{0, 3, 0.7}, {0, 3, 0.2}, {0, 1, 0.5}, {1, 5, 0.25}};
    ScopedTriangulator fake(scripted, &script);
    Csurftri owner;
    W w(&owner);
    Converged c;
    w.setOutputStageForTests(inspect, &c);
    ASSERT_EQ(m.run(w, "-p -Q"), 0) << w.message();
    ASSERT_EQ(c.numPoints, 6 + 4);
    // Edge 1 runs from point 1 (1,0) to 4 (1,1); edge 3 from 0 (0,0) to 3 (0,1); edge 5 from 2 to 5.
    // Segments always run from the edge's first vertex, so t counts from it.
    const double expected[4][2] = {{1, 0.5}, {0, 0.0}, {0, 0.0}, {2, 0.25}};
    EXPECT_EQ(c.points[3 * 6], expected[0][0]);
    EXPECT_DOUBLE_EQ(c.points[3 * 6 + 1], expected[0][1]);
    EXPECT_EQ(c.points[3 * 7], 0.0);
    EXPECT_EQ(c.points[3 * 8], 0.0);
    EXPECT_LT(c.points[3 * 7 + 1], c.points[3 * 8 + 1]); // position order along edge 3
    EXPECT_EQ(c.points[3 * 9], 2.0);
    EXPECT_DOUBLE_EQ(c.points[3 * 9 + 1], 0.25);
    EXPECT_TRUE(c.sharedEdgesAgree);
    // The first sweep inserts the nodes; the second finds nothing to add and ends the iteration.
    EXPECT_EQ(script.calls, 4); // two sweeps of two polygons
}

TEST(SurftriPass, CloseNodesOfBothSidesFuseAtTheToleranceWeightedPosition) {
    LoopMesh m = twoQuads();
    // Shared edge 1 runs from (1,0) to (1,1); both polygons get it as a segment from its first
    // vertex, whichever way their loops run.
    Script script;
    // Each tolerance below equals half the distance to the nearest node or edge end on the same
    // side: 0.52 lies 0.28 from 0.8, giving 0.14, while 0.5 lies 0.2 from 0.3, giving 0.1.
    script.insertions = {{0, 1, 0.3}, {0, 1, 0.5}, {1, 1, 0.52}, {1, 1, 0.8}};
    ScopedTriangulator fake(scripted, &script);
    Csurftri owner;
    W w(&owner);
    Converged c;
    w.setOutputStageForTests(inspect, &c);
    ASSERT_EQ(m.run(w, "-p -Q"), 0) << w.message();
    ASSERT_EQ(c.numPoints, 6 + 3);
    // Tolerances: A 0.3 -> 0.1, 0.5 -> 0.1; B 0.52 -> 0.14, 0.8 -> 0.1: 0.5 and 0.52 fuse.
    const double fused = (0.5 * 0.14 + 0.52 * 0.1) / (0.1 + 0.14);
    EXPECT_NEAR(c.points[3 * 6 + 1], 0.3, 1e-12);
    // Each position is weighted by the other node's tolerance, so the result, 0.122 / 0.24 or
    // about 0.5083, lies nearer to 0.5, the node with the smaller tolerance.
    EXPECT_NEAR(c.points[3 * 7 + 1], fused, 1e-12);
    EXPECT_NEAR(c.points[3 * 8 + 1], 0.8, 1e-12);
    EXPECT_TRUE(c.sharedEdgesAgree);
}

TEST(SurftriPass, ClosedCubeConvergesInTheFirstSweepWithItsCorners) {
    struct Counter {
        int calls = 0;
        static int count(void* ctx, const char* sw, const TriangleInput& in, TriangleOutput& out) {
            ++static_cast<Counter*>(ctx)->calls;
            // Forwards to the real triangulator, so counting does not alter the result.
            return triangulateWithTriangle(sw, in, out);
        }
    } counter;
    ScopedTriangulator fake(Counter::count, &counter);
    LoopMesh m = unitCube();
    Csurftri owner;
    W w(&owner);
    Converged c;
    w.setOutputStageForTests(inspect, &c);
    ASSERT_EQ(m.run(w, "-p -q20 -Q", 1), 0) << w.message();
    // One call per face: a second sweep would have raised this to 12.
    EXPECT_EQ(counter.calls, 6);
    EXPECT_EQ(c.numPoints, 8);
    EXPECT_EQ(c.numEdges, 12);
}

struct EdgeCheckCase {
    const char* name;
    int watertight;
    bool extraEdge;
    int result;
    const char* message;
};

// Messages count edges from 0 and polygons from 1. Several edges of the two quads are open, but
// the one reported is edge 6, the last.
TEST(SurftriPass, GlobalEdgeCheck) {
    const EdgeCheckCase cases[] = {
        {"open edge accepted", 0, false, 0, ""},
        {"open edge refused when watertight", 1, false, -1, "MESH ERROR: global edge 6 borders only one polygon (2)"},
        {"unused edge", 0, true, -1, "MESH ERROR: global edge 7 borders no polygons"},
    };
    for (const auto& c : cases) {
        LoopMesh m = twoQuads();
        // Becomes edge 7, which no loop uses; it is refused even when open edges are allowed.
        if (c.extraEdge) m.edges.insert(m.edges.end(), {0, 5});
        Csurftri owner;
        W w(&owner);
        Converged conv;
        w.setOutputStageForTests(inspect, &conv);
        EXPECT_EQ(m.run(w, "-p -q20 -Q", c.watertight), c.result) << c.name;
        EXPECT_STREQ(w.message(), c.message) << c.name;
    }
}

TEST(SurftriPass, NodeOnAnEdgeOfThreePolygonsFromTheThirdIsRefused) {
    // Three triangles fanned around the edge (0, 1).
    LoopMesh m;
    m.addPoint(0, 0, 0);
    m.addPoint(1, 0, 0);
    m.addPoint(0.5, 1, 0);
    m.addPoint(0.5, -1, 0);
    m.addPoint(0.5, 0, 1);
    m.addPoly({{0, 1, 2}}, 0, 0, 1);
    m.addPoly({{1, 0, 3}}, 0, 0, 1);
    m.addPoly({{0, 1, 4}}, 0, -1, 0);
    Script script;
    // Call 2 is the third triangle. A global edge has only two polygon slots, so a node it puts on
    // edge 0 has no slot to belong to.
    script.insertions = {{2, 0, 0.5}};
    ScopedTriangulator fake(scripted, &script);
    Csurftri owner;
    W w(&owner);
    EXPECT_EQ(m.run(w, "-p -Q"), -1);
    EXPECT_STREQ(w.message(), "ERROR: created node's tag (1000001) refers to foreign edge");
}

// Global because the progress callback receives no context pointer; clear it before each run.
std::vector<int> gReported;
int record(int value, int) {
    gReported.push_back(value);
    return 0;
}
int cancelAtTen(int value, int) {
    gReported.push_back(value);
    return value >= 10 ? 1 : 0;
}

TEST(SurftriPass, NeverConvergingReturnsMinusTwoAfterTenSweeps) {
    Script script;
    script.always = true;
    ScopedTriangulator fake(scripted, &script);
    LoopMesh m = twoQuads();
    Csurftri s;
    gReported.clear();
    s.setProgress(record, 0, 100);
    EXPECT_EQ(m.run(s, "-p -Q"), -2);
    EXPECT_EQ(script.calls, 20);
    // After 2, each value halves the distance to 18 with the fraction dropped: 10, 14, 16, 17,
    // then 17 for good, so progress never goes backwards.
    EXPECT_EQ(gReported, (std::vector<int>{1, 2, 10, 14, 16, 17, 17, 17, 17, 17, 17}));

    gReported.clear();
    s.setProgress(cancelAtTen, 0, 100);
    // A nonzero return from the callback stops the pass with -1, distinct from the -2 for running
    // out of sweeps.
    EXPECT_EQ(m.run(s, "-p -Q"), -1);
    EXPECT_STREQ(s.message(), "*** user interrupt");
    EXPECT_EQ(gReported, (std::vector<int>{1, 2, 10}));
}

TEST(SurftriPass, TriangleFailuresFailThePassAndTheNextPassWorks) {
    LoopMesh m = twoQuads();
    Csurftri owner;
    W w(&owner);
    Converged c;
    w.setOutputStageForTests(inspect, &c);
    EXPECT_EQ(m.run(w, "-a0.000000 -p -Q"), -1);
    EXPECT_STREQ(w.message(), "ERROR: triangulation failed");
    failTriangleAllocationAfter(2);
    EXPECT_EQ(m.run(w, "-a0.01 -p -q20 -Q"), -1);
    // Switched off before the last run, which would otherwise meet the forced failure too.
    failTriangleAllocationAfter(-1);
    EXPECT_STREQ(w.message(), "ERROR: triangulation failed");
    EXPECT_EQ(blocksHeldByTriangle(), 0u);
    EXPECT_EQ(m.run(w, "-a0.01 -p -q20 -Q"), 0) << w.message();
    // Only the third run got as far as the output stage.
    EXPECT_EQ(c.calls, 1);
}

TEST(SurftriPass, BadInputArraysAreRefusedWithTheirPlace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        void (*spoil)(LoopMesh&);
        const char* message;
    };
    // Lambdas without captures convert to the plain function pointer in Case, but they cannot read
    // the local nan; a static needs no capture.
    static double sNan;
    sNan = nan;
    // Loop edges are stored end to end, so entry 5 is loop edge 1 of the second quad, after the
    // four of the first.
    const Case cases[] = {
        {"NaN coordinate", [](LoopMesh& m) { m.points[4] = sNan; }, "ERROR: point 1 is not finite"},
        {"infinite coordinate", [](LoopMesh& m) { m.points[15] = INFINITY; }, "ERROR: point 5 is not finite"},
        {"edge vertex out of range", [](LoopMesh& m) { m.edges[3] = 6; },
         "ERROR: edge 1 has vertex index 6 out of range"},
        {"negative edge vertex", [](LoopMesh& m) { m.edges[0] = -1; },
         "ERROR: edge 0 has vertex index -1 out of range"},
        {"edge to itself", [](LoopMesh& m) { m.edges[1] = 0; }, "ERROR: edge 0 joins vertex 0 to itself"},
        {"loop edge out of range", [](LoopMesh& m) { m.loopEdges[5] = 7; },
         "ERROR: poly 2 loop edge 1 is out of range (7)"},
        {"negative loop count", [](LoopMesh& m) { m.counts[1] = -4; },
         "ERROR: poly 2 has a negative loop edge count (-4)"},
        {"edge used twice", [](LoopMesh& m) { m.loopEdges[3] = 0; }, "ERROR: poly 1 uses edge 0 twice"},
        {"collinear polygon with many edges",
         [](LoopMesh& m) {
             // Replaces the whole mesh: five points on one line span no area, so no plane can be
             // derived from them.
             m = LoopMesh{};
             for (int i = 0; i < 5; ++i) m.addPoint(i, 0, 0);
             m.addPoly({{0, 1, 2, 3, 4}}, 0, 0, 1);
         },
         "ERROR: poly 1 has no plane"},
    };
    for (const auto& c : cases) {
        LoopMesh m = twoQuads();
        c.spoil(m);
        Csurftri owner;
        W w(&owner);
        EXPECT_EQ(m.run(w, "-p -Q"), -1) << c.name;
        EXPECT_STREQ(w.message(), c.message) << c.name;
    }
}

} // namespace
