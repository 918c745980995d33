/*
 * Draws small pixel images, feeds them as layers to splintVectorizer and checks the prisms it
 * hands back. The mesh tests go through run(), which adds the images, calls generate() and copies
 * the output arrays into a Mesh; signedAreaXY(), checkClosedVolume() and hasPoint() then measure
 * that copy. The usual 40-texel image covers 4 x 4 units, so a texel is 0.1 units; rows become y
 * and columns x, so row 28, column 20 is expected at (2.0, 2.8). Two tests drive the vectorizer
 * directly, to see its refusals and its raw index arrays.
 */
#include "splintVectorizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int kWhite = static_cast<int>(0xffffff00u);
constexpr int kBlack = 0;
constexpr int kRed = static_cast<int>(0xff000000u);

// A drawing on a white image: one-texel black lines and 3 x 3 red markers.
struct Image {
    int width, height;
    std::vector<int> pixels;
    explicit Image(int w = 40, int h = 40) : width(w), height(h), pixels(static_cast<size_t>(w * h), kWhite) {}
    void set(int r, int c, int value) { pixels[static_cast<size_t>(r * width + c)] = value; }
    // Horizontal, vertical or 45-degree line from (r0, c0) to (r1, c1), both ends included.
    void line(int r0, int c0, int r1, int c1) {
        const int dr = (r1 > r0) - (r1 < r0), dc = (c1 > c0) - (c1 < c0);
        // The loop ends only when row and column reach the end together. From (5, 35) to (20, 20)
        // both take 15 steps; a line at another slope would miss its end and write past the image.
        // Equal ends set one texel.
        for (int r = r0, c = c0;; r += dr, c += dc) {
            set(r, c, kBlack);
            if (r == r1 && c == c1) break;
        }
    }
    // A marker overwrites the line under it, so draw it after the lines; its centre must lie at
    // least one texel inside the image.
    void marker(int r, int c) {
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j) set(r + i, c + j, kRed);
    }
    void frame(int lo, int hi, bool markers = true) {
        line(lo, lo, lo, hi);
        line(hi, lo, hi, hi);
        line(lo, lo, hi, lo);
        line(lo, hi, hi, hi);
        if (markers)
            for (int r : {lo, hi})
                for (int c : {lo, hi}) marker(r, c);
    }
};

struct Mesh {
    int result = 0;
    std::vector<double> points;
    std::vector<std::vector<int>> faces;
    std::string message;
};

Mesh run(const std::vector<Image>& layers, int options = 0) {
    splintVectorizer v;
    for (const Image& im : layers) EXPECT_EQ(v.addLayer(im.width, im.height, im.pixels.data(), 4, 4, 0.5, 0, 0), 0);
    Mesh m;
    m.result = v.generate(1, 0, 0, 1, options);
    m.message = v.message();
    if (v.outVertexCount > 0) m.points.assign(v.outPoints, v.outPoints + 3 * v.outVertexCount);
    // Face corners lie back to back and faces differ in size, so `at` carries the start of the
    // current face: sizes 4, 4, 5 start at 0, 4 and 8.
    for (int f = 0, at = 0; f < v.outFaceCount; ++f) {
        m.faces.emplace_back(v.outFaceIndices + at, v.outFaceIndices + at + v.outFaceSizes[f]);
        at += v.outFaceSizes[f];
    }
    return m;
}

// Shoelace sum over x and y: positive when the corners run counter-clockwise seen from +z,
// negative when clockwise.
double signedAreaXY(const Mesh& m, const std::vector<int>& face) {
    double a = 0;
    for (size_t i = 0; i < face.size(); ++i) {
        const double* p = &m.points[3 * static_cast<size_t>(face[i])];
        const double* q = &m.points[3 * static_cast<size_t>(face[(i + 1) % face.size()])];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return a / 2;
}

// Closed and outward: every directed edge has its reverse as often as itself, every face has
// three or more distinct vertices, and the enclosed volume is positive.
double checkClosedVolume(const Mesh& m) {
    std::map<std::pair<int, int>, int> directed;
    double volume = 0;
    for (const auto& face : m.faces) {
        EXPECT_GE(face.size(), 3u);
        for (size_t i = 0; i < face.size(); ++i) {
            const int a = face[i], b = face[(i + 1) % face.size()];
            EXPECT_NE(a, b);
            // The balance of a-b rises for a use in that direction and falls for one in the other,
            // so it ends at 0 when both occur equally often.
            ++directed[{a, b}];
            --directed[{b, a}];
        }
        const double* o = &m.points[3 * static_cast<size_t>(face[0])];
        // Fans the face from its first corner; a triangle and the origin span a tetrahedron of
        // signed volume det / 6, and over a closed surface the parts outside the body cancel.
        for (size_t i = 1; i + 1 < face.size(); ++i) {
            const double* p = &m.points[3 * static_cast<size_t>(face[i])];
            const double* q = &m.points[3 * static_cast<size_t>(face[i + 1])];
            volume += (o[0] * (p[1] * q[2] - p[2] * q[1]) - o[1] * (p[0] * q[2] - p[2] * q[0]) +
                       o[2] * (p[0] * q[1] - p[1] * q[0])) /
                      6;
        }
    }
    for (const auto& [edge, balance] : directed) EXPECT_EQ(balance, 0) << edge.first << "-" << edge.second;
    EXPECT_GT(volume, 0);
    return volume;
}

bool hasPoint(const Mesh& m, double x, double y, double z) {
    for (size_t i = 0; i < m.points.size(); i += 3)
        if (std::fabs(m.points[i] - x) < 1e-9 && std::fabs(m.points[i + 1] - y) < 1e-9 &&
            std::fabs(m.points[i + 2] - z) < 1e-9)
            return true;
    return false;
}

// The line ends on the frame's two sides without markers, so the cell corners at (0.5, 2.0) and
// (3.4, 2.0) have to come from the junctions alone.
Image middleLine(bool marker) {
    Image im;
    im.frame(5, 34);
    im.line(20, 5, 20, 34);
    if (marker) im.marker(20, 20);
    return im;
}

TEST(splintVectorizer, FrameGivesOnePrism) {
    const Mesh m = run({[] {
        Image im;
        im.frame(5, 34);
        return im;
    }()});
    ASSERT_EQ(m.result, 0);
    // The four corners at the layer's top come first, then the same four at its bottom; texels 5
    // and 34 times 0.1 give 0.5 and 3.4.
    const std::vector<double> expected = {0.5, 0.5, 1,   3.4, 0.5, 1,   0.5, 3.4, 1,   3.4, 3.4, 1,
                                          0.5, 0.5, 0.5, 3.4, 0.5, 0.5, 0.5, 3.4, 0.5, 3.4, 3.4, 0.5};
    ASSERT_EQ(m.points.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(m.points[i], expected[i], 1e-12) << i;
    ASSERT_EQ(m.faces.size(), 6u);
    EXPECT_EQ(m.faces[0].size(), 4u);
    EXPECT_NEAR(signedAreaXY(m, m.faces[0]), 2.9 * 2.9, 1e-9); // top cap counter-clockwise
    EXPECT_NEAR(signedAreaXY(m, m.faces[1]), -2.9 * 2.9, 1e-9);
    for (int v : m.faces[0]) EXPECT_EQ(m.points[3 * static_cast<size_t>(v) + 2], 1);
    for (int v : m.faces[1]) EXPECT_EQ(m.points[3 * static_cast<size_t>(v) + 2], 0.5);
    EXPECT_NEAR(checkClosedVolume(m), 2.9 * 2.9 * 0.5, 1e-9);
}

struct CellCase {
    const char* name;
    Image image;
    int options;
    size_t points, faces, capSize;
};

TEST(splintVectorizer, TwoCellsAndTheirBends) {
    Image hanging = middleLine(false);
    hanging.line(20, 20, 28, 20);
    hanging.marker(28, 20);
    // Six corners a level (four of the frame, two junctions) make 12 points, and two cells with
    // two caps and four walls make 12 faces. A kept bend adds one corner a level and one wall to
    // each cell: 14 and 14.
    const CellCase cases[] = {
        {"middle line", middleLine(false), 0, 12, 12, 4},
        {"marker removed", middleLine(true), 0, 12, 12, 4},
        {"marker kept", middleLine(true), splintVectorizer::kNonconvex, 14, 14, 5},
        {"hanging straightened", hanging, 0, 12, 12, 4},
        {"hanging bent", hanging, splintVectorizer::kNonconvex, 14, 14, 5},
    };
    for (const CellCase& c : cases) {
        const Mesh m = run({c.image}, c.options);
        ASSERT_EQ(m.result, 0) << c.name;
        EXPECT_EQ(m.points.size(), 3 * c.points) << c.name;
        ASSERT_EQ(m.faces.size(), c.faces) << c.name;
        EXPECT_EQ(m.faces[0].size(), c.capSize) << c.name;
        EXPECT_EQ(m.faces[1].size(), c.capSize) << c.name;
        // With two cells both top caps come first, so the first two faces turn counter-clockwise.
        EXPECT_GT(signedAreaXY(m, m.faces[0]), 0) << c.name;
        EXPECT_GT(signedAreaXY(m, m.faces[1]), 0) << c.name;
        // Wherever the wall between the cells runs, one gains what the other loses, so the volume
        // stays that of the frame.
        EXPECT_NEAR(checkClosedVolume(m), 2.9 * 2.9 * 0.5, 1e-9) << c.name;
        EXPECT_TRUE(hasPoint(m, 0.5, 2.0, 1)) << c.name;
        EXPECT_TRUE(hasPoint(m, 3.4, 2.0, 0.5)) << c.name;
    }
    EXPECT_TRUE(hasPoint(run({hanging}, splintVectorizer::kNonconvex), 2.0, 2.8, 1));
    EXPECT_FALSE(hasPoint(run({hanging}, 0), 2.0, 2.8, 1));
}

TEST(splintVectorizer, NothingToCutGivesAnEmptyMesh) {
    Image lone;
    lone.line(10, 10, 10, 30);
    lone.marker(10, 10);
    lone.marker(10, 30);
    Image white;
    Image crossless;
    crossless.line(10, 5, 10, 30);
    // None of these drawings encloses a cell, with or without markers at the line's ends. That
    // counts as success with no output.
    for (const Image* im : {&lone, &white, &crossless}) {
        const Mesh m = run({*im});
        EXPECT_EQ(m.result, 0);
        EXPECT_TRUE(m.points.empty());
        EXPECT_TRUE(m.faces.empty());
    }
    EXPECT_EQ(run({white}).message, "WARNING: makeSplinters(): empty layer");
}

TEST(splintVectorizer, RefusesMissingAndUnaddressableLayers) {
    splintVectorizer v;
    EXPECT_EQ(v.generate(1, 0, 0, 1, 0), -1);
    EXPECT_STREQ(v.message(), "ERROR: generate(): no layers");
    EXPECT_EQ(v.addLayer(-1, 5, nullptr, 1, 1, 1, 0, 0), -1);
    EXPECT_STREQ(v.message(), "ERROR: getLayer(): malloc(0) failed");
    // The size in the message is 4 * (100000 + 2) * (100000 + 2) bytes, which does not fit in 32
    // bits.
    EXPECT_EQ(v.addLayer(100000, 100000, nullptr, 1, 1, 1, 0, 0), -1);
    EXPECT_STREQ(v.message(), "ERROR: getLayer(): malloc(40001600016) failed");
    EXPECT_EQ(v.generate(1, 0, 0, 1, 0), -1);
    EXPECT_EQ(v.outVertexCount, 0);
}

TEST(splintVectorizer, SecondLayerLiesBelowTheFirst) {
    Image frame;
    frame.frame(5, 34);
    const Mesh m = run({frame, frame});
    ASSERT_EQ(m.result, 0);
    ASSERT_EQ(m.points.size(), 3u * 16);
    ASSERT_EQ(m.faces.size(), 12u);
    // The second layer starts where the first ends, top at 0.5 and bottom at 0, and has points of
    // its own even at the shared height.
    for (size_t i = 8; i < 12; ++i) EXPECT_EQ(m.points[3 * i + 2], 0.5);
    for (size_t i = 12; i < 16; ++i) EXPECT_EQ(m.points[3 * i + 2], 0.0);
    for (size_t f = 6; f < 12; ++f)
        for (int v : m.faces[f]) EXPECT_GE(v, 8);
    EXPECT_NEAR(checkClosedVolume(m), 2 * 2.9 * 2.9 * 0.5, 1e-9);
}

// The cell between two corners that share the top wall and a two-edge marker below them is a
// triangle; straightening the marker away would flatten it, so it stays.
TEST(splintVectorizer, TriangleApexBetweenCellsStays) {
    Image im;
    im.frame(5, 35);
    im.line(5, 5, 20, 20);
    im.line(5, 35, 20, 20);
    im.marker(20, 20);
    const Mesh m = run({im});
    ASSERT_EQ(m.result, 0) << m.message;
    EXPECT_TRUE(hasPoint(m, 2.0, 2.0, 1));
    ASSERT_EQ(m.faces.size(), 12u); // two caps each, 4 + 2 x 2 walls
    EXPECT_EQ(m.faces[0].size(), 3u);
    EXPECT_EQ(m.faces[1].size(), 5u);
    EXPECT_GT(signedAreaXY(m, m.faces[0]), 0);
    EXPECT_NEAR(checkClosedVolume(m), (signedAreaXY(m, m.faces[0]) + signedAreaXY(m, m.faces[1])) * 0.5, 1e-9);
}

// A marker blob over the top 1500 rows of a 1700-wide image: 2.55 million texels gathered
// without recursion, and column sums past 2^31 that must not wrap. Two lines hang from it to
// markers joined by a third line, making one triangle cell with the blob's centre as apex.
TEST(splintVectorizer, LargeMarkerBlobKeepsItsCentre) {
    Image im(1700, 1700);
    // Rows 0 to 1499 and columns 0 to 1699 average to 749.5 and 849.5, the expected apex. The
    // column sum is 849.5 * 2550000 = 2166225000, above 2^31 = 2147483648.
    std::fill(im.pixels.begin(), im.pixels.begin() + 1500 * 1700, kRed);
    im.line(1500, 200, 1650, 200);
    im.line(1500, 1500, 1650, 1500);
    im.line(1650, 200, 1650, 1500);
    im.marker(1650, 200);
    im.marker(1650, 1500);
    const Mesh m = run({im});
    ASSERT_EQ(m.result, 0) << m.message;
    EXPECT_EQ(m.points.size(), 3u * 6);
    EXPECT_TRUE(hasPoint(m, 849.5 * 4 / 1700, 749.5 * 4 / 1700, 1));
    checkClosedVolume(m);
}

TEST(splintVectorizer, RandomDrawingsNeverBreakTheMesh) {
    std::mt19937 rng(36);
    for (int round = 0; round < 60; ++round) {
        Image im(24, 24);
        for (int& p : im.pixels) {
            // The fixed seed and a plain remainder give the same drawings on every platform: about
            // three texels in ten black, one red.
            const unsigned pick = rng() % 10;
            p = pick < 3 ? kBlack : pick == 3 ? kRed : kWhite;
        }
        splintVectorizer v;
        ASSERT_EQ(v.addLayer(im.width, im.height, im.pixels.data(), 1, 1, 0.1, 0, 0), 0);
        const int result = v.generate(0, 0, 0, 1, static_cast<int>(rng() % 2));
        // A failing result is allowed for such noise; after success the indices handed out must
        // lie within the vertex list.
        if (result != 0) continue;
        for (int f = 0, at = 0; f < v.outFaceCount; ++f) {
            for (int i = 0; i < v.outFaceSizes[f]; ++i) {
                EXPECT_GE(v.outFaceIndices[at + i], 0);
                EXPECT_LT(v.outFaceIndices[at + i], v.outVertexCount);
            }
            at += v.outFaceSizes[f];
        }
    }
}

} // namespace
