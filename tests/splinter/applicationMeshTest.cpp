/*
 * Checks a mesh container that copies caller arrays, fills in optional face data and keeps UV and
 * colour sets apart from the geometry. setMesh can be called again to replace the geometry, while
 * sets are appended by their register calls and survive until releaseAll. Calls return 0 on
 * success and -1 on refusal, and the tests inspect the public fields afterwards to see what was
 * stored.
 */
#include "applicationMesh.h"

#include <gtest/gtest.h>

namespace {

// A unit square, cut along the diagonal from point 0 to point 2 into two triangles.
const double kPoints[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const int kCounts[] = {3, 3};
const int kIndices[] = {0, 1, 2, 0, 2, 3};

TEST(ApplicationMesh, SetMeshCopiesAndFillsDefaults) {
    applicationMesh m;
    const double normals[] = {0, 0, 1};
    const int normalIdx[] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(m.setMesh(4, kPoints, 1, normals, 0, nullptr, nullptr, 2, nullptr, kCounts, kIndices, normalIdx, nullptr),
              0);
    EXPECT_EQ(m.vertexCount, 4);
    EXPECT_EQ(m.faceCapacity, 2);
    // The face-vertex total is the sum of kCounts, 3 + 3, and sizes the per-corner arrays.
    EXPECT_EQ(m.faceVertexCapacity, 6);
    EXPECT_EQ(m.totalFaceVertices(), 6);
    // A different address shows that the mesh holds its own copy of the points.
    EXPECT_NE(m.points, kPoints);
    for (int i = 0; i < 2; ++i) {
        // With no groups passed, each face gets group 0, and its ID is its own index.
        EXPECT_EQ(m.faceGroups[i], 0);
        EXPECT_EQ(m.faceIDs[i], i);
    }
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.faceVertexFlags[k], 0);
    EXPECT_EQ(m.tangents, nullptr);
    EXPECT_EQ(m.tangentIndices, nullptr);
    ASSERT_NE(m.normalIndices, nullptr);

    // A second setMesh replaces the geometry; registered sets stay.
    const double uvs[] = {0, 0, 1, 1};
    const int uvIdx[] = {0, 1, 0, 0, 1, 0};
    ASSERT_EQ(m.registerUVSet(2, uvs, 6, uvIdx, 2.0), 0);
    const int groups[] = {7, 9};
    ASSERT_EQ(m.setMesh(4, kPoints, 0, nullptr, 0, nullptr, nullptr, 2, groups, kCounts, kIndices, nullptr, nullptr),
              0);
    EXPECT_EQ(m.faceGroups[1], 9);
    // Passing no normals the second time clears those of the first call; nothing stale is carried
    // over.
    EXPECT_EQ(m.normals, nullptr);
    EXPECT_EQ(m.uvSetCount, 1);
    EXPECT_EQ(m.uvIndexCounts[0], 6);
    EXPECT_DOUBLE_EQ(m.uvScales[0], 2.0);
    // Drops only the geometry; the registered UV set stays until releaseAll.
    m.releaseGeometry();
    EXPECT_EQ(m.faceCount, 0);
    EXPECT_EQ(m.uvSetCount, 1);
    m.releaseAll();
    EXPECT_EQ(m.uvSetCount, 0);
    EXPECT_EQ(m.uvs[0], nullptr);
}

TEST(ApplicationMesh, SeventeenthSetIsRefused) {
    applicationMesh m;
    const double uv[] = {0.5, 0.25};
    const int idx[] = {0};
    const double col[] = {1, 0, 0, 1};
    // Each set gets a scale or colour derived from s, so the last slot can be told apart from the
    // rest.
    for (int s = 0; s < 16; ++s) {
        ASSERT_EQ(m.registerUVSet(1, uv, 1, idx, s), 0);
        ASSERT_EQ(m.registerColorSet(1, col, 1, idx, 0.1 * s, 0, 0, 1), 0);
    }
    // The refused values differ from those of set 15, so the checks below would notice if slot 15
    // had been overwritten.
    EXPECT_EQ(m.registerUVSet(1, uv, 1, idx, 99), -1);
    EXPECT_EQ(m.registerColorSet(1, col, 1, idx, 9, 9, 9, 9), -1);
    EXPECT_EQ(m.uvSetCount, 16);
    EXPECT_EQ(m.colorSetCount, 16);
    EXPECT_DOUBLE_EQ(m.uvScales[15], 15);
    // Colours are indexed by channel first and set second: the first channel of set 15 is 0.1 *
    // 15.
    EXPECT_DOUBLE_EQ(m.newFaceColors[0][15], 1.5);
    EXPECT_DOUBLE_EQ(m.newFaceColors[3][15], 1);
}

TEST(ApplicationMesh, BadArgumentsAreRefused) {
    applicationMesh m;
    // The counts add up to 2, so a check on the total alone would let the negative face through.
    const int negative[] = {3, -1};
    EXPECT_EQ(m.setMesh(-1, kPoints, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(m.setMesh(4, kPoints, 0, nullptr, 0, nullptr, nullptr, 2, nullptr, negative, kIndices, nullptr, nullptr),
              -1);
    EXPECT_EQ(m.setMesh(4, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    // A count above zero needs its array: two normals are announced but the pointer is null.
    EXPECT_EQ(m.setMesh(4, kPoints, 2, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    // The refused calls must leave the mesh empty, with no counts taken from their arguments.
    EXPECT_EQ(m.faceCount, 0);
    EXPECT_EQ(m.vertexCount, 0);
    EXPECT_EQ(m.registerUVSet(-1, nullptr, 0, nullptr, 1), -1);
    EXPECT_EQ(m.registerColorSet(1, nullptr, 0, nullptr, 1, 1, 1, 1), -1);
    EXPECT_EQ(m.uvSetCount + m.colorSetCount, 0);
}

} // namespace
