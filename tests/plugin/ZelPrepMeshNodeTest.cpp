// The prepare-mesh node through the host as a user drives it: a render cube clipped against a
// netgen cage in every mode (assign only, cut and close, surface matched to the cage, splinter
// bricks), the vertex split by tetrahedron pair, UV sets and object groups carried over, input
// transforms, the run gate, empty input, empty results and an unconvertible cage.
#include "ZelPrepMeshNode.h"
#include "pluginFixture.h"
#include "../splinter/polygonSoup.h"

#include <maya/MFloatArray.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct SplitCase {
    const char* name;
    std::vector<int> vertexIndices, flags, flagIndices;
    int words;
    std::vector<int> connects, sourceOf;
};

TEST(SplitVerticesByTet, OneOutputVertexPerVertexAndTetrahedronPair) {
    const SplitCase cases[] = {
        {"one pair: vertices kept",
         {0, 1, 2, 2, 1, 3},
         {5, 5},
         {0, 0, 0, 0, 0, 0},
         2,
         {0, 1, 2, 2, 1, 3},
         {0, 1, 2, 3}},
        {"two pairs split the shared edge",
         {0, 1, 2, 2, 1, 3},
         {5, 5, 6, 5},
         {0, 0, 0, 1, 1, 1},
         2,
         {0, 1, 2, 3, 4, 5},
         {0, 1, 2, 2, 1, 3}},
        {"high bits are not part of the key",
         {0, 1, 2, 2, 1, 3},
         {5, 5, int(0xE0000005u), 5},
         {0, 0, 0, 1, 1, 1},
         2,
         {0, 1, 2, 2, 1, 3},
         {0, 1, 2, 3}},
        {"one word a face vertex",
         {0, 1, 2, 2, 1, 3},
         {5, 6},
         {0, 0, 0, 1, 1, 1},
         1,
         {0, 1, 2, 3, 4, 5},
         {0, 1, 2, 2, 1, 3}},
        {"unused vertices get none", {4, 7, 4}, {1, 1}, {0, 0, 0}, 2, {0, 1, 0}, {4, 7}},
    };
    for (const SplitCase& c : cases) {
        std::vector<int> sourceOf;
        const auto connects =
            ZelPrepMeshNode::splitVerticesByTet(int(c.vertexIndices.size()), c.vertexIndices.data(), c.flags.data(),
                                                c.flagIndices.data(), c.words, &sourceOf);
        EXPECT_EQ(connects, c.connects) << c.name;
        EXPECT_EQ(sourceOf, c.sourceOf) << c.name;
    }
}

class PrepMeshNode : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        // A render cube of side 1 inside a tetrahedral cage of side 2.
        ASSERT_TRUE(
            h.run("polyCube -w 1 -h 1 -d 1 -n render; polyCube -w 2 -h 2 -d 2 -n outer; "
                  "createNode ZELSurfTri -n surf; connectAttr outerShape.outMesh surf.inputMesh; "
                  "createNode ZELNetgen -n net; setAttr net.height 0.7; connectAttr surf.outputMesh net.triMesh; "
                  "createNode ZELPrepMesh -n prep; connectAttr renderShape.outMesh prep.inputMesh; "
                  "connectAttr net.tetMesh prep.tetMesh")
                .status);
    }
    std::vector<int> flags() {
        h.pull("prep.outputFlags");
        MFnIntArrayData data(h.handle("prep.outputFlags").data());
        return data.array().items();
    }
};

TEST_F(PrepMeshNode, ClipsTheSurfaceAgainstTheCageWithTwoTetrahedronWordsPerFaceVertex) {
    ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    for (const auto& text : h.messageTexts("error")) ADD_FAILURE() << text;
    MFnMesh out(h.meshObject("prep.outputMesh"));
    ASSERT_GT(out.numPolygons(), 6);
    const int tets = std::stoi(get("net.numTets"));
    const std::vector<int> words = flags();
    ASSERT_EQ(int(words.size()), 2 * out.numFaceVertices());
    // Every output vertex carries one tetrahedron pair; the indices name cage tetrahedra.
    std::map<int, std::pair<int, int>> pairOf;
    for (int f = 0, i = 0; f < out.numPolygons(); ++f) {
        MIntArray v;
        out.getPolygonVertices(f, v);
        for (unsigned c = 0; c < v.length(); ++c, ++i) {
            const int a = words[size_t(2 * i)] & 0x1FFFFFFF, b = words[size_t(2 * i + 1)] & 0x1FFFFFFF;
            EXPECT_LT(a, tets);
            EXPECT_LT(b, tets);
            EXPECT_EQ(words[size_t(2 * i + 1)] & int(0xE0000000u), 0);
            const auto [it, fresh] = pairOf.emplace(v[c], std::make_pair(a, b));
            if (!fresh) {
                EXPECT_EQ(it->second, std::make_pair(a, b)) << "vertex " << v[c];
            }
        }
    }
}

// Volume enclosed by the output mesh (faces fanned from their first corner).
double enclosedVolume(const MFnMesh& out) {
    MPointArray p;
    out.getPoints(p);
    double volume = 0;
    for (int f = 0; f < out.numPolygons(); ++f) {
        MIntArray v;
        out.getPolygonVertices(f, v);
        for (unsigned k = 1; k + 1 < v.length(); ++k) {
            const MPoint &a = p[unsigned(v[0])], &b = p[unsigned(v[k])], &c = p[unsigned(v[k + 1])];
            volume +=
                (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6;
        }
    }
    return volume;
}

// Polygons of corner positions as an OBJ file the host imports; with `groups`, the faces named
// there go into object group N ("usemtl groupN").
std::string writeObj(const std::string& path, const std::vector<std::vector<std::array<double, 3>>>& polygons,
                     const std::map<int, int>& groupOfFace = {}) {
    std::vector<std::array<double, 3>> points;
    std::ofstream out(path);
    std::string faces;
    int lastGroup = -1;
    for (size_t f = 0; f < polygons.size(); ++f) {
        const auto g = groupOfFace.find(int(f));
        if (g != groupOfFace.end() && g->second != lastGroup) {
            faces += "usemtl group" + std::to_string(g->second) + "\n";
            lastGroup = g->second;
        }
        faces += "f";
        for (const auto& c : polygons[f]) {
            auto it = std::find(points.begin(), points.end(), c);
            if (it == points.end()) it = points.insert(points.end(), c);
            faces += " " + std::to_string(it - points.begin() + 1);
        }
        faces += "\n";
    }
    for (const auto& c : points) out << "v " << c[0] << " " << c[1] << " " << c[2] << "\n";
    out << faces;
    return path;
}

// Outward quads of a box, -x +x -y +y -z +z; `skip` leaves one out.
void addBox(std::vector<std::vector<std::array<double, 3>>>& polygons, const double lo[3], const double hi[3],
            int skip = -1) {
    const auto quads = fixtures::boxQuads(lo, hi);
    for (int f = 0; f < 6; ++f)
        if (f != skip) polygons.push_back(quads[size_t(f)]);
}

class PrepMeshModes : public PrepMeshNode {
protected:
    // A new scene with the fixture's nodes, for one case of a table.
    void fresh() {
        ASSERT_TRUE(h.run("file -new -f").status);
        PrepMeshNode::SetUp();
    }
    // A splinter cage of eight box cells over [-1, 1]^3 (moved by `shift` along x) whose inner
    // walls x = 0.1, y = -0.1 and z = 0.05 cut the render cube; each wall quad once.
    void connectSplinterCage(double shift = 0) {
        const std::vector<double> axes[3] = {{-1 + shift, 0.1 + shift, 1 + shift}, {-1, -0.1, 1}, {-1, 0.05, 1}};
        std::vector<std::vector<std::array<double, 3>>> polygons;
        for (size_t a = 0; a < 3; ++a) {
            const auto &u = axes[(a + 1) % 3], &v = axes[(a + 2) % 3];
            for (double x : axes[a])
                for (size_t i = 0; i + 1 < u.size(); ++i)
                    for (size_t j = 0; j + 1 < v.size(); ++j) {
                        std::vector<std::array<double, 3>> quad;
                        for (const auto& [du, dv] : {std::pair<size_t, size_t>{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
                            std::array<double, 3> p{};
                            p[a] = x;
                            p[(a + 1) % 3] = u[i + du];
                            p[(a + 2) % 3] = v[j + dv];
                            quad.push_back(p);
                        }
                        polygons.push_back(quad);
                    }
        }
        const std::string obj = writeObj(testFolder("prep") + "cells.obj", polygons);
        ASSERT_TRUE(h.run("hostImportObj \"" + obj + "\"; connectAttr cellsShape.outMesh prep.splinterMesh").status);
    }
    // Whether some output face lies wholly on one of the splinter cage's inner walls.
    bool faceOnAWall(const MFnMesh& out) {
        MPointArray p;
        out.getPoints(p);
        const double walls[3] = {0.1, -0.1, 0.05};
        for (int f = 0; f < out.numPolygons(); ++f) {
            MIntArray v;
            out.getPolygonVertices(f, v);
            for (int a = 0; a < 3; ++a) {
                bool all = true;
                for (unsigned k = 0; k < v.length(); ++k)
                    all = all && std::fabs(p[unsigned(v[k])][unsigned(a)] - walls[a]) < 1e-9;
                if (all) return true;
            }
        }
        return false;
    }
    // Output faces whose first tetrahedron word marks a face made inside the object.
    int interiorFaces(const MFnMesh& out) {
        const std::vector<int> words = flags();
        int count = 0;
        for (int f = 0, i = 0; f < out.numPolygons(); ++f) {
            count += (unsigned(words[size_t(2 * i)]) & 0x80000000u) != 0;
            i += out.polygonVertexCount(f);
        }
        return count;
    }
    void expectNoErrors() {
        for (const auto& text : h.messageTexts("error")) ADD_FAILURE() << text;
    }
};

// Every mode keeps the enclosed volume; the cutting modes add faces inside the object.
TEST_F(PrepMeshModes, EveryModeKeepsTheVolumeAndOnlyCuttingAddsInteriorFaces) {
    struct ModeCase {
        const char* what;
        const char* setup;
        bool splinter, interior;
    };
    const ModeCase cases[] = {
        {"assign only", "", false, false},
        {"cut and close (breakable)", "setAttr prep.breakable 1", false, true},
        {"splinter bricks", "setAttr prep.breakable 1", true, true},
        {"surface matched to the cage",
         "setAttr prep.surfaceTetMeshMatch 1; connectAttr -f surf.outputMesh prep.inputMesh", false, true},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.splinter) connectSplinterCage();
        ASSERT_TRUE(h.run(c.setup).status);
        h.clearMessages();
        ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
        expectNoErrors();
        MFnMesh out(h.meshObject("prep.outputMesh"));
        ASSERT_GE(out.numPolygons(), 6);
        const double volume = std::string(c.what) == "surface matched to the cage" ? 8 : 1;
        EXPECT_NEAR(enclosedVolume(out), volume, 1e-6);
        const int interior = interiorFaces(out);
        EXPECT_EQ(interior > 0, c.interior) << interior;
        // Splinter bricks are closed on the cage's walls.
        EXPECT_EQ(faceOnAWall(out), c.splinter);
    }
}

// A hollow body (a cube with a box-shaped hollow) splinters and clips into a prepared mesh
// that encloses the outer volume less the hollow's.
TEST_F(PrepMeshModes, HollowBodyPreparesWithItsHollow) {
    std::vector<std::vector<std::array<double, 3>>> polygons, hollow;
    const double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 0.5}, ilo[3] = {-0.3, -0.2, -0.25},
                 ihi[3] = {0.25, 0.3, 0.2};
    addBox(polygons, lo, hi);
    addBox(hollow, ilo, ihi);
    for (auto& q : hollow) polygons.emplace_back(q.rbegin(), q.rend());
    const std::string obj = writeObj(testFolder("prep") + "hollow.obj", polygons);
    const double volume = 1 - 0.55 * 0.5 * 0.45;
    for (const char* mode : {"breakable", "splinter"}) {
        SCOPED_TRACE(mode);
        fresh();
        if (std::string(mode) == "splinter") connectSplinterCage();
        ASSERT_TRUE(h.run("hostImportObj \"" + obj +
                          "\"; connectAttr -f hollowShape.outMesh prep.inputMesh; "
                          "setAttr prep.breakable 1")
                        .status);
        h.clearMessages();
        ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
        expectNoErrors();
        MFnMesh out(h.meshObject("prep.outputMesh"));
        EXPECT_NEAR(enclosedVolume(out), volume, 1e-6);
    }
}

// UV sets as untextured and multi-textured models bring them: an empty set is left out, of three
// sets with UVs the first two are carried with one warning, and every mode prepares.
TEST_F(PrepMeshModes, EmptyAndSurplusUVSetsNeverStopAMode) {
    struct UVCase {
        const char* what;
        const char* sets;
        int warnings;
        bool textured;
    };
    const UVCase uvCases[] = {
        {"only an empty set", "polyUVSet -create -uvSet blank renderShape; polyUVSet -delete -uvSet map1 renderShape",
         0, false},
        {"an empty set before the textured one",
         "polyUVSet -create -uvSet blank renderShape; polyUVSet -copy -uvSet map1 -nuv tex renderShape; "
         "polyUVSet -delete -uvSet map1 renderShape",
         0, true},
        {"three textured sets",
         "polyUVSet -copy -uvSet map1 -nuv second renderShape; "
         "polyUVSet -copy -uvSet map1 -nuv third renderShape",
         1, true},
    };
    const char* modes[] = {"", "setAttr prep.breakable 1", "splinter"};
    // One case in a function of its own, so that a failed assertion ends only that case.
    auto runCase = [&](const UVCase& u, const char* mode) {
        fresh();
        ASSERT_TRUE(h.run(u.sets).status);
        if (std::string(mode) == "splinter") {
            connectSplinterCage();
            ASSERT_TRUE(h.run("setAttr prep.breakable 1").status);
        } else {
            ASSERT_TRUE(h.run(mode).status);
        }
        h.clearMessages();
        ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
        expectNoErrors();
        EXPECT_EQ(int(h.messageTexts("warning").size()), u.warnings);
        MFnMesh out(h.meshObject("prep.outputMesh"));
        ASSERT_GE(out.numPolygons(), 6);
        if (!u.textured) return;
        // The input's UVs (all in [0, 1]) reach the output's first set.
        MFloatArray us, vs;
        out.getUVs(us, vs);
        EXPECT_GE(us.length(), 4u);
        int inUnitSquare = 0;
        for (unsigned i = 0; i < us.length(); ++i) inUnitSquare += us[i] >= 0 && us[i] <= 1 && vs[i] >= 0 && vs[i] <= 1;
        EXPECT_GE(inUnitSquare, 4);
    };
    for (const UVCase& u : uvCases) {
        for (const char* mode : modes) {
            SCOPED_TRACE(std::string(u.what) + " / " + (*mode ? mode : "assign only"));
            runCase(u, mode);
        }
    }
}

// Every output face vertex has a UV, and the faces of the input keep the input's UVs: in assign
// mode the output face of an input face runs over the same UV values.
TEST_F(PrepMeshModes, UVsTravelWithTheirFaces) {
    ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    MFnMesh in(h.meshObject("renderShape.outMesh")), out(h.meshObject("prep.outputMesh"));
    MFloatArray iu, iv, ou, ov;
    in.getUVs(iu, iv);
    out.getUVs(ou, ov);
    std::set<std::pair<float, float>> inputUVs;
    for (unsigned i = 0; i < iu.length(); ++i) inputUVs.insert({iu[i], iv[i]});
    for (int f = 0; f < out.numPolygons(); ++f)
        for (int c = 0; c < out.polygonVertexCount(f); ++c) {
            int id = -1;
            ASSERT_EQ(out.getPolygonUVid(f, c, id), MStatus::kSuccess) << f;
            ASSERT_GE(id, 0);
            ASSERT_LT(unsigned(id), ou.length());
            EXPECT_EQ(inputUVs.count({ou[unsigned(id)], ov[unsigned(id)]}), 1u) << f;
        }
}

// Object groups of the input come back under their ids, and each output face lies in one.
TEST_F(PrepMeshModes, ObjectGroupsComeBackWithTheirFaces) {
    std::vector<std::vector<std::array<double, 3>>> polygons;
    const double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 0.5};
    addBox(polygons, lo, hi);
    const std::map<int, int> groups = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 7}, {5, 7}};
    const std::string obj = writeObj(testFolder("prep") + "grouped.obj", polygons, groups);
    for (const char* mode : {"setAttr prep.breakable 0", "setAttr prep.breakable 1"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(h.run(std::string("hostImportObj \"") + obj +
                          "\"; connectAttr -f groupedShape.outMesh prep.inputMesh; " + mode)
                        .status);
        ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
        expectNoErrors();
        MObject data = h.meshObject("prep.outputMesh");
        MFnMesh out(data);
        MFnMeshData groupsFn(data);
        std::set<unsigned> ids;
        std::map<int, int> groupsOfFace;
        for (unsigned i = 0; i < groupsFn.objectGroupCount(); ++i) {
            const unsigned id = groupsFn.objectGroup(i);
            ids.insert(id);
            MFnSingleIndexedComponent component(groupsFn.objectGroupComponent(id));
            for (int k = 0; k < component.elementCount(); ++k) ++groupsOfFace[component.element(k)];
        }
        EXPECT_EQ(ids, (std::set<unsigned>{3, 7}));
        for (int f = 0; f < out.numPolygons(); ++f) EXPECT_EQ(groupsOfFace[f], 1) << f;
        ASSERT_TRUE(h.run("disconnectAttr groupedShape.outMesh prep.inputMesh; delete grouped").status);
    }
}

// The surface and the cage come in through their world matrices; the output lies in the cage's
// object space.
TEST_F(PrepMeshModes, InputTransformsPlaceTheSurfaceInTheCagesSpace) {
    ASSERT_TRUE(h.run("connectAttr render.worldMatrix[0] prep.inputMeshTransform; "
                      "connectAttr outer.worldMatrix[0] prep.tetMeshTransform; "
                      "setAttr render.translate 0.2 0.1 0; setAttr render.scale 0.8 1.2 0.5; "
                      "setAttr outer.translate 0.05 0 -0.1")
                    .status);
    for (const char* mode : {"setAttr prep.breakable 0", "setAttr prep.breakable 1"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(h.run(mode).status);
        ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
        expectNoErrors();
        MFnMesh out(h.meshObject("prep.outputMesh"));
        MPointArray p;
        out.getPoints(p);
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        for (unsigned i = 0; i < p.length(); ++i)
            for (int a = 0; a < 3; ++a)
                lo[a] = std::min(lo[a], p[i][unsigned(a)]), hi[a] = std::max(hi[a], p[i][unsigned(a)]);
        // World box: centre (0.2, 0.1, 0), half sizes (0.4, 0.6, 0.25); minus the cage's offset.
        const double centre[3] = {0.2 - 0.05, 0.1, 0 + 0.1}, half[3] = {0.4, 0.6, 0.25};
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(lo[a], centre[a] - half[a], 1e-5) << a;
            EXPECT_NEAR(hi[a], centre[a] + half[a], 1e-5) << a;
        }
        EXPECT_NEAR(enclosedVolume(out), 0.8 * 1.2 * 0.5, 1e-5);
    }
}

// A run that leaves nothing says so in the mode's own words and writes no mesh.
TEST_F(PrepMeshModes, EmptyResultsFailWithTheModesMessage) {
    struct EmptyCase {
        const char* what;
        bool splinter;
        const char* message;
    };
    const EmptyCase cases[] = {
        {"surface outside the cage", false, "ZEL: Surface clipping failed"},
        {"splinter cells away from the surface", true, "ZEL: Surface splinterizing failed"},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.splinter) {
            connectSplinterCage(10);
        } else {
            ASSERT_TRUE(
                h.run("connectAttr render.worldMatrix[0] prep.inputMeshTransform; setAttr render.translate 10 0 0")
                    .status);
        }
        ASSERT_TRUE(h.run("setAttr prep.breakable 1").status);
        h.clearMessages();
        EXPECT_NE(h.pull("prep.outputMesh"), MStatus::kSuccess);
        EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), c.message));
        EXPECT_TRUE(h.meshObject("prep.outputMesh").isNull());
    }
}

// Surface outside every cell of the splinter mesh is left out: a warning says how much of the
// area goes and what to do, and a splinter mesh without cells, which leaves the surface cut
// along the tetrahedra only, says so; a mesh whose cells cover the surface says nothing.
TEST_F(PrepMeshModes, SurfaceOutsideTheSplinterCellsIsWarnedWithTheShareLost) {
    struct Case {
        const char* what;
        double shift;        // of the cells along x (they cover x from -1 + shift to 1 + shift); -1: no cells
        const char* warning; // "" for none
    };
    const Case cases[] = {
        {"cells over the whole cube", 0.0, ""},
        // x from -0.5 to -0.2 lost: the -x face and 0.3 of four side faces, 2.2 of 6.
        {"cells over x > -0.2", 0.8, "ZEL: 36.7% of the render surface's area lies outside every closed cell"},
        {"a splinter mesh without cells", -1, "ZEL: the splinter mesh has no cells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.shift >= 0)
            connectSplinterCage(c.shift);
        else // a pattern with no closed region gives an empty mesh
            ASSERT_TRUE(
                h.run("createNode mesh -n cellsShape; connectAttr cellsShape.outMesh prep.splinterMesh").status);
        ASSERT_TRUE(h.run("setAttr prep.breakable 1").status);
        h.clearMessages();
        ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
        expectNoErrors();
        const auto warnings = h.messageTexts("warning");
        if (!*c.warning) {
            for (const auto& text : warnings) ADD_FAILURE() << text;
            continue;
        }
        EXPECT_EQ(warnings.size(), 1u);
        if (warnings.empty()) continue;
        EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find("the image's border"), std::string::npos) << warnings[0];
    }
}

TEST_F(PrepMeshNode, WaitLeavesTheOutputsAndOnceComputesThenWaits) {
    ASSERT_TRUE(h.run("setAttr prep.run 1").status);
    EXPECT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    EXPECT_TRUE(h.meshObject("prep.outputMesh").isNull());
    ASSERT_TRUE(h.run("setAttr prep.run 2").status);
    EXPECT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    EXPECT_FALSE(h.meshObject("prep.outputMesh").isNull());
    EXPECT_EQ(get("prep.run"), "1");
}

TEST_F(PrepMeshNode, NoInputPolygonsLeaveTheOutputsUntouched) {
    ASSERT_TRUE(h.run("disconnectAttr renderShape.outMesh prep.inputMesh").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    EXPECT_TRUE(h.meshObject("prep.outputMesh").isNull());
    EXPECT_TRUE(h.messageTexts("error").empty());
}

TEST_F(PrepMeshNode, ACageThatIsNoTetrahedralMeshIsRefused) {
    ASSERT_TRUE(h.run("connectAttr -f outerShape.outMesh prep.tetMesh").status);
    h.clearMessages();
    EXPECT_NE(h.pull("prep.outputMesh"), MStatus::kSuccess);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "ZelPrepMeshNode: reverseAsPolyMesh() failed"));
}

} // namespace
