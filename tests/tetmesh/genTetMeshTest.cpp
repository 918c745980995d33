#include "TetMeshGen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TetMeshRun.h"
#include "densityRegions.h"
#include "meshChecks.h"
#include "meshFixtures.h"

namespace {

using fixtures::Surface;
using namespace meshchecks;

struct Axes {
    double scale1 = 1, a1x = 0, a1y = 0, a1z = 0, scale2 = 1, a2x = 0, a2y = 0, a2z = 0;
};

int run(TetMeshGen& gen, const Surface& s, double maxh, Axes a = {}, double fineness = 0.5) {
    return genTetMesh(&gen, s.numPoints(), s.points.data(), s.numTriangles(), s.triangles.data(), maxh, fineness, 0,
                      a.scale1, a.a1x, a.a1y, a.a1z, a.scale2, a.a2x, a.a2y, a.a2z);
}

struct SurfaceCase {
    const char* name;
    Surface surface;
    double maxh;
};

TEST(GenTetMesh, FillsClosedSurfacesWithAConformingMeshOfTheEnclosedVolume) {
    const SurfaceCase cases[] = {
        {"cube", fixtures::unitCube(), 0.5},
        {"icosphere162", fixtures::icosphere(2), 0.3},
        {"gridded box", fixtures::box(2, 1, 1, 4, 2, 2), 0.5},
    };
    TetMeshGen gen; // one context, several runs: each replaces the outputs
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(gen, c.surface, c.maxh), 0) << gen.message.text();
        expectValidMesh(gen, fixtures::enclosedVolume(c.surface));
        expectInputSurfaceKept(gen, c.surface);
    }
}

TEST(GenTetMesh, BadScalesFailBeforeNetgen) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double s1, s2;
        const char* text;
    } cases[] = {{0, 1, "ERROR: genTetMesh(): bad scales: 0 1"},
                 {1, std::nan(""), "ERROR: genTetMesh(): bad scales: 1 nan"},
                 {inf, 1, "ERROR: genTetMesh(): bad scales: inf 1"},
                 {1, -inf, "ERROR: genTetMesh(): bad scales: 1 -inf"}};
    static int calls;
    TetMeshGen gen;
    gen.setProgress([](int, int) { return ++calls, 0; }, 0, 1000000);
    const Surface cube = fixtures::unitCube();
    for (const auto& c : cases) {
        calls = 0;
        Axes a;
        a.scale1 = c.s1;
        a.a1x = 1;
        a.scale2 = c.s2;
        a.a2y = 1;
        EXPECT_EQ(run(gen, cube, 0.5, a), -1);
        EXPECT_STREQ(gen.message.text(), c.text);
        EXPECT_EQ(calls, 0); // stopped before the first progress report, ahead of any netgen call
        EXPECT_EQ(gen.numOutTets, 0);
    }
}

// Negative scales mirror the meshing space; the output keeps the system's orientation whether
// the map mirrors (one negative scale) or not (two).
TEST(GenTetMesh, NegativeScaleMirrorsAndStillMeshes) {
    struct MirrorCase {
        const char* name;
        Surface surface;
        double maxh, volume;
        Axes axes;
    };
    Axes one, two;
    one.scale1 = -2;
    one.a1z = 1;
    two = one;
    two.scale2 = -0.5;
    two.a2x = 1;
    const MirrorCase cases[] = {
        {"cube, one negative scale", fixtures::unitCube(), 0.5, 1.0, one},
        {"cube, two negative scales", fixtures::unitCube(), 0.5, 1.0, two},
        {"icosphere, one negative scale", fixtures::icosphere(2), 0.3, fixtures::enclosedVolume(fixtures::icosphere(2)),
         one},
    };
    TetMeshGen gen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(gen, c.surface, c.maxh, c.axes), 0) << gen.message.text();
        expectValidMesh(gen, c.volume);
    }
}

TEST(GenTetMesh, ZeroAxisMeansScaleOneAndAxesAreNormalised) {
    const Surface s = fixtures::icosphere(2);
    TetMeshGen gen;
    ASSERT_EQ(run(gen, s, 0.3), 0);
    const Outputs plain = outputsOf(gen);
    Axes zero;
    zero.scale1 = 3; // axis (0, 0, 0)
    zero.scale2 = 5;
    ASSERT_EQ(run(gen, s, 0.3, zero), 0);
    EXPECT_TRUE(outputsOf(gen) == plain);

    Axes unit, longAxis;
    unit.scale1 = longAxis.scale1 = 3;
    unit.a1z = 1;
    longAxis.a1z = 5;
    ASSERT_EQ(run(gen, s, 0.3, unit), 0);
    const Outputs stretched = outputsOf(gen);
    ASSERT_EQ(run(gen, s, 0.3, longAxis), 0);
    EXPECT_TRUE(outputsOf(gen) == stretched);
    EXPECT_FALSE(stretched == plain);
}

TEST(GenTetMesh, ScaleAlongAnAxisStretchesTheElementsAlongIt) {
    // Surface cells three times longer in x than in y: isotropic once x is divided by 3.
    const Surface s = fixtures::box(6, 2, 2, 6, 6, 6);
    TetMeshGen gen;
    Axes a;
    a.scale1 = 3;
    a.a1x = 1;
    ASSERT_EQ(run(gen, s, 1.0 / 3.0, a), 0) << gen.message.text();
    expectValidMesh(gen, 24.0);
    double dx = 0, dy = 0;
    for (int32_t t = 0; t < gen.numOutTets; ++t)
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) {
                const double* p = gen.outPoints + 3 * gen.outTets[4 * t + i];
                const double* q = gen.outPoints + 3 * gen.outTets[4 * t + j];
                dx += std::fabs(p[0] - q[0]);
                dy += std::fabs(p[1] - q[1]);
            }
    EXPECT_GT(dx, 1.5 * dy);
}

// Progress values seen by the callback, with the thread that made each call.
struct ProgressLog {
    std::vector<int> values, fractions;
    std::vector<std::thread::id> threads;
    int cancelAt = -1; // answer 1 from this call on (index into values); -1 never
};
ProgressLog* progressLog;
int recordProgress(int value, int fraction) {
    progressLog->values.push_back(value);
    progressLog->fractions.push_back(fraction);
    progressLog->threads.push_back(std::this_thread::get_id());
    return progressLog->cancelAt >= 0 && int(progressLog->values.size()) > progressLog->cancelAt ? 1 : 0;
}

// Polls every 2 ms, and the first pass waits for `polls` polls before it starts, so the polls a
// test sees do not depend on how fast the machine meshes; for one test.
struct HeldFirstPass {
    explicit HeldFirstPass(int polls) {
        tetmesh::setFirstPassPollIntervalMs(2);
        tetmesh::setFirstPassPollsBeforeStart(polls);
    }
    ~HeldFirstPass() {
        tetmesh::setFirstPassPollIntervalMs(200);
        tetmesh::setFirstPassPollsBeforeStart(0);
    }
};

// The first pass reports one climb over the whole run: 1 %, then polls that never go back and
// stay below 99 % however long the pass takes, then 99 %.
TEST(GenTetMesh, ReportsOneClimbFromOnePerCentToNinetyNineThatNeverGoesBack) {
    const HeldFirstPass held(60); // polls enough to pass any wrap at 95 %
    ProgressLog log;
    progressLog = &log;
    TetMeshGen gen;
    gen.setProgress(recordProgress, 0, 1000000);
    const Surface s = fixtures::icosphere(3);
    ASSERT_EQ(run(gen, s, 0.3), 0) << gen.message.text();
    ASSERT_GE(log.values.size(), 62u) << "1 %, at least 60 polls, 99 %";
    EXPECT_EQ(log.values.front(), 10000);
    EXPECT_EQ(log.values.back(), 990000);
    for (size_t i = 1; i < log.values.size(); ++i) EXPECT_GE(log.values[i], log.values[i - 1]) << "poll " << i;
    EXPECT_LT(log.values[log.values.size() - 2], 990000);
    EXPECT_GT(log.values[60], log.values[1]);
    for (size_t i = 0; i < log.values.size(); ++i) {
        EXPECT_EQ(log.fractions[i], 0);
        EXPECT_EQ(log.threads[i], std::this_thread::get_id());
    }
    expectValidMesh(gen, fixtures::enclosedVolume(s));
}

TEST(GenTetMesh, CancelAtTheFirstPollEndsALongRunSoonAndTheNextRunWorks) {
    ProgressLog log;
    log.cancelAt = 1; // the 1 % report passes, the first poll answers 1
    progressLog = &log;
    TetMeshGen gen;
    gen.setProgress(recordProgress, 0, 1000000);
    gen.message.set("untouched");
    const Surface big = fixtures::icosphere(4); // several seconds when not cancelled
    {
        // The first poll comes before the pass, however fast the machine: the run must fail as
        // cancelled without reaching the 99 % report.
        const HeldFirstPass held(1);
        EXPECT_EQ(run(gen, big, 0.1), -1);
    }
    EXPECT_STREQ(gen.message.text(), "untouched");
    ASSERT_GE(log.values.size(), 2u);
    EXPECT_GT(log.values[1], 10000); // the first poll's climb
    EXPECT_LT(log.values[1], 990000);
    EXPECT_EQ(std::count(log.values.begin(), log.values.end(), 990000), 0);

    gen.setProgress(nullptr, 0, 0);
    const Surface cube = fixtures::unitCube();
    ASSERT_EQ(run(gen, cube, 0.5), 0) << gen.message.text();
    expectValidMesh(gen, 1.0);
}

TEST(GenTetMesh, CancelAtOnePerCentFailsBeforeThePass) {
    ProgressLog log;
    log.cancelAt = 0;
    progressLog = &log;
    TetMeshGen gen;
    gen.setProgress(recordProgress, 0, 1000000);
    gen.message.set("untouched");
    EXPECT_EQ(run(gen, fixtures::icosphere(4), 0.1), -1);
    EXPECT_EQ(log.values, std::vector<int>{10000});
    EXPECT_STREQ(gen.message.text(), "untouched");
}

TEST(GenTetMesh, InwardSurfaceNeverCrashesAndLeavesNetgenUsable) {
    TetMeshGen gen;
    const int result = run(gen, fixtures::reversed(fixtures::unitCube()), 0.5);
    EXPECT_TRUE(result == 0 || result == -1);
    if (result == 0) {
        for (int32_t i = 0; i < 4 * gen.numOutTets; ++i) EXPECT_LT(gen.outTets[i], gen.numOutPoints);
        for (int32_t i = 0; i < 3 * gen.numOutTriangles; ++i) EXPECT_LT(gen.outTriangles[i], gen.numOutPoints);
    }
    ASSERT_EQ(run(gen, fixtures::unitCube(), 0.5), 0);
    expectValidMesh(gen, 1.0);
}

TEST(GenTetMesh, EmptyResultLeavesNoArraysAndSucceeds) {
    // No surface: netgen makes nothing. Growing to 0 bytes must neither fail nor leave a freed
    // pointer behind (the context's release would free it again).
    TetMeshGen gen;
    ASSERT_EQ(run(gen, fixtures::unitCube(), 0.5), 0);
    ASSERT_NE(gen.outTets, nullptr);
    EXPECT_EQ(genTetMesh(&gen, 0, nullptr, 0, nullptr, 0.5, 0.5, 0, 1, 0, 0, 0, 1, 0, 0, 0), 0) << gen.message.text();
    EXPECT_EQ(gen.numOutPoints, 0);
    EXPECT_EQ(gen.numOutTets, 0);
    EXPECT_EQ(gen.numOutTriangles, 0);
    EXPECT_EQ(gen.outPoints, nullptr);
    EXPECT_EQ(gen.outTets, nullptr);
    EXPECT_EQ(gen.outTriangles, nullptr);
}

TEST(GenTetMesh, BadInputArraysFailWithAMessage) {
    TetMeshGen gen;
    const Surface cube = fixtures::unitCube();
    std::vector<int32_t> bad = cube.triangles;
    bad[7] = 8;
    EXPECT_EQ(genTetMesh(&gen, 8, cube.points.data(), 12, bad.data(), 0.5, 0.5, 0, 1, 0, 0, 0, 1, 0, 0, 0), -1);
    EXPECT_STREQ(gen.message.text(), "ERROR: genTetMesh(): triangle 2 refers to unknown point (8)");
    EXPECT_EQ(genTetMesh(&gen, -1, cube.points.data(), 12, cube.triangles.data(), 0.5, 0.5, 0, 1, 0, 0, 0, 1, 0, 0, 0),
              -1);
    EXPECT_STREQ(gen.message.text(), "ERROR: genTetMesh(): bad counts or arrays: -1 12");
}

// Neither the first pass nor the re-meshing of a density region writes to the standard output
// or error (netgen's reports go to the tool's log).
TEST(GenTetMesh, NothingReachesStandardOutput) {
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/tetmesh_stdout_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const int savedOut = dup(1), savedErr = dup(2);
    dup2(fd, 1);
    dup2(fd, 2);
    TetMeshGen gen;
    const int result = run(gen, fixtures::icosphere(2), 0.2);
    TetMeshGen dense;
    const auto region = fixtures::boxCorners(-0.4, -0.3, -0.2, 0.5, 0.6, 0.7);
    const int registered = registerConvexDensityRegion(&dense, 8.0, 8, region.data());
    const int denseResult = run(dense, fixtures::icosphere(2), 0.3);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    const off_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    unlink(path);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(denseResult, 0);
    EXPECT_EQ(size, 0);
}

} // namespace
