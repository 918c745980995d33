/*
 * Runs the prepareMesh driver on a surface given as two bricks inside a cage of tetrahedra, with
 * good input, short attribute lists, chosen failures and random damage. BrickScene owns the arrays
 * and passes their pointers to run(), so a scene must outlive the call. Attribute sets and face
 * IDs are registered on the driver first, because run() works on what it already holds. Results
 * are read from the driver's output fields: expectSoundMesh() walks them after a success, and
 * expectAllCountsZero() confirms after a failure that nothing of an earlier run is left.
 */
#include "prepareMesh.h"

#include "brickFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The two-brick cage with driver inputs: one normal per quad direction, one tangent, one UV per
// face vertex, face IDs by quad direction; the wall between the bricks is inside the cube.
struct BrickScene : TwoBrickCage {
    // Entry q is the normal of quad direction q, in the order -z, +z, -y, +y, -x, +x, so face f
    // uses normal f % 6.
    std::vector<double> normals = {0, 0, -1, 0, 0, 1, 0, -1, 0, 0, 1, 0, -1, 0, 0, 1, 0, 0};
    std::vector<double> tangents = {1, 0, 0}, binormals = {0, 1, 0}, uvs;
    std::vector<int> groups, normalIndices, tangentIndices, ids;
    BrickScene() {
        for (size_t f = 0; f < counts.size(); ++f) {
            const int q = static_cast<int>(f % 6);
            // Face 5 is the +x side of the first brick and face 10, as 10 % 6 = 4, the -x side of
            // the second. These two form the wall and get group -1, the others group 0.
            groups.push_back(f == 5 || f == 10 ? -1 : 0);
            ids.push_back(q);
            for (int k = 0; k < 4; ++k) {
                normalIndices.push_back(q);
                tangentIndices.push_back(0);
                // The size is read before the insertion grows the list, so u rises by 0.2 per face
                // vertex: sizes 0, 2, 4 give u = 0, 0.2, 0.4.
                uvs.insert(uvs.end(), {0.1 * (double)uvs.size(), 0.5});
            }
        }
    }
    int faceVertices() const { return static_cast<int>(indices.size()); }
    int run(prepareMesh& d, bool withTangentIndices = true, int numTangents = 1) const {
        return d.run(static_cast<int>(vertices.size() / 3), vertices.data(), 6, normals.data(), numTangents,
                     tangents.data(), binormals.data(), static_cast<int>(counts.size()), groups.data(), counts.data(),
                     indices.data(), normalIndices.data(), withTangentIndices ? tangentIndices.data() : nullptr,
                     static_cast<int>(brickCounts.size()), brickCounts.data(), brickFaces.data(),
                     static_cast<int>(nodes.size() / 3), nodes.data(), static_cast<int>(tets.size() / 4), tets.data(),
                     0);
    }
};

std::vector<int> g_brickProgress;
int recordBrickProgress(int value, int) {
    g_brickProgress.push_back(value);
    return 0;
}

void expectAllCountsZero(const prepareMesh& d) {
    EXPECT_EQ(d.numOutVertices, 0);
    EXPECT_EQ(d.numOutFaces, 0);
    EXPECT_EQ(d.numOutNormals, 0);
    EXPECT_EQ(d.numOutTangents, 0);
    EXPECT_EQ(d.numOutFlags, 0);
    EXPECT_EQ(d.numOutTetFaces, 0);
    EXPECT_EQ(d.numOutUVs[0], 0);
}

// Every output face-vertex index addresses its array, flag entries run 0, 1, 2, ..., and (when
// asked) every edge is used an even number of times: the surface stays closed.
void expectSoundMesh(const prepareMesh& d, int numUVSets, bool closed = true) {
    ASSERT_EQ(d.numFlagsPerVertex, 2);
    int corners = 0;
    for (int f = 0; f < d.numOutFaces; ++f) corners += d.outFaceVertexCounts[f];
    ASSERT_EQ(corners, d.numOutFlags);
    std::map<std::pair<int, int>, int> uses;
    int w = 0;
    for (int f = 0; f < d.numOutFaces; ++f) {
        const int n = d.outFaceVertexCounts[f];
        for (int i = 0; i < n; ++i) {
            const int p = w + i;
            EXPECT_EQ(d.outFlagIndices[p], p);
            EXPECT_GE(d.outVertexIndices[p], 0);
            EXPECT_LT(d.outVertexIndices[p], d.numOutVertices);
            EXPECT_LT(d.outNormalIndices[p], d.numOutNormals);
            // With no output tangents the bound becomes 1, so index 0 is still accepted.
            EXPECT_LT(d.outTangentIndices[p], d.numOutTangents > 0 ? d.numOutTangents : 1);
            for (int k = 0; k < numUVSets; ++k) EXPECT_LT(d.outUVIndices[k][p], d.numOutUVs[k]);
            // The modulo closes the polygon: in a quad, corner 3 pairs with corner 0. Ordering the
            // two ends gives both directions of an edge one key, so faces that run along it in
            // opposite ways add to the same count.
            const int a = d.outVertexIndices[p], b = d.outVertexIndices[w + (i + 1) % n];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
        w += n;
    }
    if (!closed) return;
    // Even rather than exactly two, so an edge where four faces meet also passes.
    for (const auto& e : uses) EXPECT_EQ(e.second % 2, 0) << e.first.first << "-" << e.first.second;
}
} // namespace

TEST(PrepareMeshBricks, TwoBricksInAFiveTetrahedronCage) {
    BrickScene s;
    prepareMesh d;
    // normalIndices doubles as the UV index list: its values 0 to 5 are valid among the 48 UVs,
    // and it has one entry per face vertex.
    ASSERT_EQ(d.registerUVSet(static_cast<int>(s.uvs.size() / 2), s.uvs.data(), s.faceVertices(),
                              s.normalIndices.data(), 1.0),
              0);
    std::vector<int> vertFlags((size_t)s.faceVertices(), 0);
    ASSERT_EQ(d.registerFaceIDs(static_cast<int>(s.ids.size()), s.ids.data(), s.faceVertices(), vertFlags.data()), 0);
    g_brickProgress.clear();
    d.setProgress(recordBrickProgress, 0, 1000000);
    ASSERT_EQ(s.run(d), 0) << d.message();
    EXPECT_EQ(g_brickProgress, (std::vector<int>{0, 10000, 900000}));
    // Two separate bricks have 16 corners; the four on the common wall are shared, which leaves
    // 12.
    EXPECT_EQ(d.numOutVertices, 12);
    EXPECT_EQ(d.numOutNormals, 6);
    EXPECT_EQ(d.numOutTangents, 1);
    expectSoundMesh(d, 1);
}

TEST(PrepareMeshBricks, ShortOrMissingAttributeListsRunClean) {
    struct Case {
        const char* name;
        int vertFlags;
        int uvIndices;
        bool tangentIndices;
        int colorIndices;
    };
    const Case cases[] = {
        {"short face-vertex flags", 5, 48, true, 48},
        {"UV set without indices", 48, 0, true, 48},
        {"no tangent indices", 48, 48, false, 48},
        {"short colour indices", 48, 48, true, 5},
    };
    for (const Case& c : cases) {
        BrickScene s;
        prepareMesh d;
        std::vector<int> zeros(48, 0), vf((size_t)c.vertFlags, -1);
        const double colors[4] = {1, 0, 0, 1};
        ASSERT_EQ(d.registerUVSet(c.uvIndices ? 48 : 0, s.uvs.data(), c.uvIndices, zeros.data(), 1.0), 0);
        ASSERT_EQ(d.registerColorSet(1, colors, c.colorIndices, zeros.data(), 0, 0, 0, 1), 0);
        ASSERT_EQ(d.registerFaceIDs(12, s.ids.data(), c.vertFlags, vf.data()), 0);
        ASSERT_EQ(s.run(d, c.tangentIndices), 0) << c.name << ": " << d.message();
        expectSoundMesh(d, 1);
        // The short colour list does not fail the run; it only leaves this text in message().
        if (c.colorIndices != 48) {
            EXPECT_STREQ(d.message(), "ERROR: unexpected number of color indices 5 not 48");
        }
        if (c.uvIndices != 48) {
            // A set registered with neither UVs nor indices still comes out with one UV, which
            // expectSoundMesh() needs, as it wants each UV index below the count.
            EXPECT_EQ(d.numOutUVs[0], 1) << c.name;
        }
    }
}

TEST(PrepareMeshBricks, FailuresGiveTheirTextAndLeaveEveryCountZero) {
    struct Case {
        const char* name;
        const char* text;
        void (*edit)(BrickScene&);
    };
    // The index edits hit the face named in the text: entry 9 belongs to face 9 / 4 = 2 and entry
    // 1 to face 0. Normal 6 is one past the six normals, and tangent -1 lies below the range.
    const Case cases[] = {
        {"brick of 3 faces", "ERROR: tetBrickClip->clipToTets() failed",
         [](BrickScene& s) {
             s.brickCounts = {3, 6};
         }},
        {"unknown normal", "ERROR: face #2 refers to unknown normal (6)",
         [](BrickScene& s) { s.normalIndices[9] = 6; }},
        {"unknown tangent", "ERROR: face #0 refers to unknown tangent (-1)",
         [](BrickScene& s) { s.tangentIndices[1] = -1; }},
    };
    for (const Case& c : cases) {
        BrickScene good;
        prepareMesh d;
        ASSERT_EQ(good.run(d), 0); // outputs of an earlier run are there ...
        BrickScene s;
        c.edit(s);
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.run(d), -1) << c.name;
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(d.message(), c.text);
        expectAllCountsZero(d); // ... and are gone after the failure
        EXPECT_EQ(d.numFlagsPerVertex, 0);
    }
}

// The edits of the seeded bad-input rounds.
const std::array<SceneEdit<BrickScene>, 6> kBrickSceneEdits = {
    [](BrickScene& s, int value, std::mt19937& rng) { s.indices[rng() % s.indices.size()] = value; },
    [](BrickScene& s, int value, std::mt19937& rng) { s.brickFaces[rng() % s.brickFaces.size()] = value; },
    [](BrickScene& s, int value, std::mt19937& rng) { s.counts[rng() % s.counts.size()] = value % 8; },
    [](BrickScene& s, int value, std::mt19937& rng) { s.normalIndices[rng() % s.normalIndices.size()] = value % 8; },
    [](BrickScene& s, int value, std::mt19937& rng) { s.tets[rng() % s.tets.size()] = value; },
    [](BrickScene& s, int value, std::mt19937& rng) { s.vertices[rng() % s.vertices.size()] += value * 0.1; },
};

// Each round damages a fresh scene, while one generator runs on through the rounds, so the fixed
// seed gives a varied yet repeatable sequence of edits. Either outcome is accepted: success must
// give indices in range, failure must give -1, a text and zero counts.
TEST(PrepareMeshBricks, SeededRandomBadInputsFailWithATextOrGiveASoundMesh) {
    std::mt19937 rng(38);
    testing::internal::CaptureStdout();
    for (int round = 0; round < 120; ++round) {
        BrickScene s;
        applySeededEdits(s, rng, 3, 60, 10, kBrickSceneEdits);
        prepareMesh d;
        const int r = s.run(d);
        if (r == 0) {
            expectSoundMesh(d, 0, false); // edited geometry need not be closed
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_NE(std::string(d.message()), "");
            expectAllCountsZero(d);
        }
    }
    testing::internal::GetCapturedStdout();
}
