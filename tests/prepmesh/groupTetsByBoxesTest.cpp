/*
 * Tests how groupTetsByBoxes merges tetrahedra that meet at a face covered by an unbreakable box.
 * A unit cube of six tetrahedra supplies the mesh, and small boxes around chosen face centres
 * select single faces. The group helper flattens the mesh, starts the map as the identity and
 * collects the group count, the map and the list of marked faces. The cases cover no box, a shared
 * face, a surface face and the numbering of the groups.
 */
#include "groupTetsByBoxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace {

// Row f lists the nodes of the face opposite node f, so f itself is missing from it.
constexpr int kFaceNodes[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

// The unit cube's 8 corners (bit 0 x, bit 1 y, bit 2 z) and its 6 tetrahedra around the
// diagonal 0-7.
struct Cube {
    std::vector<double> nodes;
    std::vector<std::array<int, 4>> tets;
    Cube() {
        for (int c = 0; c < 8; ++c)
            nodes.insert(nodes.end(), {double(c & 1), double((c >> 1) & 1), double((c >> 2) & 1)});
        const int orders[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
        // Each tetrahedron walks from corner 0 to corner 7 along the cube's edges, one axis at a
        // time in the given order. The order {1, 2} goes y, z, x and gives the nodes 0, 2, 6, 7.
        for (const auto& o : orders) tets.push_back({0, 1 << o[0], (1 << o[0]) | (1 << o[1]), 7});
    }
    std::array<double, 3> centre(int t, int f) const {
        std::array<double, 3> c{};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) c[a] += nodes[3 * tets[t][kFaceNodes[f][k]] + a] / 3.0;
        return c;
    }
    // Looks for a face of a whose three nodes all occur in b. The result is numbered within a, so
    // the same triangle seen from b needs a second call with the arguments swapped.
    int sharedFace(int a, int b) const { // face of a shared with b, or -1
        for (int f = 0; f < 4; ++f) {
            std::array<int, 3> fa = {tets[a][kFaceNodes[f][0]], tets[a][kFaceNodes[f][1]], tets[a][kFaceNodes[f][2]]};
            std::sort(fa.begin(), fa.end());
            int shared = 0;
            for (int n : fa) shared += std::count(tets[b].begin(), tets[b].end(), n) > 0;
            if (shared == 3) return f;
        }
        return -1;
    }
};

// An axis-aligned cube with half side r, given as the minimum corner followed by the maximum
// corner. The tests use r = 1e-3 to pick out a single face centre.
UnbreakableBox boxAround(const std::array<double, 3>& c, double r) {
    return {c[0] - r, c[1] - r, c[2] - r, c[0] + r, c[1] + r, c[2] + r};
}

struct Grouped {
    int groups;
    std::vector<int> map;
    std::vector<int> marked;
};

Grouped group(const Cube& cube, const std::vector<UnbreakableBox>& boxes) {
    Grouped g;
    g.map.resize(cube.tets.size());
    // Each tetrahedron starts in a group of its own; the call updates the map in place.
    std::iota(g.map.begin(), g.map.end(), 0);
    std::vector<int> flat;
    for (const auto& t : cube.tets) flat.insert(flat.end(), t.begin(), t.end());
    g.groups = groupTetsByBoxes(boxes.data(), static_cast<int>(boxes.size()), cube.nodes.data(),
                                static_cast<int>(cube.tets.size()), flat.data(), g.map.data(), g.marked);
    return g;
}

} // namespace

TEST(GroupTetsByBoxes, NoBoxKeepsTheIdentity) {
    const Cube cube;
    const Grouped g = group(cube, {});
    EXPECT_EQ(g.groups, 6);
    EXPECT_EQ(g.map, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(g.marked.empty());
}

TEST(GroupTetsByBoxes, BoxOverASharedFaceJoinsItsTwoTetrahedra) {
    Cube cube;
    // Put a face-sharing pair at indices 2 and 5.
    int a = -1, b = -1;
    for (int i = 0; i < 6 && a < 0; ++i)
        for (int j = i + 1; j < 6 && a < 0; ++j)
            if (cube.sharedFace(i, j) >= 0) a = i, b = j;
    ASSERT_GE(a, 0);
    std::swap(cube.tets[a], cube.tets[2]);
    // If b was 2, the first swap has already moved that tetrahedron to position a, so it has to be
    // fetched from there.
    std::swap(cube.tets[b == 2 ? a : b], cube.tets[5]);
    const int f2 = cube.sharedFace(2, 5), f5 = cube.sharedFace(5, 2);
    ASSERT_GE(f2, 0);
    const Grouped g = group(cube, {boxAround(cube.centre(2, f2), 1e-3)});
    EXPECT_EQ(g.groups, 5);
    EXPECT_EQ(g.map[2], g.map[5]);
    // Each entry packs the face number above bit 29 and the tetrahedron below it, so face 1 of
    // tetrahedron 2 is 0x20000002. The shared face is listed once from each side, lower
    // tetrahedron first.
    EXPECT_EQ(g.marked, (std::vector<int>{(f2 << 29) | 2, (f5 << 29) | 5}));

    // A box whose corner is the face centre still marks it.
    const auto c = cube.centre(2, f2);
    // The box reaches one unit further along each axis and may take in other faces too, so only a
    // minimum of two entries is required.
    EXPECT_EQ(group(cube, {{c[0], c[1], c[2], c[0] + 1, c[1] + 1, c[2] + 1}}).marked.size() >= 2, true);
}

TEST(GroupTetsByBoxes, SurfaceFaceIsListedAndJoinsNothing) {
    const Cube cube;
    // Face 0 of tetrahedron 0 lies opposite node 0, on the cube's surface (x = 1 or similar).
    int t = -1, f = -1;
    for (int i = 0; i < 6 && t < 0; ++i)
        for (int k = 0; k < 4 && t < 0; ++k) {
            // Stays false only if no other tetrahedron contains all three nodes, which makes the
            // face part of the cube's surface. The search stops at the first such face.
            bool shared = false;
            for (int j = 0; j < 6; ++j) {
                if (j == i) continue;
                std::array<int, 3> face = {cube.tets[i][kFaceNodes[k][0]], cube.tets[i][kFaceNodes[k][1]],
                                           cube.tets[i][kFaceNodes[k][2]]};
                int common = 0;
                for (int n : face) common += std::count(cube.tets[j].begin(), cube.tets[j].end(), n) > 0;
                shared = shared || common == 3;
            }
            if (!shared) t = i, f = k;
        }
    ASSERT_GE(t, 0);
    const Grouped g = group(cube, {boxAround(cube.centre(t, f), 1e-3)});
    // There is no neighbour to join, so all six groups remain and the face is listed from its one
    // side only.
    EXPECT_EQ(g.groups, 6);
    EXPECT_EQ(g.marked, (std::vector<int>{(f << 29) | t}));
}

TEST(GroupTetsByBoxes, GroupsAreNumberedByTheirLowestTetrahedron) {
    Cube cube;
    int a = -1, b = -1;
    for (int i = 0; i < 6 && a < 0; ++i)
        for (int j = i + 1; j < 6 && a < 0; ++j)
            if (cube.sharedFace(i, j) >= 0) a = i, b = j;
    // Three tetrahedra: the pair at 0 and 2 and a third at 1.
    int third = 0;
    while (third == a || third == b) ++third;
    // Places the pair at 0 and 2 with an unrelated tetrahedron between them, so that the group's
    // members are not adjacent in the list.
    std::vector<std::array<int, 4>> three = {cube.tets[a], cube.tets[third], cube.tets[b]};
    cube.tets = three;
    const int f = cube.sharedFace(0, 2);
    const Grouped g = group(cube, {boxAround(cube.centre(0, f), 1e-3)});
    EXPECT_EQ(g.groups, 2);
    // The pair takes number 0 from its lowest member and tetrahedron 1 gets the next number, so
    // the numbering has no gaps.
    EXPECT_EQ(g.map, (std::vector<int>{0, 1, 0}));
}
