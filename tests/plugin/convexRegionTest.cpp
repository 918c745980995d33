/*
 * Checks the conversion of a convex mesh into a region bounded by one plane per polygon, and the
 * test of whether a point lies within all of them. Small meshes are built in memory, turned into a
 * region either with a uniform scene scale or with a matrix, and then probed with points just
 * inside and just outside the expected faces. The plane normals must come out with unit length on
 * both roads. A region without planes sets no bounds.
 */
#include "convexRegion.h"

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <gtest/gtest.h>

namespace {

// A cube of the given half-size centred on the origin, six quads with outward normals.
MObject cubeMesh(double half) {
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    MPointArray corners;
    for (int i = 0; i < 8; ++i)
        corners.append(MPoint((i & 1) ? half : -half, ((i >> 1) & 1) ? half : -half, ((i >> 2) & 1) ? half : -half));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    MIntArray counts(6, 4), connects;
    for (const auto& q : quads)
        for (int v : q) connects.append(v);
    MFnMesh mesh;
    mesh.create(8, 6, corners, counts, connects, data);
    return data;
}

MObject emptyMesh() {
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    MFnMesh mesh;
    // Creates valid mesh data with no vertices and no polygons, which differs from a null object.
    mesh.create(0, 0, MPointArray(), MIntArray(), MIntArray(), data);
    return data;
}

struct PointCase {
    double x, y, z;
    bool inside;
};

} // namespace

TEST(ConvexRegion, CubeMakesSixPlanesAndHoldsItsInsideAndFaces) {
    MFnMesh cube(cubeMesh(0.5));
    GlueRegion r;
    regionFromMesh(r, cube, SceneScale(1.0));
    ASSERT_EQ(r.planeCount(), 6);
    for (const RegionPlane& p : r.planes) EXPECT_NEAR(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz, 1.0, 1e-12);
    // Points exactly on a face count as inside, while 1e-9 beyond it is already outside.
    constexpr PointCase kCases[] = {
        {0, 0, 0, true}, {0.5, 0, 0, true}, {0, -0.5, 0.2, true}, {0.5 + 1e-9, 0, 0, false}, {0, 0, -0.5 - 1e-9, false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(regionContains(r, MPoint(c.x, c.y, c.z)), c.inside) << c.x << " " << c.y << " " << c.z;
}

TEST(ConvexRegion, ScaleAppliesToTheOffsetsSoEnginePositionsAreTested) {
    MFnMesh cube(cubeMesh(1.0));
    GlueRegion r;
    // The half-size 1 times the scale 2 puts the faces at 2, so 1.9 is inside and 2.1 outside.
    regionFromMesh(r, cube, SceneScale(2.0));
    EXPECT_TRUE(regionContains(r, 1.9, 0, 0));
    EXPECT_FALSE(regionContains(r, 2.1, 0, 0));
    EXPECT_TRUE(regionContains(r, 0, -1.9, 1.9));
}

TEST(ConvexRegion, AMeshWithoutPolygonsContainsEveryPoint) {
    MFnMesh none(emptyMesh());
    GlueRegion r;
    regionFromMesh(r, none, SceneScale(1.0));
    EXPECT_EQ(r.planeCount(), 0);
    EXPECT_TRUE(regionContains(r, MPoint(1e9, -1e9, 3)));
    regionFromMeshMatrix(r, none, MMatrix(), true);
    EXPECT_EQ(r.planeCount(), 0);
}

TEST(ConvexRegion, MatrixMovesAndScalesTheRegion) {
    MFnMesh cube(cubeMesh(0.5));
    // Scale 2 along x, then translate by (10, 0, 0) (row-vector convention: p * M).
    MMatrix m;
    // The region now spans 9 to 11 in x and -0.5 to 0.5 in y and z. The scale differs between
    // axes, so the unit-length check below matters, and the origin ends up outside.
    m.matrix[0][0] = 2.0;
    m.matrix[3][0] = 10.0;
    GlueRegion r;
    regionFromMeshMatrix(r, cube, m, true);
    ASSERT_EQ(r.planeCount(), 6);
    for (const RegionPlane& p : r.planes) EXPECT_NEAR(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz, 1.0, 1e-12);
    constexpr PointCase kCases[] = {
        {10, 0, 0, true},     {10.99, 0.49, 0, true}, {9.01, 0, -0.49, true},
        {11.01, 0, 0, false}, {10, 0.51, 0, false},   {0, 0, 0, false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(regionContains(r, MPoint(c.x, c.y, c.z)), c.inside) << c.x << " " << c.y << " " << c.z;
}
