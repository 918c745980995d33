// Set-up, bookkeeping, acceptance tests and pivoting of the cage mesher on small hand-built cages.
#include "CageMesher.h"
#include "cageMesherFixtures.h"
#include "cagePredicates.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace autotet;
using namespace cagetest;

namespace {

constexpr double kArea = 0.05;

// A unit cube input and a mesher over it; `seed` places the first triangle by hand.
struct MesherFixture : ::testing::Test {
    Input in;
    CageMesher mesher;
    double gap = std::sqrt(kArea) / 10;

    void start(const double* seed = nullptr, double area = kArea) {
        makeCube(in, 1);
        in.buildGrid(area);
        mesher.init(&in.list, area, gap, &in.grid, seed);
    }
    CageVertex* vertex(int i) { return mesher.vertices.at<CageVertex>(i); }
    CageEdge* edge(int i) { return mesher.edges.at<CageEdge>(i); }
};

// A seed triangle far outside the cube (x = 5), normal +x.
constexpr double kFarSeed[9] = {5, 0, 0, 5, 0.2, 0, 5, 0, 0.2};

} // namespace

TEST_F(MesherFixture, SeedTriangleBesideTheLowestInputPoint) {
    start();
    const double h = mesher.stepLength;
    ASSERT_EQ(mesher.vertices.count, 3);
    ASSERT_EQ(mesher.triangles.count, 1);
    const CageTriangle* t = mesher.triangles.at<CageTriangle>(0);
    EXPECT_EQ(mesher.startTriangle, t);
    for (const CageVertex* v : t->vertices) EXPECT_DOUBLE_EQ(v->position[0], -1 - gap - mesher.eps);
    EXPECT_NEAR(t->normal[0], -1, 1e-12);
    EXPECT_NEAR(std::sqrt(t->r2), h / 1.5, 1e-3 * h); // 0.866 stands for sqrt(3) / 2
    EXPECT_DOUBLE_EQ(h, std::sqrt(kArea) / 0.759825);
    EXPECT_DOUBLE_EQ(mesher.eps, h / 1e6);
    EXPECT_DOUBLE_EQ(mesher.pushOut, (h + gap) / 1e4);
}

TEST_F(MesherFixture, SeedPointsTakenInOrderAndSecondInitChangesNothing) {
    start(kFarSeed);
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(vertex(i)->position[a], kFarSeed[3 * i + a]);
    const CageTriangle* t = mesher.triangles.at<CageTriangle>(0);
    EXPECT_EQ(t->vertices[0], vertex(0));
    EXPECT_EQ(t->vertices[2], vertex(2));
    EXPECT_NEAR(t->normal[0], 1, 1e-12);

    mesher.init(&in.list, 1.0, 0.5, &in.grid, nullptr);
    EXPECT_EQ(mesher.vertices.count, 3);
    EXPECT_EQ(mesher.area, kArea);
    EXPECT_EQ(vertex(0)->position[0], 5);
}

TEST_F(MesherFixture, NextFrontEdgeStopsAtAnEdgeTriedAtThisCount) {
    start(kFarSeed);
    // An edge already tried at the current triangle count hides an untried one further on.
    edge(0)->stamp = 1;
    EXPECT_EQ(mesher.nextFrontEdge(), nullptr);
    // Edges of another loop are passed over.
    edge(0)->loopId = 7;
    mesher.edgeCursor = 0;
    EXPECT_EQ(mesher.nextFrontEdge(), edge(1));
    EXPECT_EQ(edge(1)->stamp, 1);
    EXPECT_EQ(mesher.nextFrontEdge(), edge(2));
    EXPECT_EQ(mesher.nextFrontEdge(), nullptr); // wrapped round to edge 1, tried at this count
}

TEST_F(MesherFixture, DistanceToInputIsCappedAtTheStepAndCountsBlockedSpheres) {
    start(kFarSeed);
    const double far[3] = {9, 9, 9}, near[3] = {1.05, 0, 0};
    EXPECT_EQ(mesher.distanceToInput(far), mesher.stepLength);
    EXPECT_NEAR(mesher.distanceToInput(near), 0.05, 1e-12);
    BlockedSphere sphere{{9, 9, 9.1}, 0.04, nullptr};
    mesher.blockedSpheres = &sphere;
    EXPECT_NEAR(mesher.distanceToInput(far), 0.06, 1e-12);
    sphere.radius = 1;
    EXPECT_EQ(mesher.distanceToInput(far), 0);
    mesher.blockedSpheres = nullptr;
}

TEST_F(MesherFixture, DeletingAVertexKeepsIndicesEqualToPositions) {
    start(kFarSeed);
    const double p[3] = {6, 0, 0};
    CageVertex* extra[3];
    for (auto& v : extra) v = mesher.newVertex(p);
    mesher.deleteVertex(extra[0]);
    mesher.deleteVertex(extra[0]); // already removed: nothing
    ASSERT_EQ(mesher.vertices.count, 5);
    EXPECT_EQ(mesher.removedVertices.count, 1);
    for (int i = 0; i < mesher.vertices.count; ++i) EXPECT_EQ(vertex(i)->index, i);
}

TEST_F(MesherFixture, CageGridsAreCappedForTinyAreas) {
    start(nullptr, 1e-7);
    EXPECT_EQ(mesher.triangleGrid.cellsPerAxis(), 64);
    EXPECT_EQ(mesher.vertexGrid.cellsPerAxis(), 64);
}

struct ValidateCase {
    const char* what;
    double p[3];
    bool relaxed;
    bool accepted;
};
// Candidates on the seed edge 0 -> 1, (5, 0, 0) -> (5, 0.2, 0), on the side away from its triangle.
const ValidateCase kValidate[] = {
    {"small and clear", {5, 0.1, -0.15}, false, true},           {"larger than the step", {5, 0.1, -3}, false, false},
    {"larger than the step, relaxed", {5, 0.1, -3}, true, true}, {"degenerate", {5, 0.4, 0}, false, false},
    {"degenerate, relaxed", {5, 0.4, 0}, true, false},
};

TEST_F(MesherFixture, ValidateTriangleSizeLimitAndDegenerateCandidates) {
    start(kFarSeed);
    for (const auto& c : kValidate) {
        mesher.relaxed = c.relaxed;
        EXPECT_EQ(mesher.validateTriangle(vertex(0), vertex(1), c.p, false, nullptr), c.accepted) << c.what;
    }
}

TEST_F(MesherFixture, SharedVerticesAndEdgesAreNoIntersection) {
    start(kFarSeed);
    const double* a = vertex(0)->position;
    const double* b = vertex(1)->position;
    const double* c = vertex(2)->position;
    EXPECT_FALSE(mesher.intersectsCage(a, b, c)) << "its own triangle is never tested";
    const double hinge[3] = {5.1, 0.1, -0.1}, apart[3] = {5.2, 0.3, 0.1};
    EXPECT_FALSE(mesher.intersectsCage(b, a, hinge)) << "sharing an edge";
    EXPECT_FALSE(mesher.intersectsCage(a, apart, hinge)) << "sharing a vertex";
    const double p0[3] = {4.9, 0.05, 0.05}, p1[3] = {5.1, 0.05, 0.05}, p2[3] = {5.1, 0.06, 0.3};
    EXPECT_TRUE(mesher.intersectsCage(p0, p1, p2)) << "piercing";
}

TEST_F(MesherFixture, CircumsphereTestsIgnoreTrianglesFacingAway) {
    start(kFarSeed);
    const double inside[3] = {5, 0.05, 0.05};
    const double along[3] = {1, 0, 0}, against[3] = {-1, 0, 0};
    EXPECT_TRUE(mesher.insideCageCircumsphere(inside, along, false, nullptr));
    EXPECT_FALSE(mesher.insideCageCircumsphere(inside, against, false, nullptr));
    const double centre[3] = {5, 0.1, 0.1};
    CageVertex* none[3] = {nullptr, nullptr, nullptr};
    EXPECT_TRUE(mesher.vertexInCircumsphere(centre, 0.03, along, none, nullptr));
    EXPECT_FALSE(mesher.vertexInCircumsphere(centre, 0.03, against, none, nullptr));
}

TEST_F(MesherFixture, PrismModeIgnoresVerticesOutsideThePrism) {
    start(kFarSeed);
    // Candidate (vertex 1, vertex 0, p) whose circumsphere holds vertex 2, which lies beyond the
    // candidate's edge 0 -> 1, i.e. outside the prism over the candidate.
    const double p[3] = {5, 0.1, -0.15};
    double cc[3];
    circumcentre(cc, vertex(1)->position, vertex(0)->position, p);
    const double r2 = vecDistance2(vertex(0)->position, cc) * 9; // wide enough to hold vertex 2
    const CagePlane planes[3] = {triangleEdgePlane(vertex(0)->position, vertex(1)->position, p),
                                 triangleEdgePlane(p, vertex(0)->position, vertex(1)->position),
                                 triangleEdgePlane(vertex(1)->position, p, vertex(0)->position)};
    double n[3];
    triangleNormal(n, vertex(1)->position, vertex(0)->position, p);
    CageVertex* excluded[3] = {vertex(0), vertex(1), nullptr};
    const double up[3] = {1, 0, 0};
    ASSERT_TRUE(mesher.vertexInCircumsphere(cc, r2, up, excluded, nullptr));
    EXPECT_FALSE(mesher.vertexInCircumsphere(cc, r2, up, excluded, planes));
}

TEST_F(MesherFixture, BlockedSphereTouchesBelowGapPlusRadius) {
    start(kFarSeed);
    mesher.inputQuery.clear();
    const double* a = vertex(0)->position;
    const double* b = vertex(1)->position;
    const double* c = vertex(2)->position;
    BlockedSphere sphere{{5.3, 0.05, 0.05}, 0.0, nullptr};
    mesher.blockedSpheres = &sphere;
    sphere.radius = 0.3 - gap + 1e-9;
    EXPECT_TRUE(mesher.touchesInflatedInput(a, b, c));
    sphere.radius = 0.3 - gap - 1e-9;
    EXPECT_FALSE(mesher.touchesInflatedInput(a, b, c));
    mesher.blockedSpheres = nullptr;
}

TEST_F(MesherFixture, EdgeClearOfTheInputGivesNoPivotPointAndOnlyTheNeighbourFill) {
    start(kFarSeed);
    CageEdge* e = edge(0);
    double m[3], p[3];
    vecMidpoint(m, e->start->position, e->end->position);
    int moved = -1;
    EXPECT_FALSE(mesher.pivotPoint(e->start, e->end, e->triangles.at<CageTriangle>(0)->normal, m, true, p, &moved));
    EXPECT_EQ(moved, 0);
    // The neighbour fill cannot work on a lone triangle: nothing is added.
    EXPECT_EQ(mesher.step(), 0);
    EXPECT_EQ(mesher.triangles.count, 1);
}

TEST_F(MesherFixture, EdgeInsideTheGapFindsNoFreePosition) {
    // The seed lies on the cube's face: every swing of the new triangle touches the input.
    const double onFace[9] = {1, 0, 0, 1, 0.2, 0, 1, 0, 0.2};
    start(onFace);
    CageEdge* e = edge(0);
    double m[3], p[3];
    vecMidpoint(m, e->start->position, e->end->position);
    int moved = -1;
    EXPECT_FALSE(mesher.pivotPoint(e->start, e->end, e->triangles.at<CageTriangle>(0)->normal, m, false, p, &moved));
    EXPECT_EQ(moved, 0);
}

TEST_F(MesherFixture, PivotFromFreeStartReportsNoSweep) {
    start(kFarSeed);
    const double* s = vertex(0)->position;
    const double* e = vertex(1)->position;
    double q[3] = {5, 0.1, -0.15}, out[3], swept = -1;
    ASSERT_TRUE(mesher.pivot(s, e, q, true, 0, out, &swept, nullptr));
    EXPECT_EQ(swept, 0);
    // The result is pushed off along the normal of (e, s, result) by the push-out distance.
    EXPECT_NEAR(std::fabs(out[0] - 5), mesher.pushOut, 1e-12);
}

TEST_F(MesherFixture, NeighbourFillWithCollinearFarEndUsesTheOriginAsCentre) {
    const double seed[9] = {5, 5, 5, 6, 5, 5, 5.5, 6, 5}; // a, b, c with normal +z
    start(seed);
    CageVertex* a = vertex(0);
    CageVertex* b = vertex(1);
    CageVertex* c = vertex(2);
    const double dp[3] = {7, 5, 5}; // d continues a -> b: (b, a, d) is collinear
    CageVertex* d = mesher.newVertex(dp);
    CageEdge* bc = mesher.findEdge(b, c);
    CageEdge* bd = mesher.newEdge(b, d);
    CageEdge* dc = mesher.newEdge(d, c);
    mesher.newTriangle(bc, bd, dc); // (c, b, d), consistent with the seed across b-c
    ASSERT_EQ(bc->triangles.count, 2);
    const double zero[3] = {0, 0, 0};
    const int before = mesher.triangles.count;
    const bool filled = mesher.fillFromNeighbour(mesher.findEdge(a, b), a, b, zero);
    EXPECT_EQ(mesher.triangles.count, before + (filled ? 1 : 0));
    for (int i = 0; i < mesher.edges.count; ++i) EXPECT_LE(edge(i)->triangles.count, 2);
}
