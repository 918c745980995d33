/*
 * Checks the converter between tetrahedra, four node indices each, and triangle meshes with four
 * outward faces per tetrahedron. asPolyMesh writes those faces in a fixed layout,
 * reverseAsPolyMesh reads that layout back, and asTetMesh rebuilds the tetrahedra from points and
 * faces in any order. Results stay in the converter as pointers and counts, so the helpers copy
 * them into vectors before it goes away. Round trips on a grid and on randomly split tetrahedra
 * compare node sets and orientation; the other tests pin failure texts, zero counts, masks,
 * segment crossings and the log.
 */
#include "TetPolyConverter.h"

#include "cubeGridMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

// The tetrahedron of the examples: outward faces for ((1,0,0)x(0,1,0)).(0,0,-1) < 0.
const std::vector<double> kTetPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1};
const std::vector<int> kTet = {0, 1, 2, 3};

std::vector<int> polyOf(const std::vector<int>& tets) {
    TetPolyConverter c;
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_EQ(c.asPolyMesh(static_cast<int>(tets.size() / 4), tets.data()), 0) << c.message();
    return std::vector<int>(c.triangles, c.triangles + 3 * static_cast<size_t>(c.triangleCount));
}

std::vector<int> tetsOf(const TetPolyConverter& c) {
    // After a failure the pointer is null and the count 0, which makes an empty range and so an
    // empty vector.
    return std::vector<int>(c.tets, c.tets + 4 * static_cast<size_t>(c.tetCount));
}

struct TetMeshResult {
    int code;
    std::vector<int> tets;
    std::string message;
};

TetMeshResult asTetMesh(const std::vector<double>& points, const std::vector<int>& triangles) {
    TetPolyConverter c;
    const int code = c.asTetMesh(static_cast<int>(points.size() / 3), points.data(),
                                 static_cast<int>(triangles.size() / 3), triangles.data());
    // Checked here so that each test that goes through this helper also verifies that a failure
    // leaves no output behind.
    if (code != 0) {
        EXPECT_EQ(c.tetCount, 0);
        EXPECT_EQ(c.tets, nullptr);
        EXPECT_EQ(c.triangles, nullptr);
    }
    return {code, tetsOf(c), c.message()};
}

std::vector<std::array<int, 4>> sortedQuads(const std::vector<int>& tets) {
    std::vector<std::array<int, 4>> quads;
    for (size_t i = 0; i + 3 < tets.size(); i += 4) {
        std::array<int, 4> q = {tets[i], tets[i + 1], tets[i + 2], tets[i + 3]};
        // Sorting the four nodes drops the winding, so callers check tetOrientation separately.
        // The order of the tetrahedra is kept, which lets tests check that too.
        std::sort(q.begin(), q.end());
        quads.push_back(q);
    }
    return quads;
}

// Faces in a seeded random order, each optionally rotated by a random number of places.
std::vector<int> shuffleFaces(const std::vector<int>& triangles, unsigned seed, bool rotate) {
    std::mt19937 rng(seed);
    std::vector<int> order(triangles.size() / 3);
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> out;
    for (int f : order) {
        const int r = rotate ? static_cast<int>(rng() % 3) : 0;
        // A rotation keeps the winding, so the face still points outward: with r = 1, (a, b, c)
        // becomes (b, c, a).
        for (int k = 0; k < 3; ++k) out.push_back(triangles[3 * f + (k + r) % 3]);
    }
    return out;
}

} // namespace

TEST(TetPolyConverter, PolyMeshLayoutAndReverse) {
    TetPolyConverter c;
    const std::vector<int> tets = {4, 5, 6, 7, 0, 1, 2, 3};
    ASSERT_EQ(c.asPolyMesh(2, tets.data()), 0);
    ASSERT_EQ(c.triangleCount, 8);
    // Nodes (a, b, c, d) give the faces abc, acd, adb and dcb; for 4, 5, 6, 7 the last one is 7,
    // 6, 5.
    const std::vector<int> expected = {4, 5, 6, 4, 6, 7, 4, 7, 5, 7, 6, 5, 0, 1, 2, 0, 2, 3, 0, 3, 1, 3, 2, 1};
    EXPECT_EQ(std::vector<int>(c.triangles, c.triangles + 24), expected);
    // The input is the converter's own triangle array, so the call must not free or overwrite it
    // before reading it.
    ASSERT_EQ(c.reverseAsPolyMesh(c.triangleCount, c.triangles), 0);
    EXPECT_EQ(tetsOf(c), tets);
}

TEST(TetPolyConverter, SingleTetrahedronComesBackWithOutwardFaces) {
    const auto poly = polyOf(kTet);
    const auto result = asTetMesh(kTetPoints, poly);
    ASSERT_EQ(result.code, 0) << result.message;
    EXPECT_EQ(result.tets, kTet);
    EXPECT_LT(tetOrientation(kTetPoints.data(), result.tets.data()), 0);
    // The face order does not matter; rotating face 0 lets face 1 supply nodes 0 to 2.
    EXPECT_EQ(asTetMesh(kTetPoints, {3, 2, 1, 0, 3, 1, 0, 1, 2, 0, 2, 3}).tets, kTet);
    // Going from 1, 2, 3 to 2, 3, 1 in the last three places is a cyclic turn, so the orientation
    // keeps its sign.
    EXPECT_EQ(asTetMesh(kTetPoints, {1, 2, 0, 0, 2, 3, 0, 3, 1, 3, 2, 1}).tets, (std::vector<int>{0, 2, 3, 1}));
}

TEST(TetPolyConverter, TwoTetrahedraSharingAFace) {
    std::vector<double> points = kTetPoints;
    points.insert(points.end(), {0, 0, 1});
    // The shared face is wound 0, 1, 2 in the first tetrahedron and 0, 2, 1 in the second, since
    // each winding points out of its own tetrahedron.
    const auto poly = polyOf({0, 1, 2, 3, 0, 2, 1, 4});
    TetPolyConverter c;
    ASSERT_EQ(c.asTetMesh(5, points.data(), 8, poly.data()), 0) << c.message();
    // The second tetrahedron went in as 0, 2, 1, 4 and comes back as 0, 1, 4, 2: its face 0, 1, 4
    // supplies the first three nodes and node 2 is the apex.
    EXPECT_EQ(tetsOf(c), (std::vector<int>{0, 1, 2, 3, 0, 1, 4, 2}));
    // Needs the tetrahedra that asTetMesh has just stored. Bit k of a mask is set when the face
    // opposite corner k belongs to no other tetrahedron.
    c.boundaryFaceMasks();
    ASSERT_NE(c.masks, nullptr);
    EXPECT_EQ(c.masks[0], 0b0111); // face opposite node 3 is shared
    EXPECT_EQ(c.masks[1], 0b1011); // face opposite node 2 (node 4) is shared
}

// A marker that no case uses as a real count; -1 would be easy to confuse with the negative counts
// under test, such as -4.
constexpr int kFromSize = INT_MIN;

struct FailureCase {
    const char* what;
    std::vector<double> points;
    std::vector<int> triangles;
    int triangleCount; // kFromSize: size / 3
    const char* message;
};

TEST(TetPolyConverter, AsTetMeshFailuresGiveExactTextsAndEmptyOutputs) {
    // Eight points at the origin make indices 5 and 7 valid but leave every triangle without area.
    // The expected duplicate-vertex text therefore shows that indices are checked before geometry.
    const std::vector<double> eight(24, 0.0);
    // An apex must lie strictly behind its face. In the mirror image node 3 sits at z = 1, in
    // front of face 0, and in the flat case it lies in the plane of face 0, so neither has one.
    const FailureCase cases[] = {
        {"mirror image",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
         {0, 1, 2, 0, 2, 3, 0, 3, 1, 3, 2, 1},
         kFromSize,
         "ERROR: face 0 has no apex"},
        {"unknown vertex",
         kTetPoints,
         {0, 1, 2, 0, 2, 4, 0, 3, 1, 3, 2, 1},
         kFromSize,
         "ERROR: face 1 refers to unknown vertex (4)"},
        {"negative vertex",
         kTetPoints,
         {0, 1, 2, 0, 2, 3, 0, -3, 1, 3, 2, 1},
         kFromSize,
         "ERROR: face 2 refers to unknown vertex (-3)"},
        {"duplicate vertex",
         eight,
         {5, 5, 7, 0, 1, 2, 0, 1, 2, 0, 1, 2},
         kFromSize,
         "ERROR: face 0 has duplicate vertex (5)"},
        {"duplicate first and last",
         eight,
         {5, 7, 5, 0, 1, 2, 0, 1, 2, 0, 1, 2},
         kFromSize,
         "ERROR: face 0 has duplicate vertex (5)"},
        {"six faces",
         kTetPoints,
         {0, 1, 2, 0, 2, 3, 0, 3, 1, 3, 2, 1, 0, 1, 2, 0, 1, 2},
         kFromSize,
         "ERROR: bad number of faces (6) for a tetrahedral mesh"},
        {"negative faces", kTetPoints, {}, -4, "ERROR: bad number of faces (-4) for a tetrahedral mesh"},
        {"collinear nodes",
         {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, -1},
         {0, 1, 2, 0, 2, 3, 0, 3, 1, 3, 2, 1},
         kFromSize,
         "ERROR: degenerate triangle"},
        {"flat tetrahedron",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
         {0, 1, 2, 0, 2, 3, 0, 3, 1, 3, 2, 1},
         kFromSize,
         "ERROR: face 0 has no apex"},
    };
    for (const auto& c : cases) {
        TetPolyConverter conv;
        // Earlier outputs go too.
        ASSERT_EQ(conv.asPolyMesh(1, kTet.data()), 0);
        const int count = c.triangleCount != kFromSize ? c.triangleCount : static_cast<int>(c.triangles.size() / 3);
        EXPECT_EQ(conv.asTetMesh(static_cast<int>(c.points.size() / 3), c.points.data(), count, c.triangles.data()), 1)
            << c.what;
        EXPECT_STREQ(conv.message(), c.message) << c.what;
        EXPECT_EQ(conv.triangleCount, 0) << c.what;
        EXPECT_EQ(conv.triangles, nullptr) << c.what;
        EXPECT_EQ(conv.tets, nullptr) << c.what;
    }
}

TEST(TetPolyConverter, OtherOperationsFailWithExactTexts) {
    TetPolyConverter c;
    const std::vector<int> six(18, 0);
    EXPECT_EQ(c.reverseAsPolyMesh(6, six.data()), 1);
    EXPECT_STREQ(c.message(), "ERROR: bad number of faces (6) for a tetrahedral mesh");
    EXPECT_EQ(c.reverseAsPolyMesh(-4, six.data()), 1);
    EXPECT_STREQ(c.message(), "ERROR: bad number of faces (-4) for a tetrahedral mesh");
    EXPECT_EQ(c.asPolyMesh(-1, kTet.data()), 1);
    EXPECT_STREQ(c.message(), "ERROR: negative number of tetrahedra (-1)");
    // The count is refused before the null points matter.
    EXPECT_EQ(c.asTetMesh(-3, nullptr, 4, six.data()), 1);
    EXPECT_STREQ(c.message(), "ERROR: negative number of vertices (-3)");
    EXPECT_EQ(c.asPolyMesh(4, nullptr), 1);
    // The message must stay a single line, because the log ends each one with its own newline.
    EXPECT_EQ(std::strchr(c.message(), '\n'), nullptr);
}

TEST(TetPolyConverter, MissingFaceFails) {
    std::vector<double> points = kTetPoints;
    points.insert(points.end(), {0, 0, 1});
    auto poly = polyOf({0, 1, 2, 3, 0, 2, 1, 4});
    // Face 6 of the second tetrahedron replaced by a copy of a face of the first.
    std::copy(poly.begin() + 3, poly.begin() + 6, poly.begin() + 18);
    const auto result = asTetMesh(points, poly);
    EXPECT_EQ(result.code, 1);
    // Several checks could notice the damage first, so the test accepts three texts and does not
    // fix their order.
    EXPECT_TRUE(result.message == "ERROR: tetrahedral mesh incomplete" ||
                result.message.find("has no apex") != std::string::npos ||
                result.message.find("conflicting apexes") != std::string::npos)
        << result.message;
}

// Every output of a converter holding tetrahedra, triangles and masks, by value and address.
struct ConverterOutputs {
    const int* tets;
    const int* triangles;
    const int* masks;
    std::vector<int> tetValues, triangleValues;
    std::vector<int> maskValues;
    // Compares addresses as well as contents, so an array that was reallocated with equal values
    // still counts as changed.
    bool operator==(const ConverterOutputs&) const = default;
};
ConverterOutputs outputsOf(const TetPolyConverter& c) {
    ConverterOutputs o{c.tets, c.triangles, c.masks, {}, {}, {}};
    if (c.tets) o.tetValues.assign(c.tets, c.tets + 4 * c.tetCount);
    if (c.triangles) o.triangleValues.assign(c.triangles, c.triangles + 3 * c.triangleCount);
    if (c.masks) o.maskValues.assign(c.masks, c.masks + c.tetCount);
    return o;
}

TEST(TetPolyConverter, ZeroCountSucceedsAndLeavesEveryOutputAsItWas) {
    const std::vector<int> poly = polyOf(kTet);
    struct Case {
        const char* what;
        int (*call)(TetPolyConverter&, const std::vector<int>& poly);
    };
    // Faces without points count as nothing to do: the call returns 0 and does not report an
    // unknown vertex.
    const Case cases[] = {
        {"asPolyMesh of 0", [](TetPolyConverter& c, const std::vector<int>&) { return c.asPolyMesh(0, nullptr); }},
        {"reverseAsPolyMesh of 0",
         [](TetPolyConverter& c, const std::vector<int>&) { return c.reverseAsPolyMesh(0, nullptr); }},
        {"asTetMesh of nothing",
         [](TetPolyConverter& c, const std::vector<int>&) { return c.asTetMesh(0, nullptr, 0, nullptr); }},
        {"asTetMesh of points without faces",
         [](TetPolyConverter& c, const std::vector<int>&) { return c.asTetMesh(4, kTetPoints.data(), 0, nullptr); }},
        {"asTetMesh of faces without points",
         [](TetPolyConverter& c, const std::vector<int>& p) { return c.asTetMesh(0, nullptr, 4, p.data()); }},
    };
    for (const Case& k : cases) {
        TetPolyConverter fresh;
        EXPECT_EQ(k.call(fresh, poly), 0) << k.what;
        EXPECT_EQ(outputsOf(fresh), outputsOf(TetPolyConverter())) << k.what;
        EXPECT_EQ(fresh.tetCount + fresh.triangleCount, 0) << k.what;

        TetPolyConverter c;
        ASSERT_EQ(c.asPolyMesh(1, kTet.data()), 0);
        // The order matters: asPolyMesh makes the triangles, the reverse makes the tetrahedra from
        // them, and the masks need the tetrahedra. Afterwards all three outputs are present, so a
        // change to one of them shows.
        ASSERT_EQ(c.reverseAsPolyMesh(4, c.triangles), 0);
        c.boundaryFaceMasks();
        ASSERT_NE(c.masks, nullptr);
        EXPECT_EQ(c.masks[0], 15); // a tetrahedron alone has every face on the boundary
        const ConverterOutputs before = outputsOf(c);
        EXPECT_EQ(k.call(c, poly), 0) << k.what;
        EXPECT_EQ(outputsOf(c), before) << k.what;
        EXPECT_EQ(c.tetCount, 1) << k.what;
        EXPECT_EQ(c.triangleCount, 4) << k.what;
        EXPECT_STREQ(c.message(), "") << k.what;
    }
}

TEST(TetPolyConverter, ReleaseEmptiesEveryOutput) {
    TetPolyConverter c;
    ASSERT_EQ(c.asPolyMesh(1, kTet.data()), 0);
    ASSERT_EQ(c.reverseAsPolyMesh(4, c.triangles), 0);
    c.boundaryFaceMasks();
    c.release();
    EXPECT_EQ(c.tets, nullptr);
    EXPECT_EQ(c.triangles, nullptr);
    EXPECT_EQ(c.masks, nullptr);
    // The counts must go with the pointers, or a caller looping up to tetCount would read through
    // null.
    EXPECT_EQ(c.tetCount + c.triangleCount, 0);
}

TEST(TetPolyConverter, CubeGridIsRecoveredWhateverTheFaceOrder) {
    for (double scale : {1.0, 1e-30, 1e-82, 1e30}) { // 1e-82: squared normals underflow
        const CubeGridMesh grid = makeCubeGridMesh(3, scale);
        // 3 * 3 * 3 cells of 6 tetrahedra each.
        ASSERT_EQ(grid.tetCount(), 162);
        const auto poly = polyOf(grid.tets);
        const auto reference = asTetMesh(grid.points, poly);
        ASSERT_EQ(reference.code, 0) << reference.message;
        ASSERT_EQ(reference.tets.size(), grid.tets.size());

        auto expected = sortedQuads(grid.tets);
        std::sort(expected.begin(), expected.end());
        const auto got = sortedQuads(reference.tets);
        // Only the expected list was sorted by the test, so this shows that the converter itself
        // returns the tetrahedra ordered by their sorted nodes.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        EXPECT_EQ(got, expected);
        for (size_t t = 0; t < reference.tets.size(); t += 4)
            EXPECT_LT(tetOrientation(grid.points.data(), &reference.tets[t]), 0) << scale;

        // Canonical form: converting the result again changes nothing.
        EXPECT_EQ(asTetMesh(grid.points, polyOf(reference.tets)).tets, reference.tets);
        for (unsigned seed : {1u, 2u}) {
            EXPECT_EQ(asTetMesh(grid.points, shuffleFaces(poly, seed, false)).tets, reference.tets) << seed;
            // Rotated faces may change which corner a tetrahedron starts with, so only node sets
            // and orientation are compared, whereas the unrotated shuffle above must match
            // exactly.
            const auto rotated = asTetMesh(grid.points, shuffleFaces(poly, seed + 10, true));
            ASSERT_EQ(rotated.code, 0) << rotated.message;
            EXPECT_EQ(sortedQuads(rotated.tets), got);
            for (size_t t = 0; t < rotated.tets.size(); t += 4)
                EXPECT_LT(tetOrientation(grid.points.data(), &rotated.tets[t]), 0);
        }
    }
}

// A tetrahedron split again and again at a random inner point of a random tetrahedron: many
// faces then have a second node behind them that neighbours all three corners.
TEST(TetPolyConverter, RandomlySplitTetrahedraAreRecovered) {
    for (unsigned seed = 0; seed < 10; ++seed) {
        std::mt19937 rng(seed);
        std::vector<double> points = kTetPoints;
        std::vector<int> tets = kTet;
        // Each split removes one tetrahedron and adds four, so 40 splits give 1 + 40 * 3 = 121.
        for (int split = 0; split < 40; ++split) {
            const size_t t = 4 * (rng() % (tets.size() / 4));
            const int q[4] = {tets[t], tets[t + 1], tets[t + 2], tets[t + 3]};
            double w[4], sum = 0;
            // Weights lie between 0.1 and 1.099, so after dividing by the sum each share is at
            // least 0.1 / 3.397, about 0.03. The new point stays clearly inside and no part comes
            // out flat.
            for (double& x : w) sum += x = 0.1 + static_cast<double>(rng() % 1000) / 1000.0;
            // Taken before the coordinates are appended, so it is the index the new point will
            // get.
            const int v = static_cast<int>(points.size() / 3);
            for (int a = 0; a < 3; ++a) {
                double c = 0;
                for (int i = 0; i < 4; ++i) c += w[i] / sum * points[3 * q[i] + a];
                points.push_back(c);
            }
            tets.erase(tets.begin() + static_cast<long>(t), tets.begin() + static_cast<long>(t + 4));
            int parts[4][4] = {
                {q[0], q[1], q[2], v}, {q[0], q[2], q[3], v}, {q[0], q[3], q[1], v}, {q[3], q[2], q[1], v}};
            for (auto& part : parts) {
                // Swapping two corners flips the sign. asPolyMesh gives outward faces only for a
                // negative orientation, and asTetMesh would find no apex behind inward ones.
                if (tetOrientation(points.data(), part) > 0) std::swap(part[1], part[2]);
                tets.insert(tets.end(), part, part + 4);
            }
        }
        const auto result = asTetMesh(points, shuffleFaces(polyOf(tets), seed, true));
        ASSERT_EQ(result.code, 0) << result.message;
        auto expected = sortedQuads(tets);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedQuads(result.tets), expected) << seed;
        for (size_t t = 0; t < result.tets.size(); t += 4)
            EXPECT_LT(tetOrientation(points.data(), &result.tets[t]), 0) << seed;
    }
}

TEST(TetPolyConverter, CubeGridHas108BoundaryFaces) {
    const CubeGridMesh grid = makeCubeGridMesh(3);
    TetPolyConverter c;
    ASSERT_EQ(c.asPolyMesh(grid.tetCount(), grid.tets.data()), 0);
    ASSERT_EQ(c.reverseAsPolyMesh(c.triangleCount, c.triangles), 0);
    c.boundaryFaceMasks();
    int bits = 0;
    for (int t = 0; t < c.tetCount; ++t) {
        // Only the low four bits, one per face, may be set.
        EXPECT_EQ(c.masks[t] & ~15, 0);
        bits += std::popcount(static_cast<unsigned>(c.masks[t]));
    }
    // Six sides of 9 squares, each cut into 2 triangles, make 108.
    EXPECT_EQ(bits, 6 * 9 * 2);
}

TEST(TetPolyConverter, SegmentCrossingCases) {
    struct Case {
        const char* what;
        double p[3], q[3];
        bool ccw, cw; // answer against the triangle and against its mirror winding
    };
    const double t0[3] = {0, 0, 0}, t1[3] = {1, 0, 0}, t2[3] = {0, 1, 0};
    // The triangle lies in the plane z = 0. A segment that ends on it from one side counts as
    // crossing, while one that runs within the plane does not, even where it passes over the
    // triangle.
    const Case cases[] = {
        {"through the middle", {0.2, 0.2, 1}, {0.2, 0.2, -1}, true, true},
        {"both above", {0.2, 0.2, 1}, {0.2, 0.2, 0.5}, false, false},
        {"beside the triangle", {2, 2, 1}, {2, 2, -1}, false, false},
        {"ending inside the triangle", {0.2, 0.2, 0}, {0.2, 0.2, -1}, true, true},
        {"lying in the plane across it", {-1, 0.2, 0}, {2, 0.2, 0}, false, false},
        {"lying in the plane outside it", {-1, -1, 0}, {-2, -1, 0}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(segmentCrossesTriangle(c.p, c.q, t0, t1, t2), c.ccw) << c.what;
        EXPECT_EQ(segmentCrossesTriangle(c.p, c.q, t0, t2, t1), c.cw) << c.what;
    }
    // With this corner all three lie on the x axis, so the triangle has no area and the answer
    // must be false.
    const double line[3] = {2, 0, 0};
    EXPECT_FALSE(segmentCrossesTriangle(cases[0].p, cases[0].q, t0, t1, line));
}

TEST(TetPolyConverter, SeededRandomMeshesNeverCrash) {
    // A fixed seed repeats the same sequence of numbers, so a failing round can be run again.
    std::mt19937 rng(2024);
    const CubeGridMesh grid = makeCubeGridMesh(2);
    const auto gridPoly = polyOf(grid.tets);
    for (int round = 0; round < 300; ++round) {
        std::vector<double> points;
        std::vector<int> triangles;
        if (round % 2 == 0) {
            // The grid with a few faces corrupted, dropped or swapped.
            points = grid.points;
            triangles = shuffleFaces(gridPoly, static_cast<unsigned>(round), round % 4 == 0);
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const size_t at = rng() % triangles.size();
                switch (rng() % 3) {
                case 0:
                    // Gives -1 up to vertexCount, so both ends are just outside the valid indices.
                    triangles[at] = static_cast<int>(rng() % (grid.vertexCount() + 2)) - 1;
                    break;
                case 1:
                    // Removes a whole block of 12 indices, or four faces, so the face count stays
                    // a multiple of four and the mesh gets past the count check. For at = 17 it
                    // drops indices 12 to 23.
                    triangles.erase(triangles.begin() + static_cast<long>(at - at % 12),
                                    triangles.begin() + static_cast<long>(at - at % 12 + 12));
                    break;
                default:
                    std::swap(triangles[at], triangles[rng() % triangles.size()]);
                    break;
                }
            }
        } else {
            // A few points on a small integer lattice (many coplanar and equal ones) with
            // random faces: lots of apex candidates on both sides.
            const int vertexCount = 5 + static_cast<int>(rng() % 8);
            // Coordinates are 0, 1 or 2, which leaves 27 possible positions for 5 to 12 points.
            for (int v = 0; v < 3 * vertexCount; ++v) points.push_back(static_cast<double>(rng() % 3));
            // 4 to 24 faces in steps of four, so the count itself is never the reason for a
            // failure.
            const int faces = 4 * (1 + static_cast<int>(rng() % 6));
            for (int k = 0; k < 3 * faces; ++k) triangles.push_back(static_cast<int>(rng() % vertexCount));
        }
        TetPolyConverter c;
        const int count = static_cast<int>(triangles.size() / 3);
        const int code = c.asTetMesh(static_cast<int>(points.size() / 3), points.data(), count, triangles.data());
        // Either outcome is accepted, but success must leave tetrahedra that the other operations
        // can use, and failure must leave a message and no tetrahedra.
        if (code == 0) {
            EXPECT_EQ(c.tetCount, count / 4);
            c.boundaryFaceMasks();
            EXPECT_EQ(c.asPolyMesh(c.tetCount, c.tets), 0);
        } else {
            EXPECT_EQ(std::strncmp(c.message(), "ERROR: ", 7), 0) << c.message();
            EXPECT_EQ(c.tets, nullptr);
        }
    }
}

TEST(TetPolyConverter, FailuresAreAppendedToAnOpenLog) {
    char path[] = "/tmp/tetPolyLogXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp both creates and opens the file; only its name is needed, since the converter opens
    // the log by path.
    close(fd);
    {
        // The inner scope ends the converter before the file is read, so the result does not hang
        // on when the log is flushed.
        TetPolyConverter c;
        ASSERT_TRUE(c.openLog(path));
        EXPECT_EQ(c.asPolyMesh(-2, nullptr), 1);
        EXPECT_EQ(c.reverseAsPolyMesh(3, nullptr), 1);
    }
    FILE* f = std::fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    std::remove(path);
    // Both lines must be there in call order, whereas message() gives only the latest failure.
    EXPECT_EQ(std::string(text, n),
              "ERROR: negative number of tetrahedra (-2)\n"
              "ERROR: bad number of faces (3) for a tetrahedral mesh\n");
}
