// The island pair table of the self-intersection test, driven on a model built from a host
// mesh with one geometric edge added by hand, as a Maya edge of no polygon makes.
#include "meshVerify.h"

#include <mayaapi/Host.h>
#include <maya/MDagPath.h>
#include <maya/MSelectionList.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Closed outward cubes of half size 1 around the given centres, one mesh.
std::string cubes(const std::vector<std::array<double, 3>>& centres) {
    std::ostringstream obj;
    int base = 0;
    for (const auto& c : centres) {
        for (int i = 0; i < 8; ++i)
            obj << "v " << c[0] + (i & 1 ? 1 : -1) << " " << c[1] + (i & 2 ? 1 : -1) << " " << c[2] + (i & 4 ? 1 : -1)
                << "\n";
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& q : quads)
            obj << "f " << base + 1 + q[0] << " " << base + 1 + q[1] << " " << base + 1 + q[2] << " " << base + 1 + q[3]
                << "\n";
        base += 8;
    }
    return obj.str();
}

MvPoint* pointAt(double x, double y, double z) {
    for (int p = 0; p < mv.pointCount; ++p)
        if (mv.points[p].x == x && mv.points[p].y == y && mv.points[p].z == z) return &mv.points[p];
    return nullptr;
}

} // namespace

TEST(MeshVerifyIslands, AnEdgeOfNoFaceMarksNoIslandPair) {
    mayaapi::Host h;
    h.setEcho(false);
    const std::string path = ::testing::TempDir() + "meshverify_islands_" + std::to_string(getpid()) + ".obj";
    std::ofstream(path) << cubes({{0, 0, 0}, {0, 5, 0}, {5, 0, 0}});
    ASSERT_TRUE(h.run("hostImportObj -n cubesShape \"" + path + "\"").status);
    std::remove(path.c_str());
    mv.options = MvOptions();
    mv.options.silent = true;
    const int built = buildVerifyModel(h.meshObject("cubesShape.outMesh"));
    ASSERT_EQ(built & (kMvRuntimeError | kMvModelIncomplete), 0);
    ASSERT_EQ(buildIslands(), 0);
    ASSERT_EQ(mv.islandCount, 3);
    ASSERT_NE(mv.intersectTable, nullptr);
    // From a corner of the first cube through the middle of the third cube's near face to its
    // far corner; the edge belongs to no face and so to no island.
    MvPoint* from = pointAt(1, 1, 1);
    MvPoint* to = pointAt(6, -1, -1);
    ASSERT_TRUE(from && to);
    MvEdge* stray = getEdge(from, to);
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(stray->island, -1);
    MSelectionList result;
    checkSelfIntersection(MDagPath(), result);
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) EXPECT_EQ(mv.intersectTable[pairIndex(a, b)], 0) << a << " " << b;
    freeVerifyData();
}
