// Surface checks, surface grids and the ray-parity inside test of the clipper.
#include "newTetClip.h"

#include "NewTetClipProbe.h"
#include "ShuffleRng.h"
#include "clipFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

using namespace fixtures;

namespace {

int countMatches(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Each corner of the cube gets one vertex record per face: the corners are split, the surface
// is still closed by position.
Mesh splitCornerCube() {
    Mesh q = quadCube(0.2, 0.8);
    Mesh m;
    m.normals = q.normals;
    // Face vertex k gets record k, so the indices run from 0 to 23 and no two faces share a
    // record; neighbours can be recognised by position alone.
    for (size_t k = 0; k < q.faceIndices.size(); ++k) {
        const double* p = &q.vertices[3 * q.faceIndices[k]];
        m.vertices.insert(m.vertices.end(), p, p + 3);
        m.faceIndices.push_back(static_cast<int>(k));
        m.normalIndices.push_back(q.normalIndices[k]);
    }
    m.faceCounts = q.faceCounts;
    m.faceIds = q.faceIds;
    return m;
}

Mesh openCube() {
    Mesh m = quadCube(0.2, 0.8);
    m.faceCounts.pop_back();
    m.faceIds.pop_back();
    // Five quads of four corners leave 20 entries; the vertex records stay as they are.
    m.faceIndices.resize(20);
    m.normalIndices.resize(20);
    return m;
}

Mesh reversedFaceCube() {
    Mesh m = quadCube(0.2, 0.8);
    // Entries 4 to 7 are the second quad. Its winding turns round while its normals stay, so each
    // of its four edges is now run in the same direction by two faces.
    std::reverse(m.faceIndices.begin() + 4, m.faceIndices.begin() + 8);
    return m;
}

// Two cubes; the second shares the vertex records of the first's edge x = y = 0.5.
Mesh edgeSharingCubes() {
    Mesh a = quadCube(0.1, 0.5);
    Mesh b = quadCube(0.5, 0.9);
    for (double& z : b.vertices) (void)z;
    // Put b at [0.5, 0.9] × [0.5, 0.9] × [0.1, 0.5]: shares the edge (0.5, 0.5, 0.1)-(0.5, 0.5, 0.5).
    for (size_t i = 2; i < b.vertices.size(); i += 3) b.vertices[i] -= 0.4;
    append(a, b);
    // b's corners 0 (0.5,0.5,0.1) and 4 (0.5,0.5,0.5) are a's corners 3 and 7.
    for (size_t k = 24; k < a.faceIndices.size(); ++k) {
        // Entries from 24 on belong to b, whose corner numbers were raised by 8 on appending, so
        // its corners 0 and 4 appear as 8 and 12. Redirecting them makes the edge common by index
        // too, and records 8 and 12 are left unused.
        if (a.faceIndices[k] == 8) a.faceIndices[k] = 3;
        if (a.faceIndices[k] == 12) a.faceIndices[k] = 7;
    }
    return a;
}

// Two cubes touching at one position only, with their own vertex records.
Mesh touchingCubes() {
    Mesh a = quadCube(0.1, 0.5);
    append(a, quadCube(0.5, 0.9));
    return a;
}

Mesh sphereWithCavity() {
    Mesh outer = icosphere(2, 0.4, 0.5, 0.5, 0.5);
    Mesh inner = icosphere(1, 0.2, 0.5, 0.5, 0.5);
    // The reversed inner sphere faces into the hollow, which makes it a cavity instead of a second
    // solid.
    reverseFaces(inner);
    append(outer, inner);
    return outer;
}

Mesh inwardSphere() {
    Mesh m = icosphere(1, 0.3, 0.5, 0.5, 0.5);
    reverseFaces(m);
    return m;
}

struct CheckCase {
    const char* name;
    Mesh (*make)();
    int surfaces;  // after the checks of mode 2
    int unchecked; // in modes 0 and 1: no surface is inward, so no cavity is merged
    bool defect;
    // Expected number of log lines of each kind in mode 2; the other modes must log none of them.
    int notTight, nonManifoldNumerical, nonManifoldLiteral, notOriented, insideOut;
};

// A missing quad leaves four edges with one face each, and a reversed quad disagrees with its four
// neighbours. The shared edge has two faces from each cube, 4 in all, and joins the cubes into one
// surface, whereas touching at a point leaves two.
const CheckCase kChecks[] = {
    {"12-triangle cube", [] { return triangleCube(0.2, 0.8); }, 1, 1, false, 0, 0, 0, 0, 0},
    {"6-quad cube", [] { return quadCube(0.2, 0.8); }, 1, 1, false, 0, 0, 0, 0, 0},
    {"split corners", splitCornerCube, 1, 1, false, 0, 0, 0, 0, 0},
    {"missing face", openCube, 1, 1, true, 4, 0, 0, 0, 0},
    {"reversed face", reversedFaceCube, 1, 1, true, 0, 0, 0, 4, 0},
    {"shared edge", edgeSharingCubes, 1, 1, true, 0, 1, 1, 0, 0},
    {"touching cubes", touchingCubes, 2, 2, false, 0, 0, 0, 0, 0},
    {"sphere with cavity", sphereWithCavity, 1, 2, false, 0, 0, 0, 0, 0},
    {"inward sphere", inwardSphere, 1, 1, true, 0, 0, 0, 0, 1},
    {"torus", [] { return torus(0.25, 0.1, 24, 12, 0.5, 0.5, 0.5); }, 1, 1, false, 0, 0, 0, 0, 0},
};

TEST(surfaceChecks, DefectsAreReportedInModeTwoOnly) {
    for (const CheckCase& cc : kChecks) {
        for (int mode : {0, 1, 2}) {
            newTetClip clip;
            // The same path serves all runs, so the counts depend on the log starting empty for
            // each new clip.
            const std::string log = testing::TempDir() + "checks.log";
            ASSERT_EQ(clip.setLogFile(log.c_str()), 0);
            ASSERT_EQ(runInitialize(clip, cc.make(), cubeGrid(3, 1.0 / 3), mode), 0)
                << cc.name << ": " << clip.message();
            const std::string text = readFile(log);
            const bool checked = mode == 2;
            EXPECT_EQ(countMatches(text, "SURFACE NOT WATER-TIGHT: Numerical edge is used by 1 face\n"),
                      checked ? cc.notTight : 0)
                << cc.name << " mode " << mode;
            EXPECT_EQ(countMatches(text, "SURFACE NON-MANIFOLD: Numerical edge is used by 4 faces\n"),
                      checked ? cc.nonManifoldNumerical : 0)
                << cc.name;
            EXPECT_EQ(countMatches(text, "SURFACE NON-MANIFOLD: Edge \\(\\d+-\\d+\\) is used by 4 faces\n"),
                      checked ? cc.nonManifoldLiteral : 0)
                << cc.name;
            EXPECT_EQ(
                countMatches(text, "SURFACE NOT ORIENTED: Faces using edge \\(\\d+-\\d+\\) have opposite winding\n"),
                checked ? cc.notOriented : 0)
                << cc.name;
            EXPECT_EQ(countMatches(text, "SURFACE INSIDE-OUT: surface with inward face normals is uncontained\n"),
                      checked ? cc.insideOut : 0)
                << cc.name;
            EXPECT_EQ(clip.surfaceDefect() != 0, checked && cc.defect) << cc.name;
            EXPECT_EQ(clip.surfaceCount(), checked ? cc.surfaces : cc.unchecked) << cc.name << " mode " << mode;
            // A defective surface makes every tetrahedron face unbreakable.
            if (checked && cc.defect) {
                // The grid has 3 x 3 x 3 = 27 cells of 6 tetrahedra, 162 in all, with 4 faces
                // each.
                EXPECT_EQ(clip.numListedTetFaces(), 4 * 162);
            }
        }
    }
}

TEST(surfaceChecks, TetMeshModeReportsNothing) {
    Mesh m = triangleCube(0.2, 0.8);
    std::reverse(m.faceIndices.begin(), m.faceIndices.begin() + 3); // one triangle reversed
    newTetClip clip;
    const std::string log = testing::TempDir() + "mode3.log";
    clip.setLogFile(log.c_str());
    // In mode 2 a reversed face is a defect, as the checks above show; mode 3 must accept it
    // without a word in the log.
    ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), 3), 0) << clip.message();
    EXPECT_EQ(readFile(log).find("SURFACE"), std::string::npos);
    EXPECT_EQ(clip.surfaceDefect(), 0);
}

// Analytic inside answers with the distance to the analytic surface; nodes nearer than the
// facets' chord error are skipped.
struct Solid {
    const char* name;
    Mesh mesh;
    double margin;
    std::function<std::pair<bool, double>(const double*)> inside;
};

TEST(insideTest, GridNodesAgreeWithTheAnalyticSolid) {
    const double c = 0.5;
    std::vector<Solid> solids;
    solids.push_back({"torus", torus(0.25, 0.1, 48, 24, c, c, c), 0.004, [c](const double* p) {
                          // q is how far the point lies outside the ring of radius 0.25 in the x-y
                          // plane, d its signed distance from the tube of radius 0.1. At (0.8,
                          // 0.5, 0.5), q = 0.05 and d = -0.05: inside, 0.05 from the surface.
                          const double q = std::hypot(p[0] - c, p[1] - c) - 0.25;
                          const double d = std::hypot(q, p[2] - c) - 0.1;
                          return std::make_pair(d < 0, std::fabs(d));
                      }});
    solids.push_back({"sphere with cavity", sphereWithCavity(), 0.02, [c](const double* p) {
                          const double r =
                              std::sqrt((p[0] - c) * (p[0] - c) + (p[1] - c) * (p[1] - c) + (p[2] - c) * (p[2] - c));
                          // Inside means in the shell between the radii: r = 0.3 is inside and 0.1
                          // from either sphere, while r = 0.1 lies in the cavity and counts as
                          // outside.
                          return std::make_pair(r < 0.4 && r > 0.2, std::min(std::fabs(r - 0.4), std::fabs(r - 0.2)));
                      }});
    for (const Solid& s : solids) {
        newTetClip clip;
        ASSERT_EQ(runInitialize(clip, s.mesh, cubeGrid(14, 1.0 / 14), 2), 0) << clip.message();
        ASSERT_EQ(clip.surfaceCount(), 1);
        // The surface's own number picks its entry in a node's inside array, where bit 0 is the
        // answer.
        const int number = NewTetClipProbe::firstSurface(clip)->number;
        int compared = 0;
        for (int i = 0; i < NewTetClipProbe::numNodes(clip); ++i) {
            const ntc::TetNode* n = NewTetClipProbe::node(clip, i);
            const auto [in, dist] = s.inside(n->pos);
            if (dist < s.margin) continue;
            ++compared;
            EXPECT_EQ(n->inside[number] & 1, in ? 1 : 0)
                << s.name << " at " << n->pos[0] << " " << n->pos[1] << " " << n->pos[2];
        }
        // Of the 15 x 15 x 15 = 3375 grid nodes more than 3000 must be compared, so the margin
        // cannot quietly skip the bulk of the test.
        EXPECT_GT(compared, 3000) << s.name;
    }
}

TEST(insideTest, NodesOnVerticesAndEdgesAreInside) {
    // Cube [0.25, 0.75]^3 in a grid of spacing 0.125: nodes fall on its corners, edges and faces.
    for (int mode : {0, 1, 2, 3}) {
        newTetClip clip;
        const std::string log = testing::TempDir() + "onsurface.log";
        clip.setLogFile(log.c_str());
        ASSERT_EQ(runInitialize(clip, triangleCube(0.25, 0.75), cubeGrid(8, 0.125), mode), 0) << clip.message();
        for (int i = 0; i < NewTetClipProbe::numNodes(clip); ++i) {
            const ntc::TetNode* n = NewTetClipProbe::node(clip, i);
            int onVertexOrEdge = 0;
            bool within = true;
            for (int a = 0; a < 3; ++a) {
                // Exact comparison works because 0.25, 0.75 and the multiples of 0.125 are exact
                // in binary. For nodes of the cube the count is 3 at a corner, 2 on an edge, 1
                // within a face and 0 in the interior.
                if (n->pos[a] == 0.25 || n->pos[a] == 0.75) ++onVertexOrEdge;
                if (n->pos[a] < 0.25 || n->pos[a] > 0.75) within = false;
            }
            // Nodes within a face are not judged, so either answer passes there: (0.25, 0.25, 0.5)
            // must be inside, (0.25, 0.5, 0.5) is skipped. The check of within is needed because
            // (0.25, 0.25, 0) also counts 2 but lies outside.
            if (within && onVertexOrEdge != 1) {
                EXPECT_EQ(n->inside[0] & 1, 1) << n->pos[0] << " " << n->pos[1] << " " << n->pos[2];
            }
            if (!within) {
                EXPECT_EQ(n->inside[0] & 1, 0);
            }
        }
        const std::string text = readFile(log);
        EXPECT_EQ(text.find("WARNING: tet node coincides with surface vertex\n  (0.25 0.25 0.25)") != std::string::npos,
                  mode != 3)
            << mode;
        EXPECT_EQ(text.find("WARNING: tet node coincides with surface edge") != std::string::npos, mode != 3) << mode;
    }
}

TEST(insideTest, FarNodesDrawNoRandomNumbers) {
    newTetClip clip;
    ASSERT_EQ(runInitialize(clip, icosphere(2, 0.3, 0.5, 0.5, 0.5), fiveTetCube(), 2), 0);
    ntc::Surface* s = NewTetClipProbe::firstSurface(clip);
    // Copies the generator, so equal next values before and after the call show that the far point
    // was settled without drawing a number. The other two points are tested after the comparison
    // and are free to draw.
    ShuffleRng before = shuffleRng1();
    const double far[3] = {0.95, 0.95, 0.95}; // beyond the radius
    const double below[3] = {0.5, 0.5, 0.15}; // inside the bounds' x, y; outside the sphere
    EXPECT_EQ(NewTetClipProbe::insideTest(clip, s, far), 0);
    ShuffleRng after = shuffleRng1();
    EXPECT_EQ(before.next(), after.next());
    EXPECT_EQ(NewTetClipProbe::insideTest(clip, s, below), 0);
    const double centre[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(NewTetClipProbe::insideTest(clip, s, centre), 1);
}

TEST(surfaceGrid, ProjectsAcrossTheSmallestExtent) {
    struct AxisCase {
        double sx, sy, sz;
        int axis;
    };
    // Axes 1, 2 and 3 are x, y and z; with equal extents the choice falls on z.
    const AxisCase cases[] = {{0.1, 0.5, 0.5, 1}, {0.5, 0.1, 0.5, 2}, {0.5, 0.5, 0.1, 3}, {0.5, 0.5, 0.5, 3}};
    for (const AxisCase& ac : cases) {
        Mesh m = triangleCube(0.0, 1.0);
        for (size_t i = 0; i < m.vertices.size(); i += 3) {
            // Scales the unit cube and moves it to start at 0.25, so sx = 0.1 gives x from 0.25 to
            // 0.35.
            m.vertices[i] = 0.25 + m.vertices[i] * ac.sx;
            m.vertices[i + 1] = 0.25 + m.vertices[i + 1] * ac.sy;
            m.vertices[i + 2] = 0.25 + m.vertices[i + 2] * ac.sz;
        }
        newTetClip clip;
        ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), 1), 0);
        EXPECT_EQ(NewTetClipProbe::firstSurface(clip)->projectionAxis, ac.axis);
    }
}

} // namespace
