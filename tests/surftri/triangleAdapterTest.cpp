/*
 * Drives the Triangle adapter through its copying call and its lending call, with a 4 by 4 square
 * ring as the usual input. Each test builds a fresh SquareRing, passes Triangle's switch text
 * along with it and then checks both the mesh and blocksHeldByTriangle, which has to be back at 0
 * after success, failure and a throwing consumer alike. The allocation limit and the triangulator
 * override are state that outlives a call, so a test that sets one has to put it back before it
 * ends. The scripted function stands in for the library, and remember copies what a consumer is
 * lent so that it can be compared later.
 */
#include "triangleAdapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace {

// A unit square with a square hole in its middle: 8 points, 8 segments, one hole.
struct SquareRing {
    // x, y pairs: the outer corners first, then the corners of the hole, both counterclockwise.
    double points[16] = {0, 0, 4, 0, 4, 4, 0, 4, 1, 1, 3, 1, 3, 3, 1, 3};
    int markers[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Pairs of point numbers counted from 1; 4, 1 closes the outer loop and 8, 5 the inner one.
    int segments[16] = {1, 2, 2, 3, 3, 4, 4, 1, 5, 6, 6, 7, 7, 8, 8, 5};
    // Kept apart from the point markers 1 to 8, so the value alone tells whether a node took its
    // marker from a segment.
    int segmentMarkers[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    // A point inside the inner square; Triangle removes the triangles around it up to the
    // enclosing segments.
    double hole[2] = {2, 2};
    // The returned struct points into this object's arrays, so the ring has to outlive the call it
    // is used for.
    TriangleInput input() const {
        TriangleInput in;
        in.numPoints = 8;
        in.points = points;
        in.pointMarkers = markers;
        in.numSegments = 8;
        in.segments = segments;
        in.segmentMarkers = segmentMarkers;
        in.numHoles = 1;
        in.holes = hole;
        return in;
    }
};

// Signed area of triangle t, positive when its corners run counterclockwise. It takes corner
// numbers from 1 and three corners per triangle, so it does not fit output made with -z or -o2.
double triangleArea(const TriangleOutput& out, int t) {
    auto p = [&](int k) { return &out.points[2 * (out.triangles[3 * t + k] - 1)]; };
    const double* a = p(0);
    const double* b = p(1);
    const double* c = p(2);
    return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
}

TEST(TriangleAdapter, TriangulatesARingAndKeepsMarkers) {
    SquareRing ring;
    TriangleOutput out;
    ASSERT_EQ(triangulatePlanar("-p -q20 -a0.5 -Q", ring.input(), out), 0);
    ASSERT_GE(out.numPoints(), 8);
    ASSERT_EQ(out.pointMarkers.size(), static_cast<size_t>(out.numPoints()));
    for (int i = 0; i < 8; ++i) {
        // The input points come first in the output and in their order, so index i means the same
        // point on both sides.
        EXPECT_EQ(out.points[2 * i], ring.points[2 * i]);
        EXPECT_EQ(out.pointMarkers[i], i + 1);
    }
    double area = 0;
    for (int t = 0; t < out.numTriangles(); ++t) {
        const double a = triangleArea(out, t);
        EXPECT_GT(a, 0.0);
        // The slack of 1e-12 covers rounding in the area formula.
        EXPECT_LE(a, 0.5 + 1e-12);
        area += a;
    }
    // Outer square less hole: a hole that was filled in would give 16 instead of 12.
    EXPECT_NEAR(area, 16.0 - 4.0, 1e-9);
    // Nodes inserted on a segment carry its marker, others 0.
    for (int i = 8; i < out.numPoints(); ++i) {
        const int m = out.pointMarkers[i];
        EXPECT_TRUE(m == 0 || (m >= 11 && m <= 18)) << m;
    }
    // Checked while out still holds its arrays: the results are copies and not blocks of the
    // library.
    EXPECT_EQ(blocksHeldByTriangle(), 0u);
}

TEST(TriangleAdapter, ZeroBasedNumberingWithZSwitch) {
    SquareRing ring;
    int zeroBased[16];
    // The -z switch applies to the numbers in the input as well, so 1..8 becomes 0..7.
    for (int i = 0; i < 16; ++i) zeroBased[i] = ring.segments[i] - 1;
    TriangleInput in = ring.input();
    in.segments = zeroBased;
    TriangleOutput out;
    // With -Y and -S 0 no point may be added, which makes the counts below exact.
    ASSERT_EQ(triangulatePlanar("-p -z -Y -S 0 -Q", in, out), 0);
    EXPECT_EQ(out.numPoints(), 8);
    // A polygon with n corners and h holes splits into n + 2h - 2 triangles: 8 + 2 - 2 = 8.
    EXPECT_EQ(out.numTriangles(), 8);
    // Numbering from 1 would use the number 8 somewhere, so this fails if -z is lost on the way.
    for (int v : out.triangles) EXPECT_LT(v, 8);
}

struct FailingCase {
    const char* switches;
    int numPoints;
};
constexpr FailingCase kFailing[] = {
    {"-a0.000000 -p -Q", 8}, // Triangle refuses a zero maximum area through its exit
    {"-p -Q", 2},            // fewer than three points
};

TEST(TriangleAdapter, InternalErrorsFailTheCallAndTheProcessLives) {
    SquareRing ring;
    for (const auto& c : kFailing) {
        TriangleInput in = ring.input();
        in.numPoints = c.numPoints;
        // The segments name points up to 8, so they have to go when two points are left.
        if (c.numPoints < 8) in.numSegments = 0, in.numHoles = 0;
        TriangleOutput out;
        // Stale content, to show that a failed call empties the output and does not leave old
        // points behind.
        out.points.assign(4, 1.0);
        EXPECT_EQ(triangulatePlanar(c.switches, in, out), -1) << c.switches;
        EXPECT_TRUE(out.points.empty());
        EXPECT_EQ(blocksHeldByTriangle(), 0u);
    }
    TriangleOutput out;
    // The same process triangulates normally after both failures.
    EXPECT_EQ(triangulatePlanar("-p -q20 -Q", ring.input(), out), 0);
}

TEST(TriangleAdapter, ExhaustedMemoryFreesEveryBlockAndTheNextCallWorks) {
    SquareRing ring;
    // Different limits stop the run at different depths, so the cleanup is tried with differing
    // amounts of work already done.
    for (int after : {0, 1, 3, 6}) {
        failTriangleAllocationAfter(after);
        TriangleOutput out;
        EXPECT_EQ(triangulatePlanar("-p -q20 -a0.05 -Q", ring.input(), out), -1) << after;
        EXPECT_EQ(blocksHeldByTriangle(), 0u);
    }
    // -1 turns the limit off again; without it the call below and later tests would fail too.
    failTriangleAllocationAfter(-1);
    TriangleOutput out;
    EXPECT_EQ(triangulatePlanar("-p -q20 -a0.05 -Q", ring.input(), out), 0);
    // An area of 12 in pieces of at most 0.05 needs at least 240 triangles, so 100 is a loose
    // bound.
    EXPECT_GT(out.numTriangles(), 100);
}

TEST(TriangleAdapter, SameInputGivesSameOutputWhateverCameBefore) {
    SquareRing ring;
    TriangleOutput first;
    TriangleOutput second;
    ASSERT_EQ(triangulatePlanar("-p -q30 -a0.01 -Q", ring.input(), first), 0);
    TriangleOutput other;
    // A run with other limits in between, so any state it left in the library would show up in the
    // third run.
    ASSERT_EQ(triangulatePlanar("-p -q25 -a0.003 -Q", ring.input(), other), 0);
    ASSERT_EQ(triangulatePlanar("-p -q30 -a0.01 -Q", ring.input(), second), 0);
    // Compared exactly, without a tolerance: the same input has to give the same bits.
    EXPECT_EQ(first.points, second.points);
    EXPECT_EQ(first.triangles, second.triangles);
}

// Stands in for the library: counts its calls through context and hands the input points back. It
// leaves the triangles alone, so the result has none.
int scripted(void* context, const char*, const TriangleInput& in, TriangleOutput& out) {
    ++*static_cast<int*>(context);
    out.points.assign(in.points, in.points + 2 * in.numPoints);
    return 0;
}

TEST(TriangleAdapter, TestTriangulatorTakesThePlaceOfTheLibrary) {
    SquareRing ring;
    int calls = 0;
    // The override stays set after this test unless the previous one is put back, as is done
    // below.
    TriangulatorOverride previous = setTriangulatorForTests({scripted, &calls});
    TriangleOutput out;
    EXPECT_EQ(triangulatePlanar("-p -Q", ring.input(), out), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.numTriangles(), 0);
    setTriangulatorForTests(previous);
    EXPECT_EQ(triangulatePlanar("-p -Q", ring.input(), out), 0);
    // Still 1: the second call went to the library, whose 8 triangles replace the scripted result
    // in the same out.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.numTriangles(), 8);
}

// What a consumer saw, copied while the arrays were lent.
struct SeenOutput {
    int calls = 0;
    std::vector<double> points;
    std::vector<int> markers;
    std::vector<int> triangles;
    int corners = 0;
};

// The view's arrays are lent for the duration of the call only, so everything compared later is
// copied here.
void remember(void* context, const TriangleOutputView& view) {
    SeenOutput& seen = *static_cast<SeenOutput*>(context);
    ++seen.calls;
    seen.points.assign(view.points, view.points + 2 * view.numPoints);
    // Markers can be absent, as with -B; seen.markers then stays empty.
    if (view.pointMarkers != nullptr) seen.markers.assign(view.pointMarkers, view.pointMarkers + view.numPoints);
    seen.triangles.assign(view.triangles, view.triangles + view.numTriangles * view.cornersPerTriangle);
    seen.corners = view.cornersPerTriangle;
}

TEST(TriangleAdapter, ConsumerSeesWhatTheCopyingCallReturns) {
    SquareRing ring;
    // -o2 gives six nodes per triangle instead of three, and -B leaves out the markers, so both
    // the stride and the missing array are covered.
    for (const char* switches : {"-p -q20 -a0.5 -Q", "-p -q20 -a0.5 -o2 -Q", "-p -B -Q"}) {
        TriangleOutput copied;
        ASSERT_EQ(triangulatePlanar(switches, ring.input(), copied), 0) << switches;
        SeenOutput seen;
        ASSERT_EQ(triangulatePlanarInto(switches, ring.input(), remember, &seen), 0) << switches;
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.points, copied.points) << switches;
        EXPECT_EQ(seen.markers, copied.pointMarkers) << switches;
        EXPECT_EQ(seen.triangles, copied.triangles) << switches;
        EXPECT_EQ(seen.corners, copied.cornersPerTriangle) << switches;
        EXPECT_EQ(blocksHeldByTriangle(), 0u);
    }
    // A failed call does not call the consumer.
    SeenOutput failed;
    // Two ways to fail, an input without points and a first allocation that is refused; both share
    // one counter, which has to stay 0.
    EXPECT_EQ(triangulatePlanarInto("-p -q20 -Q", TriangleInput{}, remember, &failed), -1);
    failTriangleAllocationAfter(0);
    EXPECT_EQ(triangulatePlanarInto("-p -q20 -Q", ring.input(), remember, &failed), -1);
    failTriangleAllocationAfter(-1);
    EXPECT_EQ(failed.calls, 0);
    EXPECT_EQ(blocksHeldByTriangle(), 0u);
}

TEST(TriangleAdapter, ConsumerThatThrowsLeavesNothingHeld) {
    SquareRing ring;
    // Throws while the library's arrays are still lent, the moment at which blocks could be left
    // behind.
    auto refuse = [](void*, const TriangleOutputView&) { throw std::bad_alloc(); };
    EXPECT_THROW(triangulatePlanarInto("-p -q20 -a0.5 -Q", ring.input(), refuse, nullptr), std::bad_alloc);
    EXPECT_EQ(blocksHeldByTriangle(), 0u);
    SeenOutput seen;
    EXPECT_EQ(triangulatePlanarInto("-p -q20 -a0.5 -Q", ring.input(), remember, &seen), 0);
    EXPECT_GT(seen.triangles.size(), 8u);
}

TEST(TriangleAdapter, ConsumerSeesTheTestTriangulatorsOutput) {
    SquareRing ring;
    int calls = 0;
    TriangulatorOverride previous = setTriangulatorForTests({scripted, &calls});
    SeenOutput seen;
    EXPECT_EQ(triangulatePlanarInto("-p -Q", ring.input(), remember, &seen), 0);
    // Put back before the checks, so that a failing one does not leave the script in place.
    setTriangulatorForTests(previous);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.points, std::vector<double>(ring.points, ring.points + 16));
    EXPECT_TRUE(seen.markers.empty());
    EXPECT_TRUE(seen.triangles.empty());
}

} // namespace
