#include "splinterizer.h"

#include "surfaceFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using fixtures::MeshData;

// A cage as points plus polygons.
struct Cage {
    std::vector<double> points;
    std::vector<int> sizes, indices;
    int point(double x, double y, double z) {
        for (size_t i = 0; i < points.size() / 3; ++i)
            if (points[3 * i] == x && points[3 * i + 1] == y && points[3 * i + 2] == z) return static_cast<int>(i);
        points.insert(points.end(), {x, y, z});
        return static_cast<int>(points.size() / 3) - 1;
    }
    void polygon(std::vector<std::array<double, 3>> corners) {
        sizes.push_back(static_cast<int>(corners.size()));
        for (const auto& c : corners) indices.push_back(point(c[0], c[1], c[2]));
    }
    // Six outward quads of a box; `skip` leaves out faces already present (0..5: -x +x -y +y -z +z).
    void box(const double lo[3], const double hi[3], int skip = -1, bool inward = false) {
        const double x0 = lo[0], x1 = hi[0], y0 = lo[1], y1 = hi[1], z0 = lo[2], z1 = hi[2];
        std::vector<std::vector<std::array<double, 3>>> quads = {
            {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}, {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},
            {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},
            {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}}, {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}};
        for (int f = 0; f < 6; ++f) {
            if (f == skip) continue;
            if (inward) std::reverse(quads[static_cast<size_t>(f)].begin(), quads[static_cast<size_t>(f)].end());
            polygon(quads[static_cast<size_t>(f)]);
        }
    }
};

int run(splinterizer& sp, const MeshData& d, const Cage& cage, std::string* out = nullptr) {
    for (const auto& s : d.uvSets)
        sp.registerUVSet(static_cast<int>(s.values.size() / 2), s.values.data(), static_cast<int>(s.indices.size()),
                         s.indices.data(), s.scale);
    testing::internal::CaptureStdout();
    const int r = sp.splinterize(static_cast<int>(d.points.size() / 3), d.points.data(), static_cast<int>(d.normals.size() / 3),
                                 d.normals.empty() ? nullptr : d.normals.data(), 0, nullptr, nullptr,
                                 static_cast<int>(d.counts.size()), d.groups.empty() ? nullptr : d.groups.data(), d.counts.data(),
                                 d.indices.data(), d.normalIndices.empty() ? nullptr : d.normalIndices.data(), nullptr,
                                 static_cast<int>(cage.points.size() / 3), cage.points.data(), static_cast<int>(cage.sizes.size()),
                                 cage.sizes.data(), cage.indices.data());
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return r;
}

// The faces of one brick as a mesh view over the results.
struct BrickView {
    std::vector<int> faces;
};

std::vector<BrickView> bricks(const splinterizer& sp) {
    std::vector<BrickView> out;
    int next = 0;
    for (int b = 0; b < sp.brickCount; ++b) {
        BrickView v;
        for (int k = 0; k < sp.brickFaceCounts[b]; ++k) v.faces.push_back(sp.brickFaces[next++]);
        out.push_back(v);
    }
    return out;
}

// Volume and closedness of one brick with positions welded within 1e-9.
void brickInvariants(const splinterizer& sp, const BrickView& b, double& volume, std::string& problems) {
    std::vector<std::array<double, 3>> welded;
    auto weld = [&](int v) {
        const double* p = sp.points + 3 * v;
        for (size_t i = 0; i < welded.size(); ++i)
            if (std::fabs(welded[i][0] - p[0]) < 1e-9 && std::fabs(welded[i][1] - p[1]) < 1e-9 && std::fabs(welded[i][2] - p[2]) < 1e-9)
                return static_cast<int>(i);
        welded.push_back({p[0], p[1], p[2]});
        return static_cast<int>(welded.size()) - 1;
    };
    std::map<std::pair<int, int>, int> directed;
    volume = 0;
    for (int f : b.faces) {
        int w[3];
        for (int k = 0; k < 3; ++k) w[k] = weld(sp.faceVertexIndices[3 * f + k]);
        for (int k = 0; k < 3; ++k) ++directed[{w[k], w[(k + 1) % 3]}];
        const auto &a = welded[static_cast<size_t>(w[0])], &bb = welded[static_cast<size_t>(w[1])], &c = welded[static_cast<size_t>(w[2])];
        volume += (a[0] * (bb[1] * c[2] - bb[2] * c[1]) - a[1] * (bb[0] * c[2] - bb[2] * c[0]) + a[2] * (bb[0] * c[1] - bb[1] * c[0])) / 6;
    }
    problems.clear();
    for (const auto& [e, n] : directed)
        if (n != 1 || directed.count({e.second, e.first}) != 1) problems = "edge not matched by its reverse";
}

MeshData cube02(int uvSets) {
    const double lo[3] = {0, 0, 0}, hi[3] = {2, 2, 2};
    return fixtures::boxMesh(lo, hi, true, uvSets, 0);
}

Cage twoBoxesSplittingAtX1() {
    Cage c;
    const double a0[3] = {-1, -1, -1}, a1[3] = {1, 3, 3}, b0[3] = {1, -1, -1}, b1[3] = {3, 3, 3};
    c.box(a0, a1);
    c.box(b0, b1, 0);  // the wall x = 1 is already there
    return c;
}

TEST(Splinterizer, CubeCutIntoTwoBricksByTwoBoxCells) {
    splinterizer sp;
    const Cage cage = twoBoxesSplittingAtX1();
    ASSERT_EQ(cage.sizes.size(), 11u);
    std::string out;
    ASSERT_EQ(run(sp, cube02(1), cage, &out), 0) << out;
    ASSERT_EQ(sp.brickCount, 2);
    EXPECT_NEAR(sp.uvScales[0], 4 * std::sqrt(3.0), 1e-12);
    for (int f = 0; f < sp.faceCount; ++f) {
        EXPECT_EQ(sp.faceVertexCounts[f], 3);
        EXPECT_EQ(sp.brickFaces[f], f);
    }
    const auto bs = bricks(sp);
    double total = 0;
    std::set<int> pointsOfBrick[2];
    for (int b = 0; b < 2; ++b) {
        double volume;
        std::string problems;
        brickInvariants(sp, bs[static_cast<size_t>(b)], volume, problems);
        EXPECT_EQ(problems, "") << b;
        EXPECT_NEAR(volume, 4, 1e-9) << b;
        total += volume;
        for (int f : bs[static_cast<size_t>(b)].faces) {
            for (int k = 0; k < 3; ++k) pointsOfBrick[b].insert(sp.faceVertexIndices[3 * f + k]);
            if (sp.faceGroups[f] != -1) continue;
            EXPECT_EQ(sp.faceIDs[f], -1);
            const double nx = sp.normals[3 * sp.normalIndices[3 * f]];
            // Closing faces lie on x = 1 and face out of their brick.
            double cx = 0;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(sp.faceVertexFlags[3 * f + k], -2);
                cx += sp.points[3 * sp.faceVertexIndices[3 * f + k]] / 3;
            }
            EXPECT_NEAR(cx, 1, 1e-12);
            EXPECT_NEAR(std::fabs(nx), 1, 1e-12);
            double brickCentreX = 0;
            int n = 0;
            for (int g : bs[static_cast<size_t>(b)].faces)
                for (int k = 0; k < 3; ++k, ++n) brickCentreX += sp.points[3 * sp.faceVertexIndices[3 * g + k]];
            brickCentreX /= n;
            EXPECT_GT(nx * (1 - brickCentreX), 0);
        }
    }
    EXPECT_NEAR(total, 8, 1e-9);
    for (int p : pointsOfBrick[0]) EXPECT_EQ(pointsOfBrick[1].count(p), 0u);
    int cut = 0;
    for (int k = 0; k < 3 * sp.faceCount; ++k) {
        if (sp.faceVertexFlags[k] != -1) continue;
        ++cut;
        EXPECT_NEAR(sp.points[3 * sp.faceVertexIndices[k]], 1, 1e-12);
    }
    EXPECT_GT(cut, 0);
}

} // namespace
