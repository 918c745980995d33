#include "VertexWeldTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Two tetrahedra sharing the face of nodes 0, 1, 2; corners copied per tetrahedron the way the
// simulated state lays them out.
struct TwoTets {
    std::vector<double> corners;
    std::vector<int> nodes{0, 1, 2, 3, 0, 2, 1, 4};
    TwoTets() {
        const double p[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int node : nodes)
            for (int a = 0; a < 3; ++a) corners.push_back(p[node][a]);
    }
};

// Every corner's vertex holds exactly that corner's position.
void expectCornersMatchVertices(const VertexWeldTable& t, const std::vector<double>& corners) {
    for (int k = 0; k < 4 * t.tetCount(); ++k) {
        const int v = t.cornerVertices()[k];
        ASSERT_GE(v, 0);
        ASSERT_LT(v, t.vertexCount());
        for (int a = 0; a < 3; ++a) EXPECT_EQ(t.vertices()[3 * v + a], corners[3 * k + a]) << k;
    }
}

} // namespace

TEST(VertexWeldTable, StartsEmptyAndClearEmpties) {
    VertexWeldTable t;
    EXPECT_EQ(t.vertexCount(), 0);
    EXPECT_EQ(t.tetCount(), 0);
    TwoTets m;
    t.buildWelded(2, m.corners.data(), m.nodes.data());
    EXPECT_EQ(t.tetCount(), 2);
    t.clear();
    EXPECT_EQ(t.vertexCount(), 0);
    EXPECT_EQ(t.tetCount(), 0);
}

TEST(VertexWeldTable, SharedNodesAtOnePositionWeldAndAMovedCornerComesApart) {
    TwoTets m;
    VertexWeldTable t;
    t.buildWelded(2, m.corners.data(), m.nodes.data());
    EXPECT_EQ(t.vertexCount(), 5);
    expectCornersMatchVertices(t, m.corners);
    // Vertices are numbered in the order their first corner is met.
    const int expected[8] = {0, 1, 2, 3, 0, 2, 1, 4};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(t.cornerVertices()[k], expected[k]) << k;

    m.corners[3 * 5 + 0] += 1e-12; // tetrahedron 1, corner 1 (node 2) moves a little
    t.buildWelded(2, m.corners.data(), m.nodes.data());
    EXPECT_EQ(t.vertexCount(), 6);
    expectCornersMatchVertices(t, m.corners);
}

TEST(VertexWeldTable, UnweldedGivesEveryCornerItsOwnVertex) {
    TwoTets m;
    VertexWeldTable t;
    t.buildUnwelded(2, m.corners.data(), m.nodes.data());
    EXPECT_EQ(t.vertexCount(), 8);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(t.cornerVertices()[k], k);
    expectCornersMatchVertices(t, m.corners);
}

TEST(VertexWeldTable, CornersOfDifferentNodesAtOnePositionNeverWeld) {
    // Two tetrahedra with all corners at the origin-based unit corners but no shared node.
    TwoTets m;
    std::vector<double> corners(m.corners.begin(), m.corners.begin() + 12);
    corners.insert(corners.end(), m.corners.begin(), m.corners.begin() + 12);
    const std::vector<int> nodes{0, 1, 2, 3, 4, 5, 6, 7};
    VertexWeldTable t;
    t.buildWelded(2, corners.data(), nodes.data());
    EXPECT_EQ(t.vertexCount(), 8);
}

TEST(VertexWeldTable, NodeIndicesOutsideTheBucketRangeAreNeverWelded) {
    TwoTets m;
    std::vector<int> nodes{0, 1, 2, -1, 0, 2, 1, 8}; // 8 = 4T is past the last bucket
    VertexWeldTable t;
    t.buildWelded(2, m.corners.data(), nodes.data());
    EXPECT_EQ(t.vertexCount(), 5);
    expectCornersMatchVertices(t, m.corners);
    nodes = {0, 0, 0, 0, 0, 0, 0, 0}; // one node everywhere: only equal positions weld
    t.buildWelded(2, m.corners.data(), nodes.data());
    EXPECT_EQ(t.vertexCount(), 5);
    expectCornersMatchVertices(t, m.corners);
}

TEST(VertexWeldTable, RebuildReplacesTheTableAndNothingMakesAnEmptyOne) {
    TwoTets m;
    VertexWeldTable t;
    t.buildUnwelded(2, m.corners.data(), m.nodes.data());
    t.buildWelded(1, m.corners.data(), m.nodes.data());
    EXPECT_EQ(t.tetCount(), 1);
    EXPECT_EQ(t.vertexCount(), 4);
    t.buildWelded(0, m.corners.data(), m.nodes.data());
    EXPECT_EQ(t.tetCount(), 0);
    EXPECT_EQ(t.vertexCount(), 0);
}
