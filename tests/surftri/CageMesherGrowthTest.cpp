// The advancing phase run to its end on closed inputs, checked against the cage invariants.
#include "CageMesher.h"
#include "cagePredicates.h"
#include "cageMesherFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

using namespace autotet;
using namespace cagetest;

namespace {

struct GrowthCase {
    const char* name;
    bool sphere;
};
constexpr GrowthCase kGrowth[] = {{"cube", false}, {"sphere", true}};

bool shareCorner(const CageTriangle* s, const CageTriangle* t) {
    for (const CageVertex* u : s->vertices)
        for (const CageVertex* v : t->vertices)
            if (u == v) return true;
    return false;
}

} // namespace

TEST(CageMesherGrowth, AdvancingPhaseKeepsEveryInvariant) {
    for (const auto& c : kGrowth) {
        SCOPED_TRACE(c.name);
        const double area = 0.05, gap = std::sqrt(area) / 10;
        Input in;
        if (c.sphere)
            makeSphere(in, 1, 10, 16);
        else
            makeCube(in, 1);
        in.buildGrid(area);
        CageMesher mesher;
        mesher.init(&in.list, area, gap, &in.grid, nullptr);
        int steps = 0;
        while (mesher.step() >= 0 && steps < 100000) ++steps;
        // A run stopped by the step bound leaves steps at exactly 100000 and fails here, before
        // the checks that expect a finished run.
        ASSERT_LT(steps, 100000);
        ASSERT_GT(mesher.triangles.count, 50);
        // The count goes into the test report for information and is not compared with anything.
        RecordProperty(std::string(c.name) + "Triangles", mesher.triangles.count);

        for (int i = 0; i < mesher.vertices.count; ++i) {
            EXPECT_EQ(mesher.vertices.at<CageVertex>(i)->index, i);
            for (int j = 0; j < i; ++j)
                EXPECT_GT(vecDistance2(mesher.vertices.at<CageVertex>(i)->position,
                                       mesher.vertices.at<CageVertex>(j)->position),
                          0);
        }

        // Directed edge -> how many triangles run along it that way.
        std::map<std::pair<const CageVertex*, const CageVertex*>, int> directed;
        for (int i = 0; i < mesher.triangles.count; ++i) {
            const CageTriangle* t = mesher.triangles.at<CageTriangle>(i);
            for (int k = 0; k < 3; ++k) ++directed[{t->vertices[k], t->vertices[(k + 1) % 3]}];
        }
        for (int i = 0; i < mesher.edges.count; ++i) {
            const CageEdge* e = mesher.edges.at<CageEdge>(i);
            // One triangle means a front edge, which is still allowed here, unlike in a closed
            // cage. An edge left without triangles, or shared by three, fails.
            ASSERT_TRUE(e->triangles.count == 1 || e->triangles.count == 2);
            // Looking up a direction that no triangle uses inserts it with a count of 0, so a
            // missing reverse reads as 0.
            const int forward = directed[{e->start, e->end}], backward = directed[{e->end, e->start}];
            if (e->triangles.count == 2) {
                EXPECT_EQ(forward, 1);
                EXPECT_EQ(backward, 1);
            } else {
                EXPECT_EQ(forward, 1) << "a front edge runs along its triangle";
                EXPECT_EQ(backward, 0);
            }
        }

        for (int i = 0; i < mesher.triangles.count; ++i) {
            const CageTriangle* t = mesher.triangles.at<CageTriangle>(i);
            double centroid[3];
            vecCentroid(centroid, t->corners, 3);
            // This relies on the input lying around the origin: the vector from there to the
            // centroid then points outward, and an outward normal has a positive dot product with
            // it.
            EXPECT_GT(vecDot(t->normal, centroid), 0) << "faces away from the input";
            // The factor 0.999 lets rounding bring a triangle slightly below gap: the distance
            // tested is about 0.02234 instead of 0.02236.
            for (const auto& input : in.triangles)
                EXPECT_FALSE(trianglesWithin(t->corners, input->corners, 0.999 * gap));
            for (int j = 0; j < i; ++j) {
                const CageTriangle* s = mesher.triangles.at<CageTriangle>(j);
                // Neighbours meet at their common corner and would count as intersecting, so they
                // are left out.
                if (!shareCorner(s, t)) {
                    EXPECT_FALSE(trianglesIntersect(s->corners, t->corners));
                }
            }
        }
        // A finished mesher must keep reporting the end when it is stepped again.
        EXPECT_EQ(mesher.step(), -1);
    }
}
