// Counting what a mesher needs of its input, and the estimates that guard its run.
#include "elementBudget.h"
#include "meshRequirements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Polygons {
    std::vector<double> points;
    std::vector<int> counts;
    std::vector<int> corners;
};

// Unit tetrahedron, outward triangles.
Polygons tetrahedron() {
    return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {3, 3, 3, 3}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
}

MeshRequirementCounts count(const Polygons& p) {
    return countMeshRequirements(int(p.points.size() / 3), p.points.data(), int(p.counts.size()), p.counts.data(),
                                 p.corners.data());
}

} // namespace

TEST(meshRequirements, EachDefectIsCountedAndNamed) {
    struct Case {
        const char* name;
        Polygons mesh;
        bool trianglesOnly;
        const char* text;
    };
    Polygons open = tetrahedron();
    open.counts.pop_back();
    open.corners.resize(9);
    Polygons duplicate = tetrahedron();
    duplicate.points.insert(duplicate.points.end(), {1, 0, 0});
    duplicate.corners[4] = 4; // the second triangle uses the copy of vertex 1
    Polygons flat = tetrahedron();
    flat.points.insert(flat.points.end(), {0.5, 0, 0});
    flat.counts.push_back(3);
    flat.corners.insert(flat.corners.end(), {0, 4, 1});
    Polygons fin = tetrahedron();
    fin.points.insert(fin.points.end(), {1, 1, 1});
    fin.counts.push_back(3);
    fin.corners.insert(fin.corners.end(), {0, 1, 4});
    const Polygons quad = {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {4}, {0, 1, 2, 3}};
    // A needle: three faces meet at (1, 0, 0) at under 1 degree (atan 0.01 = 0.573 degrees).
    Polygons needle = tetrahedron();
    needle.points = {0, 0, 0, 1, 0, 0, 0, 0.01, 0, 0, 0, 0.01};
    const Case cases[] = {
        {"closed", tetrahedron(), true, ""},
        {"one face missing", open, true, " Found: 3 open edges."},
        {"a vertex twice", duplicate, true,
         " Found: 4 open edges (all along a seam of coincident vertices: merge the vertices that share a position), "
         "1 duplicate vertex."},
        {"collinear corners", flat, true, " Found: 2 open edges, 1 non-manifold edge, 1 zero-area triangle."},
        {"a fin on an edge", fin, true, " Found: 2 open edges, 1 non-manifold edge."},
        {"a quad for a triangle mesher", quad, true, " Found: 4 open edges, 1 polygon that is not a triangle."},
        {"a quad for a polygon mesher", quad, false, " Found: 4 open edges."},
        {"a needle", needle, true,
         " Found: 3 polygons with a corner under 1 degree (the sharpest 0.573 degrees, face 0): remove the sliver "
         "faces (collapse their short edges) or split the faces around them otherwise."},
    };
    for (const Case& c : cases) EXPECT_EQ(describeMeshRequirements(count(c.mesh), c.trianglesOnly), c.text) << c.name;
}

// A torus of n x m quads in triangles whose seam vertices (u = 0 and u = n) are separate copies,
// as an exporter writes a UV seam: the seam's edges are open only because of the copies. With
// `exact` the copies are bit-identical; without, u = 2 pi is computed as such and the copies
// differ in the last bits (sin 2 pi is not 0).
Polygons seamedTorus(int n, int m, bool exact, bool withHole) {
    Polygons t;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j < m; ++j) {
            const double u = 2 * M_PI * (exact ? i % n : i) / n, v = 2 * M_PI * j / m;
            t.points.insert(t.points.end(),
                            {(2 + std::cos(v)) * std::cos(u), (2 + std::cos(v)) * std::sin(u), std::sin(v)});
        }
    auto at = [m](int i, int j) { return i * m + (j % m); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            if (withHole && i == n / 2 && j == 0) continue;
            t.counts.insert(t.counts.end(), {3, 3});
            t.corners.insert(t.corners.end(),
                             {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return t;
}

TEST(meshRequirements, OpenEdgesOfASeamOfCoincidentVerticesSaySo) {
    const char* seam =
        " open edges (all along a seam of coincident vertices: merge the vertices that share a position)";
    EXPECT_EQ(describeMeshRequirements(count(seamedTorus(8, 6, true, false)), true),
              std::string(" Found: 12") + seam + ", 6 duplicate vertices.");
    // Copies a rounding apart are no duplicates, but still the seam.
    EXPECT_EQ(describeMeshRequirements(count(seamedTorus(8, 6, false, false)), true),
              std::string(" Found: 12") + seam + ".");
    // A real hole besides the seam: only the seam's part is put down to it.
    for (bool exact : {true, false}) {
        const MeshRequirementCounts both = count(seamedTorus(8, 6, exact, true));
        EXPECT_EQ(both.openEdges, 16) << exact;
        EXPECT_EQ(both.seamEdges, 12) << exact;
        EXPECT_NE(describeMeshRequirements(both, true).find("16 open edges (12 of them along a seam"),
                  std::string::npos);
    }
    // Far apart, the same counts are a real opening.
    Polygons split = seamedTorus(8, 6, true, false);
    for (size_t k = 3 * 8 * 6; k < split.points.size(); k += 3) split.points[k + 2] += 0.01;
    EXPECT_EQ(count(split).seamEdges, 0);
}

namespace {

// An axis box of 12 outward triangles from (x, y, z) with edge s, appended to a mesh.
void addBox(Polygons& m, double x, double y, double z, double s) {
    const int base = int(m.points.size() / 3);
    for (int i = 0; i < 8; ++i)
        m.points.insert(m.points.end(), {x + s * (i & 1), y + s * ((i >> 1) & 1), z + s * (i >> 2)});
    const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& f : faces) {
        m.counts.push_back(3);
        for (int k : f) m.corners.push_back(base + k);
    }
}

} // namespace

// Shells that cross are found only by looking for edges through faces; shells that are apart,
// touch face to face or share vertices do not cross.
TEST(meshRequirements, ShellsThatCrossAreCountedAndNamed) {
    struct Case {
        const char* name;
        double second[4]; // the second box: corner and edge
        bool crosses;
    };
    const Case cases[] = {
        {"overlapping boxes", {0.4, 0.3, 0.2, 1}, true},
        {"one box through another's face", {0.2, 0.3, 0.75, 0.5}, true},
        {"boxes apart", {2, 0, 0, 1}, false},
        {"boxes face to face", {1, 0, 0, 1}, false},
        {"a box inside another", {0.25, 0.25, 0.25, 0.5}, false},
    };
    for (const Case& c : cases) {
        Polygons m;
        addBox(m, 0, 0, 0, 1);
        addBox(m, c.second[0], c.second[1], c.second[2], c.second[3]);
        MeshRequirementCounts found = count(m);
        EXPECT_EQ(found.crossingEdges, 0) << c.name << ": counted only when asked";
        countCrossingEdges(int(m.points.size() / 3), m.points.data(), int(m.counts.size()), m.corners.data(), found);
        EXPECT_EQ(found.crossingEdges > 0, c.crosses) << c.name << ": " << found.crossingEdges;
        const std::string text = describeMeshRequirements(found, true);
        EXPECT_EQ(text.find("zelMeshVerify -f") != std::string::npos, c.crosses) << c.name << ": " << text;
    }
    Polygons one;
    addBox(one, 0, 0, 0, 1);
    MeshRequirementCounts closed = count(one);
    countCrossingEdges(8, one.points.data(), 12, one.corners.data(), closed);
    EXPECT_EQ(describeMeshRequirements(closed, true), "");
}

TEST(meshRequirements, IndicesOutOfRangeAreCountedNotRead) {
    const Polygons bad = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {3}, {0, 1, 7}};
    EXPECT_EQ(describeMeshRequirements(count(bad), true), " Found: 1 polygon with an invalid vertex index.");
}

TEST(elementBudget, VolumeAreaAndEstimatesScaleWithTheModel) {
    const Polygons t = tetrahedron();
    for (double s : {1e-3, 1.0, 1e3}) {
        Polygons scaled = t;
        for (double& x : scaled.points) x *= s;
        const double v = enclosedVolume(4, scaled.points.data(), 4, scaled.corners.data());
        EXPECT_NEAR(v / (s * s * s), 1.0 / 6.0, 1e-12) << s;
        const double a = surfaceArea(4, scaled.points.data(), 4, scaled.counts.data(), scaled.corners.data());
        EXPECT_NEAR(a / (s * s), 1.5 + 0.5 * std::sqrt(3.0), 1e-12) << s;
        // The same relative size gives the same count at every scale.
        EXPECT_NEAR(estimateTetrahedra(v, 0.1 * s), estimateTetrahedra(1.0 / 6.0, 0.1), 1e-6) << s;
        EXPECT_NEAR(estimateTriangles(a, 0.01 * s * s), estimateTriangles(1.5 + 0.5 * std::sqrt(3.0), 0.01), 1e-6) << s;
    }
    // A regular tetrahedron of edge h fills h^3 / (6 sqrt 2).
    EXPECT_NEAR(estimateTetrahedra(1.0 / (6.0 * std::sqrt(2.0)), 1.0), 1.0, 1e-12);
}

TEST(elementBudget, TheLimitComesFromTheEnvironmentWhenItIsAPositiveNumber) {
    struct Case {
        const char* value;
        double limit;
    };
    const Case cases[] = {{"5e7", 5e7},
                          {"1000", 1000},
                          {"0", kDefaultElementLimit},
                          {"-3", kDefaultElementLimit},
                          {"lots", kDefaultElementLimit},
                          {"12x", kDefaultElementLimit},
                          {"", kDefaultElementLimit}};
    for (const Case& c : cases) {
        ::setenv("ZEL_ELEMENT_LIMIT", c.value, 1);
        EXPECT_EQ(elementLimit(), c.limit) << c.value;
    }
    ::unsetenv("ZEL_ELEMENT_LIMIT");
    EXPECT_EQ(elementLimit(), kDefaultElementLimit);
}

namespace {

// The surface of a cube of side `size`, each face cut into k x k squares of two triangles,
// wound outward; points are not shared between faces (the estimate reads triangles only).
struct TriangleSurface {
    std::vector<double> points;
    std::vector<int> triangles;
};
TriangleSurface subdividedCube(int k, double size) {
    TriangleSurface s;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const int base = int(s.points.size() / 3);
            for (int i = 0; i <= k; ++i)
                for (int j = 0; j <= k; ++j) {
                    double p[3];
                    p[axis] = side * size;
                    p[u] = size * i / k;
                    p[v] = size * j / k;
                    s.points.insert(s.points.end(), p, p + 3);
                }
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j) {
                    const int a = base + i * (k + 1) + j, b = a + k + 1, c = b + 1, d = a + 1;
                    const int quad[2][3] = {{a, b, c}, {a, c, d}};
                    for (const auto& t : quad)
                        if (side == 1)
                            s.triangles.insert(s.triangles.end(), {t[0], t[1], t[2]});
                        else
                            s.triangles.insert(s.triangles.end(), {t[0], t[2], t[1]});
                }
        }
    return s;
}

SurfaceMeshingEstimate estimate(const TriangleSurface& s, double height) {
    return estimateSurfaceMeshing(int(s.points.size() / 3), s.points.data(), int(s.triangles.size() / 3),
                                  s.triangles.data(), height);
}

} // namespace

// A surface no finer than the requested size adds nothing to the volume's estimate; a finer one
// adds its graded layers (more the finer it is), and the whole estimate keeps no units.
TEST(ElementBudget, TheSurfaceEstimateSeesTrianglesFinerThanTheRequestedSize) {
    const double height = 0.25;
    const SurfaceMeshingEstimate coarse = estimate(subdividedCube(4, 1.0), height);
    EXPECT_DOUBLE_EQ(coarse.tetrahedra, estimateTetrahedra(1.0, height));
    EXPECT_EQ(coarse.fineTriangles, 0);
    EXPECT_DOUBLE_EQ(coarse.shortestEdge, 0.25);

    double previous = coarse.tetrahedra;
    for (int k : {8, 16, 32}) {
        const TriangleSurface s = subdividedCube(k, 1.0);
        const SurfaceMeshingEstimate fine = estimate(s, height);
        EXPECT_EQ(fine.fineTriangles, int64_t(s.triangles.size() / 3)) << k;
        EXPECT_DOUBLE_EQ(fine.shortestEdge, 1.0 / k) << k;
        EXPECT_GT(fine.tetrahedra, previous + fine.fineTriangles) << k; // at least one per fine triangle
        previous = fine.tetrahedra;
        for (double scale : {1e-3, 1e3}) {
            const SurfaceMeshingEstimate scaled = estimate(subdividedCube(k, scale), height * scale);
            EXPECT_NEAR(scaled.tetrahedra, fine.tetrahedra, 1e-9 * fine.tetrahedra) << k << " " << scale;
        }
    }
}
