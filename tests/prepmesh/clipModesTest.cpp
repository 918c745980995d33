// Cutting the surface along the cage: clip modes 1-3, interior faces and area bookkeeping.
#include "newTetClip.h"

#include "NewTetClipProbe.h"
#include "ShuffleRng.h"
#include "clipFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>

using namespace fixtures;

namespace {

// Takes half the length of the cross product of two edges that start at c[0]. It reads three
// consecutive corners, so callers walk a corner list in steps of 3. For (0,0,0), (1,0,0), (0,1,0)
// the cross product is (0,0,1) and the area 0.5.
double triangleArea(const OutputCorner* c) {
    const double* a = c[0].loc->pos;
    const double* b = c[1].loc->pos;
    const double* d = c[2].loc->pos;
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Splits each n-sided face into n - 2 triangles fanned from its first corner and adds their
// unsigned areas. That equals the face's area only for convex planar faces; in a concave one the
// fan triangles would overlap and count twice.
double meshArea(const Mesh& m) {
    double sum = 0;
    size_t k = 0;
    for (int n : m.faceCounts) {
        const double* a = &m.vertices[3 * m.faceIndices[k]];
        for (int j = 1; j + 1 < n; ++j) {
            const double* b = &m.vertices[3 * m.faceIndices[k + j]];
            const double* c = &m.vertices[3 * m.faceIndices[k + j + 1]];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
            sum += 0.5 * std::sqrt(x * x + y * y + z * z);
        }
        // Faces differ in size, so k carries the offset of the next face's first index; it has to
        // advance after the fan has been read.
        k += n;
    }
    return sum;
}

// Barycentric containment with slack.
bool tetContains(const Cage& c, int t, const double* p, double slack) {
    const int* q = &c.tets[4 * t];
    const double* n = c.nodes.data();
    // Each quotient below puts p in place of one node and yields that node's barycentric weight.
    // Dividing by the tetrahedron's own value cancels the sign of its node order, so the test
    // works for either orientation.
    const double v = orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]);
    return orient(p, n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]) / v >= -slack &&
           orient(n + 3 * q[0], p, n + 3 * q[2], n + 3 * q[3]) / v >= -slack &&
           orient(n + 3 * q[0], n + 3 * q[1], p, n + 3 * q[3]) / v >= -slack &&
           orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], p) / v >= -slack;
}

// Every edge used twice, in opposite directions, after welding positions within tol.
bool closedSurface(const OutputCorner* c, int n, double tol) {
    // Positions are keyed by their rounded multiple of tol: with tol 1e-9, 0.37 becomes 370000000.
    // Pieces cut in neighbouring tetrahedra have corners of their own, so edges can only be
    // matched by position.
    std::map<std::tuple<long, long, long>, int> weld;
    auto id = [&](const double* p) {
        const auto key = std::make_tuple(std::lround(p[0] / tol), std::lround(p[1] / tol), std::lround(p[2] / tol));
        auto it = weld.find(key);
        if (it != weld.end()) return it->second;
        // The size before insertion is the next free number, so ids run 0, 1, 2 in order of first
        // appearance.
        const int v = static_cast<int>(weld.size());
        weld[key] = v;
        return v;
    };
    std::map<std::pair<int, int>, int> edges;
    for (int t = 0; t + 2 < n; t += 3) {
        int v[3];
        for (int j = 0; j < 3; ++j) v[j] = id(c[t + j].loc->pos);
        // A triangle with two welded corners has collapsed to a line or point. Its edges would
        // pair with each other or run from a vertex to itself, so it is left out of the edge
        // count.
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
        for (int j = 0; j < 3; ++j) ++edges[{v[j], v[(j + 1) % 3]}];
    }
    for (const auto& [e, count] : edges) {
        // A directed edge seen twice means two triangles with clashing winding or more than two
        // triangles on one edge. A missing reverse edge means a hole. An empty list has no edges
        // and passes, so the caller checks the corner count first.
        if (count != 1) return false;
        auto it = edges.find({e.second, e.first});
        if (it == edges.end() || it->second != 1) return false;
    }
    return true;
}

struct Fixture {
    const char* name;
    Mesh mesh;
    Cage cage;
};

// Closed surfaces that lie inside their cages, so the whole area must come back in list 0. They
// mix triangles, quads and very large polygons.
std::vector<Fixture> fixturesForCutting() {
    std::vector<Fixture> f;
    f.push_back({"icosphere in grid", icosphere(2, 0.37, 0.51, 0.47, 0.53), cubeGrid(3, 1.0 / 3)});
    f.push_back({"torus in grid", torus(0.3, 0.12, 16, 8, 0.5, 0.52, 0.49), cubeGrid(4, 0.25)});
    f.push_back({"quad cube in five", quadCube(0.13, 0.91), fiveTetCube()});
    f.push_back({"triangle cube in grid", triangleCube(0.11, 0.83), cubeGrid(2, 0.5)});
    // Caps of 2,000 corners: each cap and every piece the tetrahedra cut from it is triangulated.
    f.push_back({"2000-corner cylinder in grid", cylinder(2000, 0.4, 0.13, 0.87, 0.5, 0.49), cubeGrid(4, 0.25)});
    return f;
}

// Checks mode 1 in three ways: the cut keeps the total area, each triangle lies in the tetrahedron
// it is booked to, and the pieces still join into a closed surface. List 2, the interior faces,
// has to stay empty.
TEST(clipModes, ModeOneKeepsAreaAndContainment) {
    for (const Fixture& fx : fixturesForCutting()) {
        newTetClip clip;
        // Initialization has to succeed before clipTets can run. An ASSERT leaves the whole test,
        // so a failure here also skips the remaining fixtures.
        ASSERT_EQ(runInitialize(clip, fx.mesh, fx.cage, 1), 0) << fx.name << ": " << clip.message();
        ASSERT_EQ(clip.clipTets(), 0) << fx.name << ": " << clip.message();
        EXPECT_EQ(clip.numCorners(2), 0);
        const int n = clip.numCorners(0);
        const OutputCorner* a = clip.corners(0);
        ASSERT_GT(n, 0) << fx.name;
        double area = 0;
        for (int t = 0; t < n; t += 3) {
            area += triangleArea(a + t);
            double centroid[3];
            for (int k = 0; k < 3; ++k)
                centroid[k] = (a[t].loc->pos[k] + a[t + 1].loc->pos[k] + a[t + 2].loc->pos[k]) / 3;
            // The triangle as a whole is tested against pieceTet, read from its first corner,
            // while each corner is tested against its own vertexTet. The slack admits points on a
            // tetrahedron's faces, where cut corners lie.
            EXPECT_TRUE(tetContains(fx.cage, a[t].pieceTet, centroid, 1e-9)) << fx.name;
            for (int j = 0; j < 3; ++j) EXPECT_TRUE(tetContains(fx.cage, a[t + j].vertexTet, a[t + j].loc->pos, 1e-9));
        }
        // Comparing the ratio with 1 makes the tolerance relative, so it means the same for small
        // and large surfaces.
        EXPECT_NEAR(area / meshArea(fx.mesh), 1.0, 1e-9) << fx.name;
        EXPECT_TRUE(closedSurface(a, n, 1e-9)) << fx.name;
    }
}

} // namespace

namespace {

// Volume of the tetrahedron from the origin to a, b, c, computed as a · (b × c) / 6. The sign
// follows the winding: the three unit axis points in order x, y, z give 1/6, and swapping two of
// them gives -1/6. Summed over a closed surface, the parts outside it cancel.
double signedVolume(const double* a, const double* b, const double* c) {
    return (a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
            a[2] * (b[0] * c[1] - b[1] * c[0])) /
           6;
}

// Uses the same fan as meshArea but keeps the signs, so a shell with reversed faces subtracts its
// volume and a cavity is accounted for.
double meshVolume(const Mesh& m) {
    double v = 0;
    size_t k = 0;
    for (int n : m.faceCounts) {
        const double* a = &m.vertices[3 * m.faceIndices[k]];
        for (int j = 1; j + 1 < n; ++j)
            v += signedVolume(a, &m.vertices[3 * m.faceIndices[k + j]], &m.vertices[3 * m.faceIndices[k + j + 1]]);
        k += n;
    }
    return v;
}

// Adds a sphere with a cavity to the mode 1 set, because interior faces then need a hole wherever
// the inner sphere crosses a cage face.
std::vector<Fixture> fixturesForInterior() {
    std::vector<Fixture> f;
    f.push_back({"icosphere in grid", icosphere(2, 0.37, 0.51, 0.47, 0.53), cubeGrid(3, 1.0 / 3)});
    f.push_back({"torus in grid", torus(0.3, 0.12, 16, 8, 0.5, 0.52, 0.49), cubeGrid(4, 0.25)});
    Mesh cavity = icosphere(2, 0.41, 0.5, 0.49, 0.52);
    Mesh inner = icosphere(1, 0.17, 0.52, 0.5, 0.47);
    // Reversing the inner sphere turns its faces towards the cavity, which makes the solid the
    // shell between the two spheres.
    reverseFaces(inner);
    append(cavity, inner);
    f.push_back({"sphere with cavity", cavity, cubeGrid(3, 1.0 / 3)});
    f.push_back({"quad cube in five", quadCube(0.13, 0.91), fiveTetCube()});
    f.push_back({"triangle cube in grid", triangleCube(0.11, 0.83), cubeGrid(2, 0.5)});
    // Caps of 2,000 corners: each cap and every piece the tetrahedra cut from it is triangulated.
    f.push_back({"2000-corner cylinder in grid", cylinder(2000, 0.4, 0.13, 0.87, 0.5, 0.49), cubeGrid(4, 0.25)});
    return f;
}

// Runs modes 1 and 2 on the same input. Mode 2 must return the same surface triangles and add
// interior triangles on the cage faces. For each tetrahedron the two sets together have to bound a
// closed solid, which is tested through its vector area and its volume.
TEST(clipModes, ModeTwoClosesEveryTetrahedronPiece) {
    for (const Fixture& fx : fixturesForInterior()) {
        newTetClip one, two;
        ASSERT_EQ(runInitialize(one, fx.mesh, fx.cage, 1), 0) << fx.name;
        ASSERT_EQ(one.clipTets(), 0);
        ASSERT_EQ(runInitialize(two, fx.mesh, fx.cage, 2), 0) << fx.name << ": " << two.message();
        // The defect is known once initialization is done. It is 0 for these closed meshes; the
        // open cube further down gives 1 and gets no interior faces.
        ASSERT_EQ(two.surfaceDefect(), 0) << fx.name;
        ASSERT_EQ(two.clipTets(), 0) << fx.name << ": " << two.message();
        // Same list A as mode 1 (as a set of triangles: in mode 1 a cavity stays a surface of its
        // own, so the order may differ).
        auto triangles = [](const newTetClip& c) {
            // Each record holds nine coordinates followed by the tetrahedron index. Sorting
            // removes only the order of the triangles; the order of corners within a triangle
            // still has to match.
            std::vector<std::array<double, 10>> t;
            for (int i = 0; i + 2 < c.numCorners(0); i += 3) {
                std::array<double, 10> r{};
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k) r[3 * j + k] = c.corners(0)[i + j].loc->pos[k];
                r[9] = c.corners(0)[i].pieceTet;
                t.push_back(r);
            }
            std::sort(t.begin(), t.end());
            return t;
        };
        // The comparison is on exact doubles, so both modes have to compute the cut points
        // identically, down to the last bit.
        EXPECT_EQ(triangles(one), triangles(two)) << fx.name;
        const int nc = two.numCorners(2);
        ASSERT_GT(nc, 0) << fx.name;
        const int numTets = static_cast<int>(fx.cage.tets.size() / 4);
        std::vector<double> volume(numTets, 0.0);
        // The area vectors of a closed surface add up to zero whatever its shape, so a missing or
        // flipped triangle leaves a remainder in its tetrahedron.
        std::vector<std::array<double, 3>> vectorArea(numTets, {0, 0, 0});
        auto add = [&](const OutputCorner* c, int t) {
            const double* a = c[0].loc->pos;
            const double* b = c[1].loc->pos;
            const double* d = c[2].loc->pos;
            volume[t] += signedVolume(a, b, d);
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            vectorArea[t][0] += 0.5 * (u[1] * v[2] - u[2] * v[1]);
            vectorArea[t][1] += 0.5 * (u[2] * v[0] - u[0] * v[2]);
            vectorArea[t][2] += 0.5 * (u[0] * v[1] - u[1] * v[0]);
        };
        // For surface triangles pieceTet is a plain tetrahedron index and can be used without
        // masking, unlike the packed words of list 2.
        for (int i = 0; i < two.numCorners(0); i += 3) add(two.corners(0) + i, two.corners(0)[i].pieceTet);
        const OutputCorner* c = two.corners(2);
        for (int i = 0; i < nc; i += 3) {
            // Bit 31 marks an interior triangle, bits 29 and 30 hold the face and the low 29 bits
            // the tetrahedron. Face 2 of tetrahedron 5 is 0xC0000005: shifted by 29 it gives 6,
            // and 6 & 3 is 2. The unsigned type keeps the shift from dragging in the sign bit.
            const unsigned word = static_cast<unsigned>(c[i].pieceTet);
            ASSERT_TRUE(word & 0x80000000u);
            const int t = static_cast<int>(word & 0x1fffffff);
            const int f = static_cast<int>((word >> 29) & 3);
            // Has to hold before t is used to index the cage, volume and vectorArea.
            ASSERT_LT(t, numTets);
            // In face f's plane of tetrahedron t (the face opposite node f), facing out of t.
            const int* q = &fx.cage.tets[4 * t];
            const double* n = fx.cage.nodes.data();
            const double* opposite = n + 3 * q[f];
            int others[3], m = 0;
            // Collects the three nodes that span face f, which is every node but number f.
            for (int k = 0; k < 4; ++k)
                if (k != f) others[m++] = q[k];
            for (int j = 0; j < 3; ++j) {
                // orient is six times a signed volume, so it vanishes when the corner lies in the
                // plane of the three face nodes.
                const double vol = orient(n + 3 * others[0], n + 3 * others[1], n + 3 * others[2], c[i + j].loc->pos);
                EXPECT_NEAR(vol, 0.0, 1e-12) << fx.name;
                // Here vertexTet is the bare index without flag bits. The faceId is -1 because an
                // interior triangle comes from no input face.
                EXPECT_EQ(c[i + j].vertexTet, t);
                EXPECT_EQ(c[i + j].faceId, -1);
            }
            const double* a = c[i].loc->pos;
            const double* b = c[i + 1].loc->pos;
            const double* d = c[i + 2].loc->pos;
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            const double nrm[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const double toOpposite[3] = {opposite[0] - a[0], opposite[1] - a[1], opposite[2] - a[2]};
            // (Slivers the tessellator makes from collinear corners have no direction.)
            const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
            // len is twice the triangle's area. Below this bound the normal is rounding noise and
            // its direction would say nothing.
            if (len > 1e-14) {
                // The opposite node is on the inner side of the face, so a normal that points out
                // of t has a negative dot product with the vector towards it.
                EXPECT_LT(nrm[0] * toOpposite[0] + nrm[1] * toOpposite[1] + nrm[2] * toOpposite[2], 0.0) << fx.name;
            }
            // Interior corners share orthonormal tangents in the face plane.
            const double* t1 = c[i].tangent1;
            const double* t2 = c[i].tangent2;
            EXPECT_NEAR(t1[0] * t2[0] + t1[1] * t2[1] + t1[2] * t2[2], 0.0, 1e-12);
            EXPECT_NEAR(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2], 1.0, 1e-12);
            EXPECT_NEAR(t1[0] * c[i].normal[0] + t1[1] * c[i].normal[1] + t1[2] * c[i].normal[2], 0.0, 1e-12);
            // The tangents must be the same on all three corners, hence the exact comparison
            // instead of a tolerance.
            for (int j = 1; j < 3; ++j)
                for (int k = 0; k < 3; ++k) EXPECT_EQ(c[i + j].tangent1[k], t1[k]);
            add(c + i, t);
        }
        double total = 0;
        for (int t = 0; t < numTets; ++t) {
            const int* q = &fx.cage.tets[4 * t];
            const double* n = fx.cage.nodes.data();
            // The cages order their nodes so that orient comes out negative, hence the minus sign
            // for a positive volume.
            const double tetVolume = -orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]) / 6;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(vectorArea[t][k], 0.0, 1e-12) << fx.name << " tet " << t;
            // A tetrahedron outside the solid gets 0 and one wholly inside gets its full volume
            // through its own four faces. Both bounds allow for rounding.
            EXPECT_GE(volume[t], -1e-12) << fx.name << " tet " << t;
            EXPECT_LE(volume[t], tetVolume + 1e-12) << fx.name << " tet " << t;
            total += volume[t];
        }
        // The pieces must fill the input solid without gap or overlap, so their volumes add up to
        // that of the mesh.
        EXPECT_NEAR(total / meshVolume(fx.mesh), 1.0, 1e-9) << fx.name;
    }
}

// Uses the cage's own outer skin as the surface in mode 3, so every surface vertex coincides with
// a cage node and every surface triangle with a tetrahedron face.
TEST(clipModes, TetMeshModeMatchesBoundaryAndClosesInnerFaces) {
    // Cube cage [-1, 1]^3 ... with a node at the origin: the corner cube [0, 1]^3 of a 2 × 2 × 2
    // grid would do, but the 5-tetrahedron cube shifted so that a corner sits at the origin
    // exercises the coincidence at tolerance 0.
    const Cage cage = fiveTetCube(0.0, 1.0);
    Mesh boundary;
    // Copying the nodes lets the cage's node indices serve as vertex indices of the surface, with
    // identical coordinates.
    boundary.vertices = cage.nodes;
    // The boundary triangles of the five tetrahedra: faces of the corner tetrahedra on the cube.
    const int numTets = 5;
    // Maps a face's sorted node triple to its position in faces, or to -1 once a second
    // tetrahedron has it too. Sorting is needed because two neighbours list their common face with
    // different corner orders; faces keeps the original winding.
    std::map<std::array<int, 3>, int> seen;
    std::vector<std::array<int, 3>> faces;
    for (int t = 0; t < numTets; ++t) {
        const int* q = &cage.tets[4 * t];
        const int tf[4][3] = {{q[1], q[2], q[3]}, {q[0], q[3], q[2]}, {q[0], q[1], q[3]}, {q[0], q[2], q[1]}};
        for (const auto& f : tf) {
            std::array<int, 3> key = {f[0], f[1], f[2]};
            std::sort(key.begin(), key.end());
            if (seen.count(key))
                seen[key] = -1;
            else
                seen[key] = static_cast<int>(faces.size());
            // Repeated faces are stored as well. Index and size stay in step this way, and the
            // positions kept in seen remain valid.
            faces.push_back({f[0], f[1], f[2]});
        }
    }
    for (const auto& [key, index] : seen)
        if (index >= 0) {
            // Tetrahedron faces point inward; the surface faces outward: reverse them.
            boundary.faceCounts.push_back(3);
            boundary.faceIndices.insert(boundary.faceIndices.end(),
                                        {faces[index][0], faces[index][2], faces[index][1]});
        }
    // Five tetrahedra have 20 faces. Four of these are shared and counted twice, which leaves 20 -
    // 8 = 12 on the skin.
    ASSERT_EQ(boundary.faceCounts.size(), 12u);
    newTetClip clip;
    ASSERT_EQ(runInitialize(clip, boundary, cage, 3), 0) << clip.message();
    ASSERT_EQ(clip.clipTets(), 0) << clip.message();
    // The 12 skin triangles give 36 corners in list 0. The four inner faces appear once from each
    // side, so list 2 holds 4 × 2 × 3 = 24.
    EXPECT_EQ(clip.numCorners(0), 36);
    EXPECT_EQ(clip.numCorners(2), 24);
}

// A surface with a hole encloses no volume, so mode 2 produces no interior faces. It still
// succeeds and emits each triangle a second time, facing the other way.
TEST(clipModes, OpenSurfaceInModeTwoComesOutTwoSided) {
    Mesh m = quadCube(0.13, 0.91);
    m.faceCounts.pop_back();
    // Dropping the last quad leaves 5 × 4 = 20 indices. Counts, vertex indices, normal indices and
    // face ids must shrink together to describe the same five faces.
    m.faceIndices.resize(20);
    m.normalIndices.resize(20);
    m.faceIds.pop_back();
    newTetClip clip;
    ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), 2), 0);
    ASSERT_EQ(clip.surfaceDefect(), 1);
    ASSERT_EQ(clip.clipTets(), 0) << clip.message();
    EXPECT_EQ(clip.numCorners(2), 0);
    EXPECT_EQ(clip.numListedTetFaces(), 20);
    const OutputCorner* a = clip.corners(0);
    // Six corners form one unit: a front triangle and, right after it, its back.
    ASSERT_EQ(clip.numCorners(0) % 6, 0);
    for (int i = 0; i < clip.numCorners(0); i += 6) {
        // The back lists the front's corners in the order 0, 2, 1, which reverses the winding.
        // Comparing the loc pointers shows that both sides share the same points and are not
        // merely equal in position.
        EXPECT_EQ(a[i + 3].loc, a[i].loc);
        EXPECT_EQ(a[i + 4].loc, a[i + 2].loc);
        EXPECT_EQ(a[i + 5].loc, a[i + 1].loc);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a[i + 3].normal[k], -a[i].normal[k]);
    }
}

TEST(clipModes, UVScaleZeroGivesOneUVPerInteriorFace) {
    Mesh m = icosphere(2, 0.37, 0.51, 0.47, 0.53);
    const int nfv = static_cast<int>(m.faceIndices.size());
    std::vector<double> uv(2 * nfv, 0.5);
    std::vector<int> idx(nfv);
    for (int i = 0; i < nfv; ++i) idx[i] = i;
    newTetClip clip;
    // The UV set, with scale 0.0 as its last argument, is registered before initialization. Each
    // face corner has its own UV entry, so the index list is the identity.
    ASSERT_EQ(clip.registerUVSet(nfv, uv.data(), nfv, idx.data(), 0.0), 0);
    ASSERT_EQ(runInitialize(clip, m, cubeGrid(3, 1.0 / 3), 2), 0);
    ASSERT_EQ(clip.clipTets(), 0) << clip.message();
    std::map<int, std::pair<double, double>> perFace;
    for (int i = 0; i < clip.numCorners(2); ++i) {
        const OutputCorner& c = clip.corners(2)[i];
        const auto uvPair = std::make_pair(c.uvs[0], c.uvs[1]);
        // The key is the packed word with the face number in it, so two faces of one tetrahedron
        // are kept apart. emplace leaves an existing entry alone, and later corners are compared
        // with the first one seen.
        auto [it, fresh] = perFace.emplace(c.pieceTet, uvPair);
        if (!fresh) {
            EXPECT_EQ(it->second, uvPair);
        }
    }
    // Makes sure enough distinct faces were visited; with an empty list 2 the loop would pass
    // without checking anything.
    EXPECT_GT(perFace.size(), 10u);
}

} // namespace

namespace {

// The box measures 1 × 0.6 × 0.5 and has an area of 2.8. Its stretch from x = 1.0 to 1.3 lies
// beyond the cage and carries 0.3 + 0.3 × 2.2 = 0.96 of it, which must land in list 1 instead of
// being lost.
TEST(clipModes, UncoveredPartsGoToListB) {
    Mesh m = quadCube(0.0, 1.0);
    for (size_t i = 0; i < m.vertices.size(); i += 3) {
        m.vertices[i] = 0.3 + m.vertices[i]; // x in [0.3, 1.3]: half outside the cage
        m.vertices[i + 1] = 0.2 + 0.6 * m.vertices[i + 1];
        m.vertices[i + 2] = 0.25 + 0.5 * m.vertices[i + 2];
    }
    for (int locate : {0, int(PM_OPT_LOCATE_EXCESS)}) {
        for (const Cage& cage : {fiveTetCube(), cubeGrid(2, 0.5)}) {
            newTetClip clip;
            ASSERT_EQ(runInitialize(clip, m, cage, 1 | PM_OPT_QUIET_LOCATE | locate), 0) << clip.message();
            ASSERT_EQ(clip.clipTets(), 0) << clip.message();
            double area = 0;
            // Neither list alone holds the whole surface; only lists 0 and 1 together match the
            // input area.
            for (int l : {0, 1})
                for (int i = 0; i < clip.numCorners(l); i += 3) area += triangleArea(clip.corners(l) + i);
            EXPECT_NEAR(area / meshArea(m), 1.0, 1e-6);
            ASSERT_GT(clip.numCorners(1), 0);
            for (int i = 0; i < clip.numCorners(1); ++i) {
                const OutputCorner& c = clip.corners(1)[i];
                // All 29 index bits set stands for no tetrahedron, as the piece lies in none.
                EXPECT_EQ(c.pieceTet, 0x1fffffff);
                if (locate) {
                    // With the locate option each corner carries the tetrahedron that locatePoint
                    // returns for its position, with bit 30 cleared before the comparison. Without
                    // it the corner keeps the no-tetrahedron value.
                    EXPECT_EQ(c.vertexTet, clip.locatePoint(c.loc->pos[0], c.loc->pos[1], c.loc->pos[2]) & ~(1 << 30));
                } else {
                    EXPECT_EQ(c.vertexTet, 0x1fffffff);
                }
                EXPECT_GE(c.loc->pos[0], 1.0 - 1e-12); // only the part beyond the cage
            }
        }
    }
}

TEST(clipModes, CoveredSphereBooksItsWholeArea) {
    const Mesh m = icosphere(2, 0.37, 0.51, 0.47, 0.53);
    newTetClip clip;
    ASSERT_EQ(runInitialize(clip, m, cubeGrid(3, 1.0 / 3), 1 | PM_OPT_AREA_REPORT), 0);
    ASSERT_EQ(clip.clipTets(), 0) << clip.message();
    const int nf = static_cast<int>(m.faceCounts.size());
    // faceAreas holds two values per input face, at 2f and 2f + 1. They agree when the face lies
    // entirely within the cage.
    for (int f = 0; f < nf; ++f) EXPECT_NEAR(clip.faceAreas()[2 * f + 1] / clip.faceAreas()[2 * f], 1.0, 1e-9) << f;
    for (size_t v = 0; v < m.vertices.size() / 3; ++v) EXPECT_EQ(clip.vertexMarks()[v], 0);
}

TEST(clipModes, ClassificationPathKeepsTheSurface) {
    // Option 0x40: tetrahedra whose every cut face is unbreakable are taken whole; the faces along
    // them are emitted through the bookkeeping into list A. The area stays that of the input.
    const Mesh m = icosphere(2, 0.37, 0.51, 0.47, 0.53);
    for (int mode : {1, 2}) {
        newTetClip clip;
        // The box spans the lower half of the unit cube, z from 0 to 0.5, so some of the
        // tetrahedra can be classified and the others are cut as usual. It is registered before
        // initialization, which does the classifying.
        ASSERT_EQ(clip.registerUnbreakableBox(0.0, 0.0, 0.0, 1.0, 1.0, 0.5), 0);
        ASSERT_EQ(runInitialize(clip, m, cubeGrid(3, 1.0 / 3), mode | PM_OPT_CLASSIFY), 0) << clip.message();
        int classified = 0;
        for (int t = 0; t < NewTetClipProbe::numTets(clip); ++t)
            classified += NewTetClipProbe::tet(clip, t)->classified;
        // Guards the point of the test: without a classified tetrahedron the area check would only
        // exercise the ordinary path.
        EXPECT_GT(classified, 0);
        ASSERT_EQ(clip.clipTets(), 0) << clip.message();
        double area = 0;
        for (int l : {0, 1})
            for (int i = 0; i < clip.numCorners(l); i += 3) area += triangleArea(clip.corners(l) + i);
        EXPECT_NEAR(area / meshArea(m), 1.0, 1e-6) << mode;
        EXPECT_EQ(clip.numCorners(1), 0);
    }
}

} // namespace

namespace {

TEST(clipModes, AFaceWithTooManySlicesFails) {
    // A closed run of more points than a face's loop buffer holds, laid on face 0 of one
    // tetrahedron of a cube cage (a real surface that fine would need a huge mesh).
    for (int n : {600, 10001}) {
        newTetClip clip;
        ASSERT_EQ(runInitialize(clip, quadCube(0.2, 0.8), fiveTetCube(), 2), 0);
        ntc::TetFace* F = NewTetClipProbe::startTet(clip, 0, 0);
        double centre[3];
        // The face's centroid is the centre of a circle in its plane. The vector u runs from there
        // to node 0 and v is the plane normal crossed with u, so the two are perpendicular and
        // both lie in the face.
        for (int k = 0; k < 3; ++k) centre[k] = (F->nodes[0]->pos[k] + F->nodes[1]->pos[k] + F->nodes[2]->pos[k]) / 3;
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) u[k] = F->nodes[0]->pos[k] - centre[k];
        const double* nrm = F->plane.n;
        v[0] = nrm[1] * u[2] - nrm[2] * u[1];
        v[1] = nrm[2] * u[0] - nrm[0] * u[2];
        v[2] = nrm[0] * u[1] - nrm[1] * u[0];
        std::vector<std::array<double, 3>> pts(n);
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            // The factor 0.3 keeps the loop inside the face; in an equilateral one the sides are
            // half of u's length away from the centre.
            for (int k = 0; k < 3; ++k) pts[i][k] = centre[k] + 0.3 * (std::cos(a) * u[k] + std::sin(a) * v[k]);
        }
        // The index wraps round, so the last slice ends at the first point and the n slices form
        // one closed loop.
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(NewTetClipProbe::addSlice(clip, F, pts[i].data(), pts[(i + 1) % n].data()));
        const int r = NewTetClipProbe::joinAndTessellateFace(clip, 0, 0);
        // 600 points must still be joined and triangulated. 10001 must be refused with -1 and this
        // message.
        if (n > 10000) {
            EXPECT_EQ(r, -1);
            EXPECT_STREQ(clip.message(), "ERROR: too many points on tet face");
        } else {
            EXPECT_EQ(r, 0) << clip.message();
        }
    }
}

// Puts surfaces on or within a hair of cage planes, where orientation tests are close to zero.
// Failing is allowed as long as clipTets leaves a message; the results themselves are not
// compared.
TEST(clipModes, JitteredSurfacesOnCagePlanesNeverCrash) {
    ShuffleRng rng;
    // The fixed seed makes each run repeat the same inputs. All draws come from one stream, so an
    // added or removed draw changes everything after it.
    rng.seed(21);
    auto unit = [&] { return rng.next() * ShuffleRng::kToUnit; };
    const double planes[] = {0.0, 1.0 / 3, 0.5, 2.0 / 3, 1.0};
    for (int round = 0; round < 4; ++round) {
        Mesh m = round % 2 ? icosphere(1, 0.3 + 0.1 * unit(), 0.5, 0.5, 0.5) : quadCube(0.2, 0.8);
        // Nudge some vertices onto grid planes, edges and nodes, within 1e-12.
        const size_t nv = m.vertices.size() / 3;
        for (size_t v = 0; v < nv; ++v) {
            if (unit() < 0.5) continue;
            // One to three axes are drawn, and the same axis may come up twice. The % 3 on the
            // axis keeps the index valid even if unit() returned 1.
            const int axes = 1 + static_cast<int>(unit() * 3);
            for (int k = 0; k < axes; ++k) {
                const int a = static_cast<int>(unit() * 3) % 3;
                double& x = m.vertices[3 * v + a];
                double best = planes[0];
                for (double p : planes)
                    if (std::fabs(p - x) < std::fabs(best - x)) best = p;
                // The coordinate moves all the way to its nearest plane, so 0.2 becomes 1/3 and
                // 0.8 becomes 2/3. Half of the time it stays exactly there, otherwise it gets an
                // offset of at most 1e-12.
                x = best + (unit() - 0.5) * 2e-12 * (unit() < 0.5 ? 0 : 1);
            }
        }
        // Rounds 0 and 3 use the five-tetrahedron cube, rounds 1 and 2 the grid. With the surface
        // alternating by parity, the four rounds cover each pairing of surface and cage once.
        Cage cage = round % 3 ? cubeGrid(3, 1.0 / 3) : fiveTetCube();
        for (double& x : cage.nodes) x += (unit() < 0.2 ? (unit() - 0.5) * 2e-12 : 0.0);
        for (int options : {1, 2, 2 | PM_OPT_QUIET_LOCATE | PM_OPT_AREA_REPORT, 1 | PM_OPT_CLASSIFY}) {
            newTetClip clip;
            // A surface this distorted may be turned down at initialization, which is an accepted
            // outcome.
            if (runInitialize(clip, m, cage, options) != 0) continue;
            const int r = clip.clipTets();
            if (r != 0) {
                EXPECT_NE(std::string(clip.message()), "") << round;
            }
        }
    }
}

} // namespace
