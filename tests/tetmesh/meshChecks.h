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
    // Doubles are compared exactly, with no tolerance, so two runs are equal only when points,
    // tetrahedra and triangles agree in value and in order.
    bool operator==(const Outputs&) const = default;
};

// Copies the arrays out of the context, because the next run on the same context replaces them.
inline Outputs outputsOf(const TetMeshGen& gen) {
    Outputs o;
    // The count is widened before the multiplication, so that 3 times a large 32-bit count cannot
    // overflow.
    o.points.assign(gen.outPoints, gen.outPoints + 3 * size_t(gen.numOutPoints));
    o.tets.assign(gen.outTets, gen.outTets + 4 * size_t(gen.numOutTets));
    o.triangles.assign(gen.outTriangles, gen.outTriangles + 3 * size_t(gen.numOutTriangles));
    return o;
}

// Invariants of every successful run on a closed surface enclosing `volume`.
inline void expectValidMesh(const TetMeshGen& gen, double volume) {
    // A failed ASSERT leaves only this function, not the calling test. The index checks come first
    // because everything below uses the indexes as subscripts into the points.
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
    // Counts the tetrahedra on each face. The key is the sorted node triple, so two neighbours
    // that wind their shared face in opposite ways meet in one entry.
    std::map<std::array<int32_t, 3>, int> faceUse;
    for (int32_t t = 0; t < gen.numOutTets; ++t) {
        const int32_t* c = gen.outTets + 4 * t;
        const double v = fixtures::tripleProduct(p + 3 * c[0], p + 3 * c[1], p + 3 * c[2], p + 3 * c[3]) / 6.0;
        // The system's orientation: ((N1 - N0) x (N2 - N0)) . (N3 - N0) < 0, so that every face
        // wound as the tetrahedral-mesh form winds it faces out of its tetrahedron.
        ASSERT_LT(v, 0.0) << "tet " << t;
        sum += std::fabs(v);
        // Face k is the one opposite corner k: for k = 1 it takes corners 2, 3 and 0.
        for (int k = 0; k < 4; ++k) {
            std::array<int32_t, 3> f{c[(k + 1) % 4], c[(k + 2) % 4], c[(k + 3) % 4]};
            std::sort(f.begin(), f.end());
            ++faceUse[f];
        }
    }
    // With every signed volume negative, overlaps would make this sum too large and gaps too
    // small. The tolerance scales with the volume.
    EXPECT_NEAR(sum, volume, 1e-9 * volume);
    // The boundary triangles face outward: they enclose the volume with a positive sign.
    double enclosed = 0;
    for (int32_t i = 0; i < gen.numOutTriangles; ++i) {
        const int32_t* t = gen.outTriangles + 3 * i;
        const double origin[3] = {0, 0, 0};
        // Signed tetrahedra from the origin to each triangle add up to the enclosed volume. Where
        // the origin lies does not matter for a closed surface, and an inward surface would give
        // the negative value.
        enclosed += fixtures::tripleProduct(origin, p + 3 * t[0], p + 3 * t[1], p + 3 * t[2]) / 6.0;
    }
    EXPECT_NEAR(enclosed, volume, 1e-9 * volume);
    std::map<std::array<int32_t, 3>, int> boundaryUse;
    for (int32_t i = 0; i < gen.numOutTriangles; ++i) {
        std::array<int32_t, 3> f{gen.outTriangles[3 * i], gen.outTriangles[3 * i + 1], gen.outTriangles[3 * i + 2]};
        std::sort(f.begin(), f.end());
        ++boundaryUse[f];
    }
    for (const auto& [face, uses] : faceUse) {
        auto b = boundaryUse.find(face);
        const int onBoundary = b == boundaryUse.end() ? 0 : b->second;
        // An inner face lies between two tetrahedra and is no boundary triangle; an outer face
        // belongs to one tetrahedron and is listed once. A boundary triangle listed twice fails
        // here too.
        EXPECT_TRUE((uses == 2 && onBoundary == 0) || (uses == 1 && onBoundary == 1))
            << "face " << face[0] << " " << face[1] << " " << face[2] << " in " << uses << " tets, " << onBoundary
            << " boundary triangles";
    }
    // The loop above starts from tetrahedron faces, so a boundary triangle that belongs to no
    // tetrahedron shows up only here.
    for (const auto& [face, uses] : boundaryUse)
        EXPECT_EQ(faceUse.count(face), 1u) << "boundary triangle not a tet face";
}

// With both scales 1 the boundary is the input surface and every input point comes back bit for bit.
inline void expectInputSurfaceKept(const TetMeshGen& gen, const Surface& s) {
    // Triangles are compared by corner positions because the output may number its points
    // differently. Sorting the corners drops the winding, while the multiset still counts repeated
    // triangles.
    std::multiset<fixtures::Corners> in, out;
    for (int32_t i = 0; i < s.numTriangles(); ++i)
        in.insert(fixtures::sortedCorners(s.points.data(), &s.triangles[3 * i]));
    for (int32_t i = 0; i < gen.numOutTriangles; ++i)
        out.insert(fixtures::sortedCorners(gen.outPoints, gen.outTriangles + 3 * i));
    EXPECT_TRUE(in == out);
    for (int32_t i = 0; i < s.numPoints(); ++i) {
        bool found = false;
        // The bytes are compared, so even -0.0 in place of 0.0 counts as a change.
        for (int32_t j = 0; j < gen.numOutPoints && !found; ++j)
            found = std::memcmp(&s.points[3 * i], gen.outPoints + 3 * j, 3 * sizeof(double)) == 0;
        EXPECT_TRUE(found) << "input point " << i;
    }
}

// Half the length of the cross product of two sides, which makes the area independent of the
// winding.
inline double triangleArea(const double* p, const int32_t* t) {
    const double* a = p + 3 * t[0];
    const double* b = p + 3 * t[1];
    const double* c = p + 3 * t[2];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double x[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    return 0.5 * std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
}

// The boundary is a closed, consistently oriented surface: every directed edge once, its
// reverse once.
inline void expectClosedOrientedBoundary(const TetMeshGen& gen) {
    // A triangle (a, b, c) adds the directed edges a-b, b-c and c-a. Two neighbours wound alike
    // run along their shared edge in opposite directions, so a flipped triangle gives a count of 2
    // and an open border an edge without its reverse.
    std::map<std::pair<int32_t, int32_t>, int> directed;
    for (int32_t t = 0; t < gen.numOutTriangles; ++t)
        for (int k = 0; k < 3; ++k) ++directed[{gen.outTriangles[3 * t + k], gen.outTriangles[3 * t + (k + 1) % 3]}];
    for (const auto& [edge, uses] : directed) {
        EXPECT_EQ(uses, 1);
        auto back = directed.find({edge.second, edge.first});
        EXPECT_TRUE(back != directed.end() && back->second == 1) << edge.first << "-" << edge.second;
    }
}

// Total area of the boundary triangles.
inline double boundaryArea(const TetMeshGen& gen) {
    double area = 0;
    for (int32_t t = 0; t < gen.numOutTriangles; ++t) area += triangleArea(gen.outPoints, gen.outTriangles + 3 * t);
    return area;
}

} // namespace meshchecks
