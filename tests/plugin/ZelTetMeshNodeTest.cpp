// The tetrahedral-mesh node through the host: shuffled faces come back in canonical polygon
// form, inconsistent inputs give the placeholder, and a placeholder passes through.
#include "pluginFixture.h"

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

class TetMeshNode : public PluginHost {
protected:
    // Each test starts with a fresh node named tm, which the helpers below address by that name.
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        ASSERT_TRUE(h.run("createNode ZELTetMesh -n tm").status);
    }
    // The attribute comes back as text and is converted. Reading it is enough to make the node
    // compute, so no pull is needed first.
    int numTets() { return std::stoi(get("tm.numTets")); }

    // Feeds a triangle mesh into tm.inMesh.
    void feed(const MPointArray& points, const std::vector<std::vector<int>>& faces) {
        // The mesh is built inside a data object rather than as a scene shape, and that object is
        // then handed to the input. Faces may have any number of corners, which lets a test feed a
        // quad, and an empty face list is passed on as a mesh without polygons.
        MFnMeshData dataFn;
        MObject data = dataFn.create();
        MIntArray counts, connects;
        for (const auto& f : faces) {
            counts.append(int(f.size()));
            for (int v : f) connects.append(v);
        }
        MFnMesh mesh;
        MStatus status;
        mesh.create(int(points.length()), int(faces.size()), points, counts, connects, data, &status);
        ASSERT_EQ(status, MStatus::kSuccess);
        h.handle("tm.inMesh").set(data);
    }
    // Two tetrahedra sharing a face, in polygon form: outward faces, each started at corner 0.
    static MPointArray twoTetPoints() {
        // Corners 0 to 3 form a tetrahedron of volume 1/6. Corners 1 to 4 form a regular one with
        // edges of length sqrt(2) and volume 1/3. They share the face 1 2 3.
        MPointArray p;
        for (const MPoint& q : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(0, 1, 0), MPoint(0, 0, 1), MPoint(1, 1, 1)})
            p.append(q);
        return p;
    }
    // Lists four triangles per tetrahedron, turned to face away from its inside. A face shared by
    // two tetrahedra appears twice, once for each and with opposite windings, so two tetrahedra
    // give 8 faces.
    static std::vector<std::vector<int>> outwardFaces(const std::vector<std::array<int, 4>>& tets,
                                                      const MPointArray& p) {
        std::vector<std::vector<int>> faces;
        for (const auto& t : tets) {
            const int f[4][3] = {{t[0], t[1], t[2]}, {t[0], t[2], t[3]}, {t[0], t[3], t[1]}, {t[3], t[2], t[1]}};
            for (int k = 0; k < 4; ++k) {
                // The sum of the four corner indices less the three on the face leaves the fourth:
                // for {1, 2, 3, 4} and the face 1 2 3, 10 - 6 = 4.
                const int opposite = t[0] + t[1] + t[2] + t[3] - f[k][0] - f[k][1] - f[k][2];
                const MVector n =
                    (p[unsigned(f[k][1])] - p[unsigned(f[k][0])]) ^ (p[unsigned(f[k][2])] - p[unsigned(f[k][0])]);
                // The normal points outward when it agrees with the direction from the opposite
                // corner to the face. For {0, 1, 2, 3} the face 0 1 2 has its normal along +z,
                // towards corner 3, so it is turned into 0 2 1.
                const bool outward = n * (p[unsigned(f[k][0])] - p[unsigned(opposite)]) > 0;
                faces.push_back(outward ? std::vector<int>{f[k][0], f[k][1], f[k][2]}
                                        : std::vector<int>{f[k][0], f[k][2], f[k][1]});
            }
        }
        return faces;
    }
    double totalVolume() {
        MFnMesh fn(h.meshObject("tm.tetMesh"));
        MPointArray p;
        fn.getPoints(p);
        double sum = 0;
        // Relies on the canonical order: polygon 4t gives the corners n0 n1 n2, and the last
        // corner of polygon 4t + 1 is n3. A sixth of the triple product is the volume, and the
        // absolute value keeps tetrahedra of opposite orientation from cancelling out.
        for (int t = 0; t < fn.numPolygons() / 4; ++t) {
            MIntArray f0, f1;
            fn.getPolygonVertices(4 * t, f0);
            fn.getPolygonVertices(4 * t + 1, f1);
            sum += std::fabs(((p[unsigned(f0[1])] - p[unsigned(f0[0])]) ^ (p[unsigned(f0[2])] - p[unsigned(f0[0])])) *
                             (p[unsigned(f1[2])] - p[unsigned(f0[0])])) /
                   6;
        }
        return sum;
    }
};

TEST_F(TetMeshNode, ShuffledFacesComeBackInCanonicalForm) {
    const MPointArray p = twoTetPoints();
    auto faces = outwardFaces({{0, 1, 2, 3}, {1, 2, 3, 4}}, p);
    // The fixed seed repeats the same shuffle from run to run.
    std::mt19937 rng(5);
    std::shuffle(faces.begin(), faces.end(), rng);
    // Rotating a face changes its starting corner but not its winding. The node can thus still
    // tell outward from inward, but can use neither the face order nor the first corner.
    for (auto& f : faces) std::rotate(f.begin(), f.begin() + int(rng() % 3), f.end());
    feed(p, faces);
    ASSERT_EQ(h.pull("tm.tetMesh"), MStatus::kSuccess);
    EXPECT_EQ(numTets(), 2);
    MFnMesh out(h.meshObject("tm.tetMesh"));
    EXPECT_EQ(out.numVertices(), 5);
    EXPECT_EQ(out.numPolygons(), 8);
    EXPECT_NEAR(totalVolume(), 1.0 / 6 + 1.0 / 3, 1e-12);
    // Canonical order within each tetrahedron: (0 1 2) (0 2 3) (0 3 1) (3 2 1).
    for (int t = 0; t < 2; ++t) {
        MIntArray f[4];
        for (int k = 0; k < 4; ++k) out.getPolygonVertices(4 * t + k, f[k]);
        // The first face names three corners and the end of the second names the fourth. The other
        // positions must then repeat these four, whichever tetrahedron comes first and wherever it
        // starts.
        const int n0 = f[0][0], n1 = f[0][1], n2 = f[0][2], n3 = f[1][2];
        EXPECT_EQ(f[1][0], n0);
        EXPECT_EQ(f[1][1], n2);
        EXPECT_EQ(f[2][0], n0);
        EXPECT_EQ(f[2][1], n3);
        EXPECT_EQ(f[2][2], n1);
        EXPECT_EQ(f[3][0], n3);
        EXPECT_EQ(f[3][1], n2);
        EXPECT_EQ(f[3][2], n1);
    }
}

// One way of spoiling the faces of a single good tetrahedron, and the beginning of the error it
// must cause.
struct RefusalCase {
    const char* name;
    int reverseFace; // -1 none
    int dropFaces;   // faces left out at the end
    bool quad;
    const char* error;
};

TEST_F(TetMeshNode, InconsistentInputsGiveThePlaceholder) {
    const RefusalCase cases[] = {
        {"one face wound inward", 2, 0, false, "ZelTetMeshNode: asTetMesh() failed"},
        {"face count not a multiple of 4", -1, 1, false, "ZelTetMeshNode: asTetMesh() failed"},
        {"no faces", -1, 4, false, "ZelTetMeshNode: asTetMesh() found 0 tetrahedra"},
        {"a quad", -1, 0, true, "ZelTetMeshNode: mesh not triangulated"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh node: data set straight into an input does not dirty the output.
        ASSERT_TRUE(h.run("delete tm; createNode ZELTetMesh -n tm").status);
        MPointArray p = twoTetPoints();
        // Drops the corner that belongs to the second tetrahedron alone, so that the mesh has no
        // stray point.
        p.remove(4);
        auto faces = outwardFaces({{0, 1, 2, 3}}, p);
        if (c.reverseFace >= 0) std::reverse(faces[size_t(c.reverseFace)].begin(), faces[size_t(c.reverseFace)].end());
        faces.resize(faces.size() - size_t(c.dropFaces));
        // The quad makes five faces, which is no multiple of 4 either. The message expected is
        // still the one about triangulation, so that test must come first in the node.
        if (c.quad) faces.insert(faces.begin(), {0, 1, 2, 3});
        feed(p, faces);
        h.clearMessages();
        ASSERT_EQ(h.pull("tm.tetMesh"), MStatus::kSuccess);
        EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), c.error));
        EXPECT_EQ(numTets(), 1);
        EXPECT_EQ(MFnMesh(h.meshObject("tm.tetMesh")).numPolygons(), 4);
    }
}

TEST_F(TetMeshNode, APlaceholderPassesThroughAsOneTetrahedron) {
    // A netgen node given quads outputs the placeholder; fed on, it is a valid tetrahedron.
    ASSERT_TRUE(h.run("polyCube -n box; createNode ZELNetgen -n net; connectAttr boxShape.outMesh net.triMesh; "
                      "connectAttr net.tetMesh tm.inMesh")
                    .status);
    ASSERT_EQ(h.pull("tm.tetMesh"), MStatus::kSuccess);
    EXPECT_EQ(numTets(), 1);
    EXPECT_TRUE(h.messageTexts("warning").empty());
    EXPECT_NEAR(totalVolume(), 1.0 / 6, 1e-12);
}

// Reading the count alone computes the mesh it counts.
TEST_F(TetMeshNode, NumTetsAloneComputesTheMesh) {
    const MPointArray p = twoTetPoints();
    feed(p, outwardFaces({{0, 1, 2, 3}, {1, 2, 3, 4}}, p));
    EXPECT_EQ(numTets(), 2);
    // The mesh output was never pulled here, so a good status for it shows that reading the count
    // ran its computation.
    EXPECT_EQ(h.lastComputeStatus("tm.tetMesh"), 0);
}

} // namespace
