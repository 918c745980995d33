// The cage job's set-up, sizing, option reading, voxel estimate and copy-out.
#include "AutotetJob.h"
#include "VoxelEstimate.h"
#include "autotet.h"
#include "cageMesherFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <memory>
#include <vector>

using namespace autotet;
using namespace cagetest;

namespace {

// A box [0, 4] x [0, 2] x [0, 1] as six quads, plus one unused point far away.
struct BoxMesh {
    std::vector<double> points;
    std::vector<int> counts{4, 4, 4, 4, 4, 4};
    // Corner numbers follow the bits as the constructor lays the points out: bit 0 is x, bit 1 is
    // y, bit 2 is z. Point 8 appears in no face.
    std::vector<int> vertices{0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    BoxMesh() {
        for (int i = 0; i < 8; ++i) {
            points.push_back(i & 1 ? 4 : 0);
            points.push_back(i & 2 ? 2 : 0);
            points.push_back(i & 4 ? 1 : 0);
        }
        // This is point 8, the last valid index, so 9 is the first one that set-up has to refuse.
        points.insert(points.end(), {100, 100, 100});
    }
    int numPoints() const { return int(points.size() / 3); }
};

// Each test gets a freshly created handle, and setup may be called on it repeatedly. Tests alter
// box first when they need another input.
struct HandleFixture : ::testing::Test {
    AutotetHandle handle{};
    BoxMesh box;
    void SetUp() override { autotetCreate(&handle); }
    void TearDown() override { autotetDestroy(&handle); }
    AutotetJob& job() { return *handle.job; }
    int setup(int faces, int tets, const char* options) {
        return autotetSetup(&handle, box.numPoints(), box.points.data(), 0, nullptr, int(box.counts.size()),
                            box.counts.data(), box.vertices.data(), nullptr, faces, tets, options);
    }
};

} // namespace

TEST_F(HandleFixture, NormalisesIntoTheUnitCubeAndSizesFromTheBox) {
    ASSERT_EQ(setup(300, 0, nullptr), 0);
    // Half the longest side, 4 / 2. The offset is minus the box centre (2, 1, 0.5), so a point is
    // normalised as (p + offset) / halfExtent.
    EXPECT_EQ(job().halfExtent, 2);
    EXPECT_EQ(job().offset[0], -2);
    EXPECT_EQ(job().offset[1], -1);
    EXPECT_EQ(job().offset[2], -0.5);
    // The unused point is normalised with the others but did not enlarge the box.
    EXPECT_EQ(job().normalisedPoints[8 * 3], (100 - 2) / 2.0);
    // Sizing from the box alone. Normalised, the box is 2 x 1 x 0.5 with a surface of 2 * (2 + 1 +
    // 0.5) = 7, shared among 300 faces; the gap is a tenth of the square root of that area.
    job().sizeFromBox();
    EXPECT_DOUBLE_EQ(job().area, 7.0 / 300);
    EXPECT_DOUBLE_EQ(job().gap, std::sqrt(7.0 / 300) / 10);
    // After set-up the handle holds the seed triangle in input coordinates.
    EXPECT_EQ(handle.numOutPoints, 3);
    EXPECT_EQ(handle.numOutTriangles, 1);
}

// Options are given in input units and the expected values are normalised with half extent 2:
// lengths are halved and areas quartered, so "-gap 0.2" is 0.1 and "-area 0.5" is 0.125.
struct OptionCase {
    const char* options;
    int faces;
    double area; // < 0: not checked
    double gap;  // < 0: not checked
    double gapScale;
};
// With 0 faces and no usable option the area is 1 and the gap 0.1. The rows show that unknown
// flags are passed over, the last repeat wins, any blank space separates tokens, and negative,
// unreadable or missing values leave the sizing alone. A scale of 0.05 leaves 1.
const OptionCase kOptions[] = {
    {"-area 0.5", 300, 0.125, std::sqrt(7.0 / 300) / 10, 1}, // the gap stays from the box sizing
    {"-gap 0.2", 300, -1, 0.1, 1},
    {"-sgap 0.05", 0, 1, 0.1, 1},
    {"-sgap 2", 0, 1, 0.1, 2},
    {"-foo 3 -gap 0.2", 0, 1, 0.1, 1},
    {"-gap 0.4 -gap 0.2", 0, 1, 0.1, 1},
    {"-area 1\t-gap\n0.2", 0, 0.25, 0.1, 1},
    {"-area 0.5 -gap", 0, 0.125, 0.1, 1},
    {"-area -1 -gap -0.5", 0, 1, 0.1, 1},
    {"-area abc", 0, 1, 0.1, 1},
    {"", 0, 1, 0.1, 1},
};

TEST_F(HandleFixture, OptionsOverrideTheSizing) {
    for (const auto& c : kOptions) {
        // All rows reuse one handle, so a value left over from the row before would show: the row
        // after "-sgap 2" expects a scale of 1 again.
        ASSERT_EQ(setup(c.faces, 0, c.options), 0) << c.options;
        if (c.area >= 0) {
            EXPECT_DOUBLE_EQ(job().area, c.area) << c.options;
        }
        if (c.gap >= 0) {
            EXPECT_DOUBLE_EQ(job().gap, c.gap) << c.options;
        }
        EXPECT_EQ(job().gapScale, c.gapScale) << c.options;
        // The job keeps gap and scale apart, while the mesher is handed their product.
        EXPECT_DOUBLE_EQ(job().mesher->gap, job().gap * job().gapScale) << c.options;
        EXPECT_DOUBLE_EQ(job().mesher->area, job().area) << c.options;
    }
}

TEST_F(HandleFixture, OverlongTokensAreCutAndTheirNextCharacterDropped) {
    // The 255 x's fill one token and 'y' is swallowed at the cut, so the flag starts a token of
    // its own with no blank before it.
    const std::string longFlag = std::string(255, 'x') + "y-gap 0.2"; // 'y' is dropped, "-gap" follows
    ASSERT_EQ(setup(0, 0, longFlag.c_str()), 0);
    EXPECT_DOUBLE_EQ(job().gap, 0.1);
}

TEST_F(HandleFixture, FanTriangulationAndRetryGrowth) {
    // The quad gives two triangles, the two-corner polygon none and the last one. Its indices 4, 5
    // must still be stepped over, or the last triangle would start at the wrong place.
    box.counts = {4, 2, 3};
    box.vertices = {0, 1, 3, 2, 4, 5, 4, 5, 7};
    ASSERT_EQ(setup(0, 0, nullptr), 0);
    ASSERT_EQ(job().ownedTriangles.size(), 3u);
    const int want[3][3] = {{0, 1, 3}, {0, 3, 2}, {4, 5, 7}};
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(job().ownedTriangles[t]->vertexIndices[k], want[t][k]);
    // Set by hand to test the growth alone: with retries at 3, the area grows by 3 percent.
    job().area = 2;
    job().retries = 3;
    job().growForRetry();
    EXPECT_DOUBLE_EQ(job().area, 2 * 1.03);
}

TEST_F(HandleFixture, RefusedInputsKeepNoMesherAndSayWhy) {
    std::vector<double> points = box.points;
    std::vector<int> counts = box.counts, vertices = box.vertices;
    struct Refusal {
        const char* what;
        // Each spoil edits the local vectors by reference. The loop restores them from box first,
        // so a refusal has one cause and the order of the rows does not matter.
        std::function<void()> spoil;
        const char* error; // autotetError holds this
    };
    const char* const kBadInput = "it has no polygon of 3 or more corners";
    const std::vector<Refusal> refusals = {
        {"no polygon", [&] { counts.clear(); }, kBadInput},
        {"no polygon of three",
         [&] {
             counts = {2, 1};
         },
         kBadInput},
        {"negative count", [&] { counts[0] = -4; }, kBadInput},
        {"index past the points", [&] { vertices[5] = 9; }, kBadInput},
        {"negative index", [&] { vertices[5] = -1; }, kBadInput},
        {"point not finite", [&] { points[0] = NAN; }, kBadInput},
        {"all used points at one place",
         [&] {
             // The polygons then span a box of size 0, which leaves no extent to normalise by.
             for (int& v : vertices) v = 0;
         },
         "all points its polygons use are at one place"},
        // One polygon winding 500 times round the box's corners: its triangles span the box,
        // each listed in every cell of the search grid (the grid would take gigabytes).
        {"a polygon of 4,000 corners over 8 points",
         [&] {
             // Neighbours in this order, the last and first included, differ in one bit, so each
             // side of the polygon runs along an edge of the box.
             constexpr int kOrder[8] = {0, 1, 3, 2, 6, 7, 5, 4};
             counts = {4000};
             vertices.clear();
             // A fan over 4000 corners gives 4000 - 2 = 3998 triangles, the number the message
             // quotes.
             for (int k = 0; k < 4000; ++k) vertices.push_back(kOrder[k % 8]);
         },
         "the 3998 triangles cut from its polygons (the largest has 4000 corners) would be listed"},
    };
    for (const auto& r : refusals) {
        points = box.points, counts = box.counts, vertices = box.vertices;
        r.spoil();
        EXPECT_EQ(autotetSetup(&handle, int(points.size() / 3), points.data(), 0, nullptr, int(counts.size()),
                               counts.data(), vertices.data(), nullptr, 300, 0, nullptr),
                  -1)
            << r.what;
        // rfind from position 0 can match only at the start, so this asks whether the message
        // begins with the expected text; what follows is free.
        EXPECT_EQ(std::string(autotetError(&handle)).rfind(r.error, 0), 0u) << r.what << ": " << autotetError(&handle);
        EXPECT_EQ(autotetStep(&handle), -1) << r.what;
        EXPECT_EQ(handle.numOutPoints, 0) << r.what;
        EXPECT_EQ(handle.numOutTriangles, 0) << r.what;
    }
    // A set-up that succeeds clears the reason.
    EXPECT_EQ(setup(300, 0, nullptr), 0);
    EXPECT_STREQ(autotetError(&handle), "");
}

TEST(Autotet, StepBeforeSetupIsFinished) {
    AutotetHandle handle{};
    autotetCreate(&handle);
    EXPECT_EQ(autotetStep(&handle), -1);
    autotetDestroy(&handle);
}

TEST(VoxelEstimate, NoTrianglesMeansNothingInside) {
    UniformGrid grid;
    auto e = std::make_unique<VoxelEstimate>();
    e->estimate(&grid);
    EXPECT_EQ(e->volume, 0);
    EXPECT_EQ(e->surface, 0);
    EXPECT_EQ(e->numFaces, 25200);
}

TEST(VoxelEstimate, ClosedCubeCountsItsWholeCells) {
    Input in;
    makeCube(in, 1);
    in.buildGrid(0.05);
    auto e = std::make_unique<VoxelEstimate>();
    e->estimate(&in.grid);
    // A cell is 2 / 17 wide, so its volume is 8 / 4913 and its face 4 / 289. The cube counts as 18
    // cells a side: 18 * 18 * 18 = 5832 cells and 6 * 18 * 18 = 1944 outer faces. Cells touched by
    // the surface count whole, hence slightly more than the true volume of 8.
    EXPECT_DOUBLE_EQ(e->volume, 5832 * 8.0 / 4913);
    EXPECT_DOUBLE_EQ(e->surface, 1944 * 4.0 / 289);
}

TEST(VoxelEstimate, OpenTriangleEnclosesNothing) {
    Input in;
    in.points = {{-0.5, -0.5, 0.1}, {0.5, -0.5, 0.1}, {0, 0.5, 0.1}};
    in.add(0, 1, 2);
    in.buildGrid(0.05);
    auto e = std::make_unique<VoxelEstimate>();
    e->estimate(&in.grid);
    int flagged = 0;
    for (auto& plane : e->cells)
        for (auto& row : plane)
            for (auto& c : row) flagged += c.state == 1;
    // Without a flagged cell the volume check below would hold as 0 = 0. With some, it shows that
    // no cell beyond the flagged ones was counted as enclosed.
    ASSERT_GT(flagged, 0);
    EXPECT_DOUBLE_EQ(e->volume, flagged * 8.0 / 4913);
    EXPECT_GT(e->surface, 0);
}

TEST(AutotetCopyOut, FollowsTheMesherAndGrowsByDoubling) {
    AutotetHandle handle{};
    autotetCreate(&handle);
    AutotetJob& job = *handle.job;
    Input in;
    makeCube(in, 1);
    in.buildGrid(0.05);
    // Copy-out undoes the normalisation as p * halfExtent - offset: the seed corner (1, 0, 0)
    // becomes (2 + 2, 0 + 1, 0 + 0.5) = (4, 1, 0.5).
    job.halfExtent = 2;
    job.offset[0] = -2, job.offset[1] = -1, job.offset[2] = -0.5;
    const double seed[9] = {1, 0, 0, 1, 0.1, 0, 1, 0, 0.1};

    job.mesher = std::make_unique<CageMesher>();
    job.mesher->init(&in.list, 0.05, 0.02, &in.grid, seed);
    // The seed already supplies vertices 0 to 2, so counting from 3 ends at 130 in all. The added
    // ones belong to no triangle.
    for (int i = 3; i < 130; ++i) {
        const double p[3] = {5, 5, double(i)};
        job.mesher->newVertex(p);
    }
    job.copyOutCage();
    EXPECT_EQ(handle.numOutPoints, 130);
    // 130 points just pass 128, so doubling lands on 256, while a single triangle leaves its array
    // at 64.
    EXPECT_EQ(job.pointCapacity, 256);
    EXPECT_EQ(job.triangleCapacity, 64);
    EXPECT_EQ(handle.outPoints[0], 4);
    EXPECT_EQ(handle.outPoints[1], 1);
    EXPECT_EQ(handle.outPoints[2], 0.5);
    EXPECT_EQ(handle.numOutTriangles, 1);
    EXPECT_EQ(handle.outTriangles[2], 2);

    // A smaller cage shrinks the counts, never the arrays.
    job.mesher = std::make_unique<CageMesher>();
    job.mesher->init(&in.list, 0.05, 0.02, &in.grid, seed);
    for (int i = 3; i < 100; ++i) {
        const double p[3] = {5, 5, double(i)};
        job.mesher->newVertex(p);
    }
    job.copyOutCage();
    EXPECT_EQ(handle.numOutPoints, 100);
    EXPECT_EQ(job.pointCapacity, 256);
    // Vertex 99 has z = 99 in the mesher, which comes out as 198.5: the reused array holds the new
    // cage's values.
    EXPECT_EQ(handle.outPoints[3 * 99 + 2], 99 * 2 + 0.5);
    // Destroyed by hand while in is still alive, since the mesher was given the addresses of its
    // list and grid.
    autotetDestroy(&handle);
}
