/*
 * Feeds a surface mesh and a cage of polygons to splinterizer and measures the bricks that come
 * back. Input is built by hand here or by the fixtures, passed through one helper that registers
 * UV sets before the call, and the flat result arrays are then divided by brick. The checks rest
 * on geometry rather than on a particular triangulation: closed edges, volumes worked out
 * beforehand, positions on the cutting plane. UV sets have to be registered before the call that
 * is to use them, and results are read from the same object before its next call replaces them.
 */
#include "splinterizer.h"

#include "polygonSoup.h"
#include "surfaceFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using Cage = fixtures::PolygonSoup;

// Colour sets and tangents of d are not handed on, only points, normals, groups and UV sets. The
// return value of registerUVSet is dropped, so a bad set shows only through the result of
// splinterize.
int run(splinterizer& sp, const MeshData& d, const Cage& cage, std::string* out = nullptr) {
    for (const auto& s : d.uvSets)
        sp.registerUVSet(static_cast<int>(s.values.size() / 2), s.values.data(), static_cast<int>(s.indices.size()),
                         s.indices.data(), s.scale);
    // Capturing keeps printed text out of the test log and lets a caller attach it to a failed
    // assertion. The capture must be ended before returning, because gtest allows one stdout
    // capture at a time.
    testing::internal::CaptureStdout();
    // data() of an empty vector may be non-null, so absent normals, groups and normal indices are
    // turned into explicit null pointers.
    const int r = sp.splinterize(
        static_cast<int>(d.points.size() / 3), d.points.data(), static_cast<int>(d.normals.size() / 3),
        d.normals.empty() ? nullptr : d.normals.data(), 0, nullptr, nullptr, static_cast<int>(d.counts.size()),
        d.groups.empty() ? nullptr : d.groups.data(), d.counts.data(), d.indices.data(),
        d.normalIndices.empty() ? nullptr : d.normalIndices.data(), nullptr, static_cast<int>(cage.points.size() / 3),
        cage.points.data(), static_cast<int>(cage.sizes.size()), cage.sizes.data(), cage.indices.data());
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return r;
}

// The faces of one brick as a mesh view over the results.
struct BrickView {
    std::vector<int> faces;
};

// brickFaces is one flat list in brick order, so next runs on across bricks without a reset. With
// counts 12 and 16, the second brick takes entries 12 to 27.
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
    // Returns the index of the first stored position within the tolerance on all three axes, or
    // stores a new one. Corners that have separate point indices but the same position thus count
    // as one in the edge test below. The search is linear, which is enough for small bricks.
    auto weld = [&](int v) {
        const double* p = sp.points + 3 * v;
        for (size_t i = 0; i < welded.size(); ++i)
            if (std::fabs(welded[i][0] - p[0]) < 1e-9 && std::fabs(welded[i][1] - p[1]) < 1e-9 &&
                std::fabs(welded[i][2] - p[2]) < 1e-9)
                return static_cast<int>(i);
        welded.push_back({p[0], p[1], p[2]});
        return static_cast<int>(welded.size()) - 1;
    };
    // In a closed surface with consistent winding, neighbouring faces run along their common edge
    // in opposite directions, so a->b and b->a must occur once each.
    std::map<std::pair<int, int>, int> directed;
    volume = 0;
    for (int f : b.faces) {
        int w[3];
        for (int k = 0; k < 3; ++k) w[k] = weld(sp.faceVertexIndices[3 * f + k]);
        for (int k = 0; k < 3; ++k) ++directed[{w[k], w[(k + 1) % 3]}];
        // These references are taken only after all three weld calls, since a push_back there may
        // reallocate the vector and leave earlier references dangling.
        const auto &a = welded[static_cast<size_t>(w[0])], &bb = welded[static_cast<size_t>(w[1])],
                   &c = welded[static_cast<size_t>(w[2])];
        // Signed volume of the tetrahedron from the origin to the triangle, a . (b x c) / 6.
        // Corners (1,0,0), (0,1,0), (0,0,1) give 1/6; swapping two of them gives -1/6. Over a
        // closed brick the parts outside it cancel, so the origin may lie anywhere.
        volume += (a[0] * (bb[1] * c[2] - bb[2] * c[1]) - a[1] * (bb[0] * c[2] - bb[2] * c[0]) +
                   a[2] * (bb[0] * c[1] - bb[1] * c[0])) /
                  6;
    }
    problems.clear();
    // count() on a map is 0 or 1, so it tells only whether the reverse exists. Whether the reverse
    // is used more than once is found when the loop reaches that entry itself.
    for (const auto& [e, n] : directed)
        if (n != 1 || directed.count({e.second, e.first}) != 1) problems = "edge not matched by its reverse";
}

// Cube of volume 8 and diagonal 2 * sqrt(3), with one normal per face. The UV sets get scale 2
// from boxMesh.
MeshData cube02(int uvSets) {
    const double lo[3] = {0, 0, 0}, hi[3] = {2, 2, 2};
    return fixtures::boxMesh(lo, hi, true, uvSets, 0);
}

Cage twoBoxesSplittingAtX1() {
    Cage c;
    // Both boxes reach 1 beyond cube02 on its outer sides, so x = 1 is the only cage plane that
    // touches the cube.
    const double a0[3] = {-1, -1, -1}, a1[3] = {1, 3, 3}, b0[3] = {1, -1, -1}, b1[3] = {3, 3, 3};
    c.box(a0, a1);
    c.box(b0, b1, 0); // the wall x = 1 is already there
    return c;
}

TEST(Splinterizer, CubeCutIntoTwoBricksByTwoBoxCells) {
    splinterizer sp;
    const Cage cage = twoBoxesSplittingAtX1();
    // Six walls of the first box and five of the second; 12 would mean the common wall is there
    // twice.
    ASSERT_EQ(cage.sizes.size(), 11u);
    std::string out;
    ASSERT_EQ(run(sp, cube02(1), cage, &out), 0) << out;
    ASSERT_EQ(sp.brickCount, 2);
    // The set's scale is multiplied by the diagonal of the mesh's bounding box: 2 * 2 * sqrt(3).
    EXPECT_NEAR(sp.uvScales[0], 4 * std::sqrt(3.0), 1e-12);
    // The output is all triangles, which the 3 * f indexing below relies on. brickFaces is the
    // identity here, so the faces of brick 0 come before those of brick 1.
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
        // The plane x = 1 halves the cube, 1 * 2 * 2 = 4 on either side.
        EXPECT_NEAR(volume, 4, 1e-9) << b;
        total += volume;
        for (int f : bs[static_cast<size_t>(b)].faces) {
            for (int k = 0; k < 3; ++k) pointsOfBrick[b].insert(sp.faceVertexIndices[3 * f + k]);
            // Group -1 marks a face made to close the cut. The input groups are 10 to 15, so no
            // surface face can be mistaken for one.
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
            // Mean over all face corners, repeats included. It isn't the exact centroid, but it
            // lies on the brick's own side of x = 1, which is all the sign test needs: left of the
            // wall 1 - brickCentreX is positive and nx must be 1, right of it nx must be -1.
            double brickCentreX = 0;
            int n = 0;
            for (int g : bs[static_cast<size_t>(b)].faces)
                for (int k = 0; k < 3; ++k, ++n) brickCentreX += sp.points[3 * sp.faceVertexIndices[3 * g + k]];
            brickCentreX /= n;
            EXPECT_GT(nx * (1 - brickCentreX), 0);
        }
    }
    EXPECT_NEAR(total, 8, 1e-9);
    // Points on the cut exist once per brick, at equal positions under different indices, so
    // moving the points of one brick leaves the other as it was.
    for (int p : pointsOfBrick[0]) EXPECT_EQ(pointsOfBrick[1].count(p), 0u);
    // Flag -1 is expected only on corners lying on the cutting plane. Closing faces carry -2 on
    // their corners, so the ones counted here belong to surface faces.
    int cut = 0;
    for (int k = 0; k < 3 * sp.faceCount; ++k) {
        if (sp.faceVertexFlags[k] != -1) continue;
        ++cut;
        EXPECT_NEAR(sp.points[3 * sp.faceVertexIndices[k]], 1, 1e-12);
    }
    // Without this the loop above would also pass if no corner were flagged at all.
    EXPECT_GT(cut, 0);
}

// L hexagon (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) extruded from z0 to z1; the top cap first.
Cage lPrism(double z0, double z1, bool bottomFirst = false) {
    Cage c;
    const double xy[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    std::vector<std::array<double, 3>> top, bottom;
    for (const auto& p : xy) top.push_back({p[0], p[1], z1});
    for (int i = 5; i >= 0; --i) bottom.push_back({xy[i][0], xy[i][1], z0});
    if (bottomFirst) c.polygon(bottom);
    c.polygon(top);
    if (!bottomFirst) c.polygon(bottom);
    for (int i = 0; i < 6; ++i) {
        const auto& a = xy[i];
        const auto& b = xy[(i + 1) % 6];
        c.polygon({{a[0], a[1], z0}, {b[0], b[1], z0}, {b[0], b[1], z1}, {a[0], a[1], z1}});
    }
    return c;
}

// With no normals and no sets, run() passes null for normals and registers nothing.
MeshData boxSurface(const double lo[3], const double hi[3]) { return fixtures::boxMesh(lo, hi, false, 0, 0); }

// Sums signed volumes and ignores the closedness report, so a caller that cares about open bricks
// must check them itself. No bricks give 0.
double totalVolume(const splinterizer& sp) {
    double v = 0;
    for (const auto& b : bricks(sp)) {
        double vol;
        std::string problems;
        brickInvariants(sp, b, vol, problems);
        v += vol;
    }
    return v;
}

// Each block makes its own splinterizer, since registered sets and results live in the object and
// would carry over into the next case.
TEST(Splinterizer, EntryEdgeCases) {
    const double big0[3] = {-5, -5, -5}, big1[3] = {5, 5, 5};
    Cage bigBox;
    bigBox.box(big0, big1);
    Cage openBox;
    // One wall is left out, so these polygons enclose nothing.
    openBox.box(big0, big1, 5);
    Cage farBox;
    const double far0[3] = {10, 10, 10}, far1[3] = {11, 11, 11};
    farBox.box(far0, far1);

    { // no vertices: 0, nothing, registered sets stay for the next call
        splinterizer sp;
        const double uv[2] = {0, 0};
        // 24 entries fit the six quads of the box passed in the second call; all of them point at
        // the single UV.
        const int idx[24] = {};
        ASSERT_EQ(sp.registerUVSet(1, uv, 24, idx, 1), 0);
        MeshData none;
        none.counts = {};
        // An empty mesh counts as success and doesn't use up the registered set.
        EXPECT_EQ(run(sp, none, bigBox), 0);
        EXPECT_EQ(sp.faceCount + sp.vertexCount + sp.brickCount, 0);
        const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
        EXPECT_EQ(run(sp, boxSurface(lo, hi), bigBox), 0);
        // The set registered before the empty call arrives here, as neither mesh brings one of its
        // own.
        EXPECT_EQ(sp.uvSetCount, 1);
        // A second call without registering again has no sets.
        EXPECT_EQ(run(sp, boxSurface(lo, hi), bigBox), 0);
        // The successful call before took the set, so the list is empty again. Every index is then
        // out of range: the count getters answer -1 and the array getters null.
        EXPECT_EQ(sp.uvSetCount, 0);
        EXPECT_EQ(sp.getUVCount(0), -1);
        EXPECT_EQ(sp.getUVs(0), nullptr);
        EXPECT_EQ(sp.getUVIndices(-1), nullptr);
        EXPECT_EQ(sp.getColorCount(0), -1);
        EXPECT_EQ(sp.getColors(3), nullptr);
        EXPECT_EQ(sp.getColorIndices(0), nullptr);
    }
    { // all points equal
        splinterizer sp;
        MeshData d;
        d.points = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        d.counts = {3};
        d.indices = {0, 1, 2};
        // The bounding box has diagonal 0. Unlike a mesh without vertices, this is refused with
        // -1.
        EXPECT_EQ(run(sp, d, bigBox), -1);
        EXPECT_EQ(sp.faceCount + sp.vertexCount + sp.brickCount, 0);
    }
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    // A cage that catches nothing is no error: the call returns 0 with empty results.
    for (const Cage* cage : {&openBox, &farBox}) { // no closed cell; a cell missing the surface
        splinterizer sp;
        EXPECT_EQ(run(sp, boxSurface(lo, hi), *cage), 0);
        EXPECT_EQ(sp.faceCount, 0);
        EXPECT_EQ(sp.brickCount, 0);
    }
    { // a surface wholly inside one cell comes out as it went in
        splinterizer sp;
        MeshData d;
        d.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
        // Four triangles and one quad. The quad is split in two, which gives the six output faces.
        d.counts = {3, 3, 3, 3, 4};
        d.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 1, 4, 3, 2};
        d.groups = {5, 6, 7, 8, 9};
        ASSERT_EQ(run(sp, d, bigBox), 0);
        ASSERT_EQ(sp.brickCount, 1);
        ASSERT_EQ(sp.faceCount, 6);
        ASSERT_EQ(sp.vertexCount, 5);
        for (int i = 0; i < 15; ++i) EXPECT_NEAR(sp.points[i], d.points[static_cast<size_t>(i)], 1e-15);
        // Both halves of the quad keep the ID of input face 4, and with it group 5 + 4 = 9.
        const int ids[6] = {0, 1, 2, 3, 4, 4};
        for (int f = 0; f < 6; ++f) {
            EXPECT_EQ(sp.faceIDs[f], ids[f]);
            EXPECT_EQ(sp.faceGroups[f], 5 + ids[f]);
        }
        // The same triangles in input order; the conversion may start each at another corner.
        for (int f = 0; f < 4; ++f) {
            std::vector<int> got(sp.faceVertexIndices + 3 * f, sp.faceVertexIndices + 3 * f + 3);
            const std::vector<int> want(d.indices.begin() + 3 * f, d.indices.begin() + 3 * f + 3);
            while (got[0] != want[0]) std::rotate(got.begin(), got.begin() + 1, got.end());
            EXPECT_EQ(got, want) << f;
        }
        // Six triangles have 18 corners. No cage wall cuts the surface, so none has a cut or
        // closing flag.
        for (int k = 0; k < 18; ++k) EXPECT_EQ(sp.faceVertexFlags[k], 0);
    }
    { // UV scale 2 at diagonal 10 gives 20
        splinterizer sp;
        // A side of 10 / sqrt(3) makes the squared diagonal 3 * 100 / 3 = 100.
        const double a[3] = {0, 0, 0}, b[3] = {10 / std::sqrt(3.0), 10 / std::sqrt(3.0), 10 / std::sqrt(3.0)};
        MeshData d = fixtures::boxMesh(a, b, false, 1, 0);
        Cage cage;
        const double c0[3] = {-20, -20, -20}, c1[3] = {20, 20, 20};
        cage.box(c0, c1);
        ASSERT_EQ(run(sp, d, cage), 0);
        EXPECT_NEAR(sp.uvScales[0], 20, 1e-12);
        // The getters give out the public arrays themselves, not copies of them.
        EXPECT_EQ(sp.getUVCount(0), sp.uvCounts[0]);
        EXPECT_EQ(sp.getUVs(0), sp.uvs[0]);
    }
    EXPECT_STREQ(splinterizer::getVersion(), "splinterizer version 1.3");
}

// However many convex parts the L is worked on in, one cage cell must yield one brick.
TEST(Splinterizer, NonConvexPrismCellIsOneBrickOfTwoPieces) {
    splinterizer sp;
    const double lo[3] = {0.25, 0.25, 0.25}, hi[3] = {1.75, 1.75, 0.75};
    ASSERT_EQ(run(sp, boxSurface(lo, hi), lPrism(0, 1)), 0);
    EXPECT_EQ(sp.brickCount, 1);
    // The part of the box inside the L: the box's square less the corner [1, 1.75]^2.
    EXPECT_NEAR(totalVolume(sp), (2.25 - 0.5625) * 0.5, 1e-9);
}

TEST(Splinterizer, FirstPieceMissingAfterAnAppendedCellOpensItsOwnBrick) {
    // Cell A: a box left of the L; the surface spans A and only part of the L.
    Cage cage = lPrism(0, 1);
    // The wall left out of A and the L's wall at x = 0 are the same rectangle, y from 0 to 2 and z
    // from 0 to 1, so both cells stay closed.
    const double a0[3] = {-1, 0, 0}, a1[3] = {0, 2, 1};
    cage.box(a0, a1, 1); // shares the L's wall x = 0
    splinterizer sp;
    const double lo[3] = {-0.5, 0.25, 0.25}, hi[3] = {0.5, 0.75, 0.75};
    ASSERT_EQ(run(sp, boxSurface(lo, hi), cage), 0);
    // The surface box is cut at x = 0 into halves of 0.5 * 0.5 * 0.5 = 0.125. Pieces of the L must
    // not be joined to A's brick, even though the surface misses part of the L.
    EXPECT_EQ(sp.brickCount, 2);
    EXPECT_NEAR(totalVolume(sp), 0.25, 1e-9);
    for (const auto& b : bricks(sp)) {
        double vol;
        std::string problems;
        brickInvariants(sp, b, vol, problems);
        EXPECT_NEAR(vol, 0.125, 1e-9);
    }
}

// Cells of a box grid: one quad per cell wall, shared walls once.
Cage gridCage(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs) {
    Cage c;
    const std::vector<double>* axes[3] = {&xs, &ys, &zs};
    for (int a = 0; a < 3; ++a) {
        const auto& w = *axes[a];
        const auto& u = *axes[(a + 1) % 3];
        const auto& v = *axes[(a + 2) % 3];
        for (double x : w)
            for (size_t i = 0; i + 1 < u.size(); ++i)
                for (size_t j = 0; j + 1 < v.size(); ++j) {
                    std::vector<std::array<double, 3>> quad;
                    // The axes are taken cyclically, so every quad's normal points along +a, on
                    // the outer walls too. An inner wall thus faces out of one cell and into its
                    // neighbour, and its winding doesn't tell the cell's inside.
                    for (const auto& [du, dv] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
                        std::array<double, 3> p{};
                        p[static_cast<size_t>(a)] = x;
                        p[static_cast<size_t>((a + 1) % 3)] = u[i + static_cast<size_t>(du)];
                        p[static_cast<size_t>((a + 2) % 3)] = v[j + static_cast<size_t>(dv)];
                        quad.push_back(p);
                    }
                    c.polygon(quad);
                }
    }
    return c;
}

// Takes the expected volume from the input alone, independent of splinterizer. Polygons are fanned
// from their first corner; reversed faces, such as those of a hollow, count negative.
double enclosedVolume(const MeshData& d) {
    double vol = 0;
    size_t base = 0;
    for (int n : d.counts) {
        const double* a = &d.points[3 * static_cast<size_t>(d.indices[base])];
        for (int k = 1; k + 1 < n; ++k) {
            const double* b = &d.points[3 * static_cast<size_t>(d.indices[base + static_cast<size_t>(k)])];
            const double* c = &d.points[3 * static_cast<size_t>(d.indices[base + static_cast<size_t>(k) + 1])];
            vol += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                    a[2] * (b[0] * c[1] - b[1] * c[0])) /
                   6;
        }
        base += static_cast<size_t>(n);
    }
    return vol;
}

// Groups are dropped from both because an icosphere has none and a box has six; mixed, the list
// would be shorter than the faces. Turning the hollow's faces makes them point into the cavity.
// The hollow must lie inside the outer body.
MeshData hollowed(MeshData outer, MeshData hollow) {
    outer.groups.clear();
    hollow.groups.clear();
    fixtures::reverseFaces(hollow);
    fixtures::appendGeometry(outer, hollow);
    return outer;
}

// Scales about the origin and then shifts x only, the coordinate at every third position.
MeshData scaled(MeshData d, double s, double dx) {
    for (size_t i = 0; i < d.points.size(); ++i) d.points[i] = d.points[i] * s + (i % 3 == 0 ? dx : 0);
    return d;
}

// Edges of one brick's faces, by point index, not matched by exactly one reverse. Unlike
// brickInvariants this does not weld: where a cell cuts a hollow right across, the outer cap and
// the hollow's cap lie on one another with corners at equal positions, and each closes its own
// shell.
int unmatchedEdges(const splinterizer& sp, const BrickView& b) {
    std::map<std::pair<int, int>, int> directed;
    for (int f : b.faces)
        for (int k = 0; k < 3; ++k)
            ++directed[{sp.faceVertexIndices[3 * f + k], sp.faceVertexIndices[3 * f + (k + 1) % 3]}];
    int open = 0;
    for (const auto& [e, n] : directed) {
        const auto it = directed.find({e.second, e.first});
        open += n != 1 || it == directed.end() || it->second != 1;
    }
    return open;
}

// A body with a hollow, cut by grid cells through the hollow: every brick closed with positive
// volume, and the bricks add up to the outer volume less the hollow's.
TEST(Splinterizer, HollowBodiesSplinterIntoClosedBricks) {
    const double lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1}, ilo[3] = {-0.5, -0.4, -0.3}, ihi[3] = {0.6, 0.5, 0.4};
    struct HollowCase {
        const char* what;
        MeshData mesh;
    };
    const HollowCase cases[] = {
        {"solid box", boxSurface(lo, hi)},
        {"box with a box hollow", hollowed(boxSurface(lo, hi), boxSurface(ilo, ihi))},
        {"sphere with a sphere hollow", hollowed(fixtures::icosphere(2), scaled(fixtures::icosphere(1), 0.5, 0.1))},
        {"sphere with a box hollow", hollowed(fixtures::icosphere(2), boxSurface(ilo, ihi))},
    };
    // The inner planes all pass through the hollows and miss the faces of the boxes; the outer
    // ones at 1.5 clear every body. The solid box meets all 18 cells, so the bound of 12 below
    // leaves room for the other shapes.
    const Cage cage = gridCage({-1.5, -0.13, 0.21, 1.5}, {-1.5, 0.07, 1.5}, {-1.5, -0.17, 0.11, 1.5});
    for (const auto& c : cases) {
        splinterizer sp;
        std::string out;
        ASSERT_EQ(run(sp, c.mesh, cage, &out), 0) << c.what << out;
        EXPECT_GE(sp.brickCount, 12) << c.what;
        double total = 0;
        for (const auto& b : bricks(sp)) {
            double vol;
            std::string problems;
            // Only the volume is used here. Welding would merge coincident caps, so closedness is
            // judged by unmatchedEdges.
            brickInvariants(sp, b, vol, problems);
            EXPECT_EQ(unmatchedEdges(sp, b), 0) << c.what;
            EXPECT_GT(vol, 0) << c.what;
            total += vol;
        }
        EXPECT_NEAR(total, enclosedVolume(c.mesh), 1e-9) << c.what;
    }
}

// Each bad call: -1, empty results, registered sets kept.
TEST(Splinterizer, BadCallsFailBeforeAnythingIsPlaced) {
    const Cage cage = twoBoxesSplittingAtX1();
    struct BadCall {
        const char* what;
        // A null function leaves that input good, so a row breaks only one side.
        void (*editMesh)(MeshData&);
        void (*editCage)(Cage&);
        bool badSet; // the kept set itself is bad, so the next call fails again
    };
    // Some rows sit right at the limit: the cube has points 0 to 7 and normals 0 to 5, so 8 and 6
    // are the first bad indices, and the shortened UV set has 23 entries for 24 corners.
    const BadCall calls[] = {
        {"vertex index past the points", [](MeshData& d) { d.indices[3] = 8; }, nullptr, false},
        {"negative vertex index", [](MeshData& d) { d.indices[0] = -1; }, nullptr, false},
        {"face of no vertex",
         [](MeshData& d) {
             // groups grows along with counts, so the empty face is the only thing wrong.
             d.counts.push_back(0);
             d.groups.push_back(0);
         },
         nullptr, false},
        {"normal index past the normals", [](MeshData& d) { d.normalIndices[2] = 6; }, nullptr, false},
        {"uv index past the set", [](MeshData& d) { d.uvSets[0].indices[1] = 99; }, nullptr, true},
        {"uv index count short", [](MeshData& d) { d.uvSets[0].indices.pop_back(); }, nullptr, true},
        {"NaN coordinate", [](MeshData& d) { d.points[4] = std::nan(""); }, nullptr, false},
        {"infinite coordinate", [](MeshData& d) { d.points[0] = -INFINITY; }, nullptr, false},
        {"cage polygon of no vertex", nullptr, [](Cage& c) { c.sizes.push_back(0); }, false},
        {"cage index past the points", nullptr, [](Cage& c) { c.indices[5] = 1000; }, false},
        {"negative cage index", nullptr, [](Cage& c) { c.indices[0] = -2; }, false},
    };
    for (const auto& call : calls) {
        MeshData d = cube02(1);
        Cage c = cage;
        if (call.editMesh) call.editMesh(d);
        if (call.editCage) call.editCage(c);
        splinterizer sp;
        EXPECT_EQ(run(sp, d, c), -1) << call.what;
        // uvSetCount belongs to the results, so it is 0 even while a set is still waiting for the
        // next call.
        EXPECT_EQ(sp.faceCount + sp.vertexCount + sp.brickCount + sp.uvSetCount, 0) << call.what;
        // The sets stayed registered: a good call without registering still carries one.
        if (call.badSet) {
            // cube02(0) brings no set, so the kept one is what makes this call fail.
            EXPECT_EQ(run(sp, cube02(0), cage), -1) << call.what;
            continue;
        }
        ASSERT_EQ(run(sp, cube02(0), cage), 0) << call.what;
        EXPECT_EQ(sp.uvSetCount, 1) << call.what;
    }
    splinterizer sp;
    // Three vertices and a face announced with null arrays, then a negative vertex count.
    EXPECT_EQ(sp.splinterize(3, nullptr, 0, nullptr, 0, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr, 0, nullptr, nullptr),
              -1);
    EXPECT_EQ(sp.splinterize(-3, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr, 0, nullptr, nullptr),
              -1);
}

TEST(Splinterizer, SeededMutationsGiveMinusOneOrASoundResult) {
    const Cage cage = twoBoxesSplittingAtX1();
    // The seed is fixed and mt19937 is specified exactly by the standard, so a failing round
    // number can be reproduced.
    std::mt19937 g(3);
    for (int round = 0; round < 60; ++round) {
        MeshData d = cube02(1);
        Cage c = cage;
        for (int k = 0; k < 3; ++k) {
            // From -10 to 29: some values are negative, some lie past the end of the 8 points, 6
            // normals or 24 UVs, and some are valid.
            const int value = static_cast<int>(g() % 40) - 10;
            switch (g() % 6) {
            case 0:
                d.indices[g() % d.indices.size()] = value;
                break;
            case 1:
                d.normalIndices[g() % d.normalIndices.size()] = value;
                break;
            case 2:
                d.uvSets[0].indices[g() % d.uvSets[0].indices.size()] = value;
                break;
            case 3:
                c.indices[g() % c.indices.size()] = value;
                break;
            case 4:
                // Shifts by -2 to 1.98, enough to carry a cage corner across the cube.
                c.points[g() % c.points.size()] += (static_cast<double>(g() % 200) - 100) / 50;
                break;
            default:
                d.points[g() % d.points.size()] += (static_cast<double>(g() % 200) - 100) / 50;
                break;
            }
        }
        splinterizer sp;
        const int r = run(sp, d, c);
        ASSERT_TRUE(r == 0 || r == -1) << round;
        if (r == -1) {
            // A refused call must leave nothing half built.
            EXPECT_EQ(sp.faceCount + sp.vertexCount, 0);
            continue;
        }
        // A mutated surface may be open or cross itself, so no volume or closedness can be
        // expected, only indices within range.
        for (int k = 0; k < 3 * sp.faceCount; ++k) {
            ASSERT_GE(sp.faceVertexIndices[k], 0);
            ASSERT_LT(sp.faceVertexIndices[k], sp.vertexCount);
        }
    }
}

} // namespace
