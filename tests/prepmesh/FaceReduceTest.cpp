/*
 * Feeds small face soups to FaceReduce::reduce and checks which faces and vertices come out. Soup
 * gathers the input arrays and passes them on in run; the results are then read from the
 * FaceReduce object itself. The tests cover the removal of walls hidden between neighbouring
 * boxes, the welding of equal corners, the merging of faces that share an ID, and the order of the
 * output. The copy functions are called after reduce, because they carry per-face or per-corner
 * values over to its output.
 */
#include "FaceReduce.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <vector>

namespace {
using P = std::array<double, 3>;

// Faces as the splinterizer hands them: every face has its own copies of its corners.
struct Soup {
    std::vector<double> vertices;
    // counts, groups and ids hold one entry per face, indices and vertFlags one per corner, and
    // flags two per corner.
    std::vector<int> counts, indices, flags, groups, ids, vertFlags;
    // Corners are never shared here, so indices simply counts up 0, 1, 2 and so on. An empty vf
    // means 0 for every corner; otherwise it needs one value per point.
    void add(const std::vector<P>& pts, int tet, int group, int id = -1, std::vector<int> vf = {}) {
        counts.push_back((int)pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            // Must be taken before the insert below, while the size still gives the index of the
            // vertex about to be added.
            indices.push_back((int)vertices.size() / 3);
            vertices.insert(vertices.end(), pts[i].begin(), pts[i].end());
            flags.push_back(tet);
            flags.push_back(tet);
            vertFlags.push_back(vf.empty() ? 0 : vf[i]);
        }
        groups.push_back(group);
        ids.push_back(id);
    }
    // Box [x0, x1] x [0, 1] x [0, 1], outward quads; wallGroup for the x faces named in walls.
    // Coverage compares the triangle of a face's first three corners, so the two x walls start
    // where a neighbour's opposite wall has the same first triangle.
    void brick(double x0, double x1, int tet, int wallGroup, bool wallLow, bool wallHigh) {
        // For bricks meeting at x = 1, this wall of the right one starts (1,1,1), (1,1,0),
        // (1,0,0), and the high wall of the left one starts with the same three corners in
        // reverse. Reordering either list would break that match.
        add({{x0, 1, 1}, {x0, 1, 0}, {x0, 0, 0}, {x0, 0, 1}}, tet, wallLow ? wallGroup : 0);
        add({{x1, 0, 0}, {x1, 1, 0}, {x1, 1, 1}, {x1, 0, 1}}, tet, wallHigh ? wallGroup : 0);
        add({{x0, 0, 0}, {x1, 0, 0}, {x1, 0, 1}, {x0, 0, 1}}, tet, 0);
        add({{x0, 1, 0}, {x0, 1, 1}, {x1, 1, 1}, {x1, 1, 0}}, tet, 0);
        add({{x0, 0, 0}, {x0, 1, 0}, {x1, 1, 0}, {x1, 0, 0}}, tet, 0);
        add({{x0, 0, 1}, {x1, 0, 1}, {x1, 1, 1}, {x0, 1, 1}}, tet, 0);
    }
    // Without withIds a null pointer is passed in place of the IDs, which is different from
    // passing -1 for every face. Tests that need no cage leave the last three arguments at their
    // defaults.
    void run(FaceReduce& r, bool withIds, int numTets = 0, const double* nodes = nullptr,
             const int* tets = nullptr) const {
        r.reduce((int)vertices.size() / 3, vertices.data(), (int)counts.size(), counts.data(), indices.data(),
                 flags.data(), 0, nodes, numTets, tets, groups.data(), withIds ? ids.data() : nullptr,
                 vertFlags.data());
    }
};

// Output faces whose corners all lie on the plane x = value.
int facesAtX(const FaceReduce& r, double x) {
    // w is the offset of the current face in outVertexIndices. Faces differ in corner count, so it
    // has to advance for every face, counted or not.
    int n = 0, w = 0;
    for (int f = 0; f < r.numOutFaces; ++f) {
        bool all = true;
        for (int i = 0; i < r.outFaceVertexCounts[f]; ++i)
            all = all && r.outVertices[3 * r.outVertexIndices[w + i]] == x;
        n += all;
        w += r.outFaceVertexCounts[f];
    }
    return n;
}

// Call this before reading the output through its indices. A failed ASSERT returns from this
// helper only, so the calling test still goes on.
void expectSoundArrays(const FaceReduce& r) {
    int sum = 0;
    for (int f = 0; f < r.numOutFaces; ++f) sum += r.outFaceVertexCounts[f];
    ASSERT_EQ(sum, r.numOutFaceVertices);
    ASSERT_EQ(r.numOutFlags, r.numOutFaceVertices);
    for (int i = 0; i < sum; ++i) {
        EXPECT_GE(r.outVertexIndices[i], 0);
        EXPECT_LT(r.outVertexIndices[i], r.numOutVertices);
    }
}

// Cage of two tetrahedra sharing face (0, 1, 2), whose centre is (1/3, 1/3, 0).
const double kNodes[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1};
// The second tetrahedron lists the shared face as 0, 2, 1, which gives both the same orientation
// although their apexes lie on opposite sides, at z = 1 and z = -1.
const int kTets[] = {0, 1, 2, 3, 0, 2, 1, 4};
} // namespace

TEST(FaceReduce, InsideWallsHiddenByTheirOppositeGoOnlyWhenInterior) {
    struct Case {
        int wallGroup;
        int numTets;
        int expectFaces;
        int expectWallFaces;
    };
    // Two boxes have 12 quads. With group -1 both walls at x = 1 go and 10 remain; with group 0
    // the same walls stay although they hide each other. The last row repeats the first with a
    // cage of one tetrahedron.
    const Case cases[] = {{-1, 0, 10, 0}, {0, 0, 12, 2}, {-1, 1, 10, 0}};
    for (const Case& c : cases) {
        Soup s;
        s.brick(0, 1, 0, c.wallGroup, false, true);
        s.brick(1, 2, 0, c.wallGroup, true, false);
        FaceReduce r;
        const int oneTet[] = {0, 1, 2, 3};
        s.run(r, false, c.numTets, kNodes, oneTet);
        expectSoundArrays(r);
        EXPECT_EQ(r.numOutFaces, c.expectFaces) << c.wallGroup;
        EXPECT_EQ(facesAtX(r, 1.0), c.expectWallFaces);
        // 8 + 8 corners less the 4 shared ones. Removing the walls changes nothing, as the side
        // faces still use those corners.
        EXPECT_EQ(r.numOutVertices, 12); // welded corners of the two boxes
    }
}

TEST(FaceReduce, WallsOfDifferentTetrahedraStayUnlessABoxJoinsThem) {
    for (bool box : {false, true}) {
        Soup s;
        s.brick(0, 1, 0, -1, false, true);
        s.brick(1, 2, 1, -1, true, false);
        FaceReduce r;
        if (box) {
            // Has to come before run, since reduce uses the registered boxes. Read as low and high
            // corners, the numbers enclose the shared face's centre (1/3, 1/3, 0), which joins
            // tetrahedra 0 and 1. False is the expected return value here.
            EXPECT_FALSE(r.registerUnbreakableBox(0.2, 0.2, -0.1, 0.5, 0.5, 0.1));
        }
        s.run(r, false, 2, kNodes, kTets);
        expectSoundArrays(r);
        EXPECT_EQ(facesAtX(r, 1.0), box ? 0 : 2);
        ASSERT_EQ(r.numOutTetFaces, box ? 2 : 0);
        if (box) { // the shared face, once from each side
            // Only the low 29 bits are compared; the upper three are masked off and not checked.
            EXPECT_EQ(r.outTetFaces[0] & 0x1fffffff, 0);
            EXPECT_EQ(r.outTetFaces[1] & 0x1fffffff, 1);
        }
    }
}

TEST(FaceReduce, FaceWeldingToTwoPointsIsDroppedUnlessItCarriesAnId) {
    // 0 is a real ID and -1 means none, so the same collapsed face is kept in one round and
    // dropped in the other. Either way three distinct points remain.
    for (int id : {-1, 0}) {
        Soup s;
        s.add({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, 0, 0, id);
        s.add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0, 0);
        FaceReduce r;
        s.run(r, true);
        expectSoundArrays(r);
        EXPECT_EQ(r.numOutFaces, id >= 0 ? 2 : 1);
        EXPECT_EQ(r.numOutVertices, 3);
    }
}

// An outline of n corners gives n - 2 triangles, whatever the number of source faces inside it.
// absentWelded lists welded indices that no output face may use; they are numbered by first
// appearance in the soup.
TEST(FaceReduce, IdSetsMergeIntoTheTrianglesOfTheirOutline) {
    struct Case {
        const char* name;
        Soup soup;
        int expectFaces;
        std::set<int> absentWelded;
    };
    std::vector<Case> cases;
    {
        Soup s; // square of two triangles
        s.add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0, 0, 7);
        s.add({{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0, 0, 7);
        cases.push_back({"square", s, 2, {}});
    }
    {
        Soup s; // fan of six around the centre (welded index 0)
        const double c = 0.5, h = 0.8660254037844386;
        const P ring[6] = {{1, 0, 0}, {c, h, 0}, {-c, h, 0}, {-1, 0, 0}, {-c, -h, 0}, {c, -h, 0}};
        // Six triangles become 6 - 2 = 4, because the centre is not on the outline.
        for (int i = 0; i < 6; ++i) s.add({{0, 0, 0}, ring[i], ring[(i + 1) % 6]}, 0, 0, 3);
        cases.push_back({"fan", s, 4, {0}});
    }
    // With -1 the straight vertex may go: four corners are left, giving 2 triangles. With 0 it
    // stays as a fifth corner, giving 3. Each of its three copies carries the flag, and it welds
    // to index 1 as the second corner added.
    for (int flag : {-1, 0}) {
        Soup s; // 2 x 1 rectangle with a straight outline vertex at (1, 0, 0)
        s.add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0, 0, 1, {0, flag, 0});
        s.add({{1, 0, 0}, {2, 0, 0}, {2, 1, 0}}, 0, 0, 1, {flag, 0, 0});
        s.add({{1, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 0, 0, 1, {flag, 0, 0});
        cases.push_back({flag < 0 ? "straight pruned" : "straight kept", s, flag < 0 ? 2 : 3,
                         flag < 0 ? std::set<int>{1} : std::set<int>{}});
    }
    for (Case& c : cases) {
        FaceReduce r;
        c.soup.run(r, true);
        expectSoundArrays(r);
        EXPECT_EQ(r.numOutFaces, c.expectFaces) << c.name;
        for (int i = 0; i < r.numOutFaceVertices; ++i) EXPECT_EQ(c.absentWelded.count(r.outVertexIndices[i]), 0u);
        // Welded points no output face uses (the fan's centre, a pruned vertex) stay listed.
        std::set<std::array<double, 3>> distinct;
        for (size_t v = 0; v < c.soup.vertices.size(); v += 3)
            distinct.insert({c.soup.vertices[v], c.soup.vertices[v + 1], c.soup.vertices[v + 2]});
        EXPECT_EQ(r.numOutVertices, (int)distinct.size()) << c.name;
        // Merged triangles carry the last source face of their set.
        std::vector<int> src(c.soup.counts.size());
        for (size_t f = 0; f < src.size(); ++f) src[f] = 100 + (int)f;
        std::vector<int> out((size_t)r.numOutFaces);
        // The last argument is a size in bytes, four for each int.
        r.copyFaceValues(out.data(), src.data(), out.size() * 4);
        // In the fan, for example, source faces 0 to 5 hold 100 to 105, so all four merged
        // triangles must read 105.
        for (int v : out) EXPECT_EQ(v, 100 + (int)src.size() - 1) << c.name;
        // Every merged triangle keeps the outline's orientation (+z).
        int w = 0;
        // The fixed step of 3 holds because every set in this table comes out as triangles.
        for (int f = 0; f < r.numOutFaces; ++f, w += 3) {
            const double* a = &r.outVertices[3 * r.outVertexIndices[w]];
            const double* b = &r.outVertices[3 * r.outVertexIndices[w + 1]];
            const double* d = &r.outVertices[3 * r.outVertexIndices[w + 2]];
            EXPECT_GT((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]), 0.0) << c.name;
        }
    }
}

// One quad is enough to keep its whole set from being merged, and so is a hole, which gives the
// outline a second loop.
TEST(FaceReduce, QuadSetsAndOutlinesWithHolesAreCopiedUnchanged) {
    Soup quad;
    quad.add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0, 0, 2);
    quad.add({{1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, 0, 0, 2);
    Soup ring; // 3 x 3 square with the middle cell missing: 8 cells, 16 triangles
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            if (x == 1 && y == 1) continue;
            const double X = x, Y = y;
            ring.add({{X, Y, 0}, {X + 1, Y, 0}, {X + 1, Y + 1, 0}}, 0, 0, 4);
            ring.add({{X, Y, 0}, {X + 1, Y + 1, 0}, {X, Y + 1, 0}}, 0, 0, 4);
        }
    for (const Soup* s : {&quad, &ring}) {
        FaceReduce r;
        s->run(r, true);
        expectSoundArrays(r);
        ASSERT_EQ(r.numOutFaces, (int)s->counts.size());
        for (int f = 0; f < r.numOutFaces; ++f) EXPECT_EQ(r.outFaceVertexCounts[f], s->counts[f]);
        std::vector<int> fv((size_t)r.numOutFaceVertices);
        std::vector<int> identity(s->indices.size());
        for (size_t i = 0; i < identity.size(); ++i) identity[i] = (int)i;
        r.copyFaceVertexValues(fv.data(), identity.data(), fv.size() * 4);
        // Each input corner holds its own position as its value, so reading back 0, 1, 2 and so on
        // shows that no corner was moved or dropped.
        for (size_t i = 0; i < fv.size(); ++i) EXPECT_EQ(fv[i], (int)i);
    }
}

// Each set holds a single quad, which is copied and not merged, so every output face can be traced
// to one source: 11 is the plain face, then 12 from set 2 and 10 from set 1.
TEST(FaceReduce, OutputOrderIsPlainFacesThenIdSetsNewestFirst) {
    Soup s;
    s.add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0, 0, 1); // set 1 (quad: copied)
    s.add({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, 0, 0, -1);           // plain
    s.add({{0, 0, 3}, {1, 0, 3}, {1, 1, 3}, {0, 1, 3}}, 0, 0, 2); // set 2 (quad: copied)
    FaceReduce r;
    s.run(r, true);
    std::vector<int> src = {10, 11, 12}, out(3);
    r.copyFaceValues(out.data(), src.data(), 12);
    EXPECT_EQ(out, (std::vector<int>{11, 12, 10}));
    // Without IDs every face takes the plain copy rule, in input order.
    FaceReduce plain;
    s.run(plain, false);
    plain.copyFaceValues(out.data(), src.data(), 12);
    EXPECT_EQ(out, (std::vector<int>{10, 11, 12}));
}
