// Checks of genTetMesh outputs shared by the mesher tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "TetMeshGen.h"
#include "meshFixtures.h"

namespace meshchecks {

using fixtures::Surface;

struct Outputs {
    std::vector<double> points;
    std::vector<int32_t> tets, triangles;
    bool operator==(const Outputs&) const = default;
};

inline Outputs outputsOf(const TetMeshGen& gen) {
    Outputs o;
    o.points.assign(gen.outPoints, gen.outPoints + 3 * size_t(gen.numOutPoints));
    o.tets.assign(gen.outTets, gen.outTets + 4 * size_t(gen.numOutTets));
    o.triangles.assign(gen.outTriangles, gen.outTriangles + 3 * size_t(gen.numOutTriangles));
    return o;
}

// Invariants of every successful run on a closed surface enclosing `volume`.
inline void expectValidMesh(const TetMeshGen& gen, double volume) {
    ASSERT_GT(gen.numOutPoints, 0);
    ASSERT_GT(gen.numOutTets, 0);
    ASSERT_GT(gen.numOutTriangles, 0);
    for (int32_t i = 0; i < 4 * gen.numOutTets; ++i) {
        ASSERT_GE(gen.outTets[i], 0);
        ASSERT_LT(gen.outTets[i], gen.numOutPoints);
    }
    for (int32_t i = 0; i < 3 * gen.numOutTriangles; ++i) {
        ASSERT_GE(gen.outTriangles[i], 0);
        ASSERT_LT(gen.outTriangles[i], gen.numOutPoints);
    }
    const double* p = gen.outPoints;
    double sum = 0;
    int sign = 0;
    std::map<std::array<int32_t, 3>, int> faceUse;
    for (int32_t t = 0; t < gen.numOutTets; ++t) {
        const int32_t* c = gen.outTets + 4 * t;
        const double v = fixtures::tripleProduct(p + 3 * c[0], p + 3 * c[1], p + 3 * c[2], p + 3 * c[3]) / 6.0;
        ASSERT_NE(v, 0.0) << "tet " << t;
        if (!sign) sign = v > 0 ? 1 : -1;
        ASSERT_EQ(sign, v > 0 ? 1 : -1) << "tet " << t;
        sum += std::fabs(v);
        for (int k = 0; k < 4; ++k) {
            std::array<int32_t, 3> f{c[(k + 1) % 4], c[(k + 2) % 4], c[(k + 3) % 4]};
            std::sort(f.begin(), f.end());
            ++faceUse[f];
        }
    }
    EXPECT_NEAR(sum, volume, 1e-9 * volume);
    std::map<std::array<int32_t, 3>, int> boundaryUse;
    for (int32_t i = 0; i < gen.numOutTriangles; ++i) {
        std::array<int32_t, 3> f{gen.outTriangles[3 * i], gen.outTriangles[3 * i + 1], gen.outTriangles[3 * i + 2]};
        std::sort(f.begin(), f.end());
        ++boundaryUse[f];
    }
    for (const auto& [face, uses] : faceUse) {
        auto b = boundaryUse.find(face);
        const int onBoundary = b == boundaryUse.end() ? 0 : b->second;
        EXPECT_TRUE((uses == 2 && onBoundary == 0) || (uses == 1 && onBoundary == 1))
            << "face " << face[0] << " " << face[1] << " " << face[2] << " in " << uses << " tets, " << onBoundary
            << " boundary triangles";
    }
    for (const auto& [face, uses] : boundaryUse) EXPECT_EQ(faceUse.count(face), 1u) << "boundary triangle not a tet face";
}

// With both scales 1 the boundary is the input surface and every input point comes back bit for bit.
inline void expectInputSurfaceKept(const TetMeshGen& gen, const Surface& s) {
    std::multiset<fixtures::Corners> in, out;
    for (int32_t i = 0; i < s.numTriangles(); ++i) in.insert(fixtures::sortedCorners(s.points.data(), &s.triangles[3 * i]));
    for (int32_t i = 0; i < gen.numOutTriangles; ++i) out.insert(fixtures::sortedCorners(gen.outPoints, gen.outTriangles + 3 * i));
    EXPECT_TRUE(in == out);
    for (int32_t i = 0; i < s.numPoints(); ++i) {
        bool found = false;
        for (int32_t j = 0; j < gen.numOutPoints && !found; ++j)
            found = std::memcmp(&s.points[3 * i], gen.outPoints + 3 * j, 3 * sizeof(double)) == 0;
        EXPECT_TRUE(found) << "input point " << i;
    }
}

}  // namespace meshchecks
