// Front loops, closing and repair of the cage mesher on hand-built cages: a box far from the
// input (a unit cube at the origin), its faces split into k x k squares, with cells of the +x
// face left open to make holes of known shape.
#include "CageMesher.h"
#include "cageMesherFixtures.h"
#include "cagePredicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <vector>

using namespace autotet;
using namespace cagetest;

namespace {

constexpr double kLoopArea = 0.05;

struct LoopFixture : ::testing::Test {
    Input in;
    CageMesher mesher;
    std::map<std::tuple<long, long, long>, CageVertex*> vertexAt;

    void SetUp() override {
        makeCube(in, 1);
        in.buildGrid(kLoopArea);
        // The seed is taken over by the box below; only the parameters and grids matter.
        static constexpr double seed[9] = {5, 0, 0, 5, 0.2, 0, 5, 0, 0.2};
        mesher.init(&in.list, kLoopArea, std::sqrt(kLoopArea) / 10, &in.grid, seed);
        mesher.deleteTriangle(mesher.triangles.at<CageTriangle>(0));
        mesher.startTriangle = nullptr;
    }

    CageVertex* vertex(double x, double y, double z) {
        const auto key = std::make_tuple(std::lround(x * 1e6), std::lround(y * 1e6), std::lround(z * 1e6));
        auto it = vertexAt.find(key);
        if (it != vertexAt.end()) return it->second;
        const double p[3] = {x, y, z};
        return vertexAt[key] = mesher.newVertex(p);
    }
    CageEdge* edge(CageVertex* a, CageVertex* b) {
        CageEdge* e = mesher.findEdge(a, b);
        return e != nullptr ? e : mesher.newEdge(a, b);
    }
    // A triangle with the vertex order (a, b, c).
    CageTriangle* triangle(CageVertex* a, CageVertex* b, CageVertex* c) {
        return mesher.newTriangle(edge(a, b), edge(b, c), edge(c, a));
    }

    // A box about (cx, 0, 0) of half size r with outward triangles, k x k squares a face (by
    // default [4, 6] x [-1, 1] x [-1, 1], far from the input); `open` says which (i, j) squares
    // of the +x face stay open, `openTriangles` which single triangles of it (2 (k i + j) + t).
    void box(int k, const std::set<std::pair<int, int>>& open, const std::set<int>& openTriangles = {}, double cx = 5,
             double r = 1) {
        // Each face: origin, u and v axes (u x v outward).
        struct Face {
            double o[3], u[3], v[3];
            bool plusX;
        };
        const double lo = cx - r, hi = cx + r, d = 2 * r;
        const Face faces[6] = {
            {{hi, -r, -r}, {0, d, 0}, {0, 0, d}, true}, {{lo, -r, -r}, {0, 0, d}, {0, d, 0}, false},
            {{lo, r, -r}, {0, 0, d}, {d, 0, 0}, false}, {{lo, -r, -r}, {d, 0, 0}, {0, 0, d}, false},
            {{lo, -r, r}, {d, 0, 0}, {0, d, 0}, false}, {{lo, -r, -r}, {0, d, 0}, {d, 0, 0}, false},
        };
        for (const Face& f : faces) {
            auto at = [&](int i, int j) {
                double p[3];
                for (int a = 0; a < 3; ++a) p[a] = f.o[a] + f.u[a] * i / k + f.v[a] * j / k;
                return vertex(p[0], p[1], p[2]);
            };
            for (int i = 0; i < k; ++i) {
                for (int j = 0; j < k; ++j) {
                    if (f.plusX && open.count({i, j}) != 0) continue;
                    const int t0 = 2 * (k * i + j);
                    if (!(f.plusX && openTriangles.count(t0) != 0)) triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                    if (!(f.plusX && openTriangles.count(t0 + 1) != 0))
                        triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
                }
            }
        }
        mesher.startTriangle = mesher.triangles.at<CageTriangle>(0);
    }

    // T*: the loop's front triangle nearest to the loop's centroid (first on ties).
    const CageTriangle* nearestFrontTriangle(FrontLoop* loop) const {
        double g[3];
        loopCentroid(loop, g);
        const CageTriangle* nearest = nullptr;
        double best = 0;
        LoopNode* n = loop->head;
        for (int i = 0; i < loop->count; ++i, n = n->next) {
            const CageTriangle* t = mesher.findEdge(n->vertex, n->next->vertex)->triangles.at<CageTriangle>(0);
            const double d = pointTriangleDistance(t->corners, g);
            if (nearest == nullptr || d < best) nearest = t, best = d;
        }
        return nearest;
    }

    int frontEdges() const {
        int n = 0;
        for (int i = 0; i < mesher.edges.count; ++i) n += mesher.edges.at<CageEdge>(i)->triangles.count == 1;
        return n;
    }
    // Phase 1 from the current loop, run until it reports the end (bounded).
    int closeAll() {
        mesher.phase = 1;
        mesher.startClosing();
        int calls = 0;
        while (calls < 1000 && mesher.phase == 1 && mesher.closeOrRepair() >= 0) ++calls;
        return calls;
    }
};

struct HoleCase {
    const char* name;
    int k;
    std::set<std::pair<int, int>> open;
    std::set<int> openTriangles;
    int loopNodes;
    bool split;   // expected to be split by a bridge first
    double cx, r; // the box
};

class HoleTest : public LoopFixture, public ::testing::WithParamInterface<int> {};

const HoleCase kHoles[] = {
    {"three-node loop", 1, {}, {0}, 3, false, 5, 1},
    {"four-node loop", 1, {{0, 0}}, {}, 4, false, 5, 1},
    {"five-node loop", 2, {{0, 0}}, {2}, 5, false, 5, 1},
    // Far from the input the bridge pivot finds nothing to lean on: the loop is parked and then
    // closed by ears.
    {"eight-node flat hole, far", 4, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}, {}, 8, false, 5, 1},
    // Close over the input cube the pivot leans on it and the bridge splits the loop.
    {"eight-node flat hole over the input", 16, {{7, 7}, {7, 8}, {8, 7}, {8, 8}}, {}, 8, true, 0, 1.1},
};

TEST_P(HoleTest, LoopIsExtractedAndClosed) {
    const HoleCase& c = kHoles[GetParam()];
    SCOPED_TRACE(c.name);
    box(c.k, c.open, c.openTriangles, c.cx, c.r);
    ASSERT_EQ(frontEdges(), c.loopNodes);
    FrontLoop* loop = mesher.extractLoop(0);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->count, c.loopNodes);
    // Consecutive nodes (n, n.next): the front edge runs from n.next to n.
    LoopNode* n = loop->head;
    for (int i = 0; i < loop->count; ++i, n = n->next) {
        const CageEdge* e = mesher.findEdge(n->vertex, n->next->vertex);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->start, n->next->vertex);
        EXPECT_EQ(e->end, n->vertex);
    }
    CageMesher::freeLoop(loop);

    const int before = mesher.triangles.count;
    mesher.phase = 1;
    mesher.startClosing();
    ASSERT_EQ(mesher.splitStack.count, 1);
    const int first = mesher.closeOrRepair();
    if (c.loopNodes <= 5) {
        // Short loops go straight to the ears, never split or merged.
        EXPECT_EQ(first, 0);
        EXPECT_EQ(mesher.closeStack.count, 1);
    } else if (c.split) {
        EXPECT_EQ(first, 1);
        EXPECT_EQ(mesher.splitStack.count, 2) << "split into two loops";
    } else {
        EXPECT_EQ(first, 0);
        EXPECT_EQ(mesher.parkedLoops.count, 1);
    }
    int calls = 0;
    while (calls < 1000 && mesher.closeOrRepair() >= 0) ++calls;
    EXPECT_LT(calls, 1000);
    EXPECT_EQ(frontEdges(), 0);
    EXPECT_EQ(mesher.triangles.count, before + c.loopNodes - 2);
    for (int i = before; i < mesher.triangles.count; ++i) EXPECT_EQ(mesher.triangles.at<CageTriangle>(i)->r2, 0);
    EXPECT_FALSE(mesher.failed);
    EXPECT_EQ(mesher.step(), -1);
    EXPECT_EQ(mesher.step(), -1);
}

INSTANTIATE_TEST_SUITE_P(Holes, HoleTest, ::testing::Range(0, 5));

TEST_F(LoopFixture, StraightEarIsNeverCut) {
    box(2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}); // the whole +x face open: 8 nodes, corners and midpoints
    FrontLoop* loop = mesher.extractLoop(0);
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(loop->count, 8);
    int straight = 0;
    LoopNode* n = loop->head;
    for (int i = 0; i < loop->count; ++i, n = n->next) {
        double u[3], v[3], w[3];
        vecSub(u, n->next->vertex->position, n->vertex->position);
        vecSub(v, n->next->next->vertex->position, n->vertex->position);
        if (vecLength(vecCross(w, u, v)) == 0) {
            ++straight;
            EXPECT_FALSE(mesher.evaluateEar(n, loop));
        }
    }
    EXPECT_EQ(straight, 4);
    CageMesher::freeLoop(loop);
}

TEST_F(LoopFixture, RejectedEarIsRetriedLastThenTheLoopGoesBackToAdvancing) {
    box(1, {{0, 0}});
    mesher.phase = 1;
    mesher.startClosing();
    ASSERT_EQ(mesher.closeOrRepair(), 0);
    FrontLoop* loop = mesher.closeStack.at<FrontLoop>(0);
    // Every ear refused from now on: a cage vertex planted inside each ear's circumsphere.
    mesher.clearEarHeap();
    LoopNode* n = loop->head;
    n->heapKey = -2;
    mesher.earHeap.push(n);
    // A block in the hole: any ear triangle would cross it.
    const double p[3][3] = {{5.5, -2, 0.2}, {6.5, 2, 0.2}, {6.5, 2, -0.2}};
    CageVertex* a = mesher.newVertex(p[0]);
    CageVertex* b = mesher.newVertex(p[1]);
    CageVertex* c = mesher.newVertex(p[2]);
    mesher.newTriangle(mesher.newEdge(a, b), mesher.newEdge(b, c), mesher.newEdge(c, a));
    const int count = mesher.triangles.count;
    EXPECT_EQ(mesher.closeStep(), 0);
    EXPECT_EQ(mesher.phase, 0);
    EXPECT_EQ(mesher.relaxed, 1);
    EXPECT_EQ(mesher.progressMark, count);
    EXPECT_EQ(loop->count, 0);
    EXPECT_EQ(mesher.currentLoopId, loop->loopId);
}

TEST_F(LoopFixture, RepairWithoutStuckLoopReportsTheEnd) {
    box(1, {});
    mesher.phase = 1;
    EXPECT_EQ(mesher.repair(), -1);
    EXPECT_EQ(mesher.step(), -1);
    EXPECT_EQ(mesher.step(), -1);
}

TEST_F(LoopFixture, RepairDeletesTheNearestFrontTriangleAndReopensTheCage) {
    box(4, {{1, 1}});
    FrontLoop* loop = mesher.extractLoop(0);
    ASSERT_NE(loop, nullptr);
    mesher.stuckLoops.push(loop);
    mesher.phase = 1;
    const int before = mesher.triangles.count;
    const CageTriangle* nearest = nearestFrontTriangle(loop);
    EXPECT_EQ(mesher.repair(), 1);
    EXPECT_TRUE(nearest->removed);
    ASSERT_NE(mesher.blockedSpheres, nullptr);
    EXPECT_DOUBLE_EQ(mesher.blockedSpheres->radius, mesher.stepLength / 10);
    EXPECT_LT(mesher.triangles.count, before);
    EXPECT_EQ(mesher.phase, 0);
    EXPECT_EQ(mesher.progressMark, mesher.triangles.count - 1);
    EXPECT_GT(frontEdges(), 4);
    // Every front edge carries the current loop id or waits on the split stack.
    EXPECT_EQ(mesher.stuckLoops.count, 0);
    EXPECT_FALSE(mesher.failed);
}

TEST_F(LoopFixture, FifthSphereNearbySetsTheFailedFlag) {
    box(4, {{1, 1}});
    FrontLoop* loop = mesher.extractLoop(0);
    mesher.stuckLoops.push(loop);
    // Four earlier spheres where the repair will put its own: at the centroid of the loop's
    // front triangle nearest to the loop's centroid.
    const CageTriangle* nearest = nearestFrontTriangle(loop);
    for (int i = 0; i < 4; ++i) {
        auto* s = static_cast<BlockedSphere*>(std::calloc(1, sizeof(BlockedSphere)));
        vecCentroid(s->centre, nearest->corners, 3);
        s->centre[1] += 0.01 * i;
        s->radius = mesher.stepLength / 10;
        s->next = mesher.blockedSpheres;
        mesher.blockedSpheres = s;
    }
    mesher.phase = 1;
    mesher.repair();
    EXPECT_TRUE(mesher.failed);
}

TEST_F(LoopFixture, RepairThatLeavesNothingFailsTheRunAndEnds) {
    // A lone triangle: the cut takes all of it, so no loop is left to extract.
    const double p[3][3] = {{5, 0, 0}, {5, 0.2, 0}, {5, 0, 0.2}};
    CageTriangle* t = triangle(mesher.newVertex(p[0]), mesher.newVertex(p[1]), mesher.newVertex(p[2]));
    mesher.startTriangle = t;
    mesher.stuckLoops.push(mesher.extractLoop(0));
    mesher.phase = 1;
    EXPECT_EQ(mesher.repair(), 1);
    EXPECT_EQ(mesher.triangles.count, 0);
    EXPECT_TRUE(mesher.failed);
    EXPECT_EQ(mesher.step(), -1);
}

TEST_F(LoopFixture, DeletingTrianglesJoinsOrOpensLoops) {
    box(1, {});
    ASSERT_EQ(frontEdges(), 0);
    // An interior triangle opens a hole with a new id on its three edges.
    const int next = mesher.nextLoopId;
    CageTriangle* t = mesher.triangles.at<CageTriangle>(0);
    CageEdge* edges[3] = {t->edges[0], t->edges[1], t->edges[2]};
    mesher.deleteTriangle(t);
    for (const CageEdge* e : edges) EXPECT_EQ(e->loopId, next);
    EXPECT_EQ(mesher.nextLoopId, next + 1);
    // A triangle whose front edges carry two ids merges the second loop into the first.
    CageTriangle* u = nullptr;
    for (int i = 0; i < mesher.triangles.count && u == nullptr; ++i) {
        CageTriangle* s = mesher.triangles.at<CageTriangle>(i);
        int front = 0;
        for (const CageEdge* e : s->edges) front += e->triangles.count == 1;
        if (front == 1) u = s;
    }
    ASSERT_NE(u, nullptr);
    CageEdge* interior = nullptr;
    for (CageEdge* e : u->edges) {
        if (e->triangles.count == 1)
            e->loopId = 3;
        else if (interior == nullptr)
            interior = e;
    }
    // Make a second of its edges a front edge of loop 4 by deleting the neighbour across it.
    CageTriangle* across = interior->triangles.at<CageTriangle>(0) == u ? interior->triangles.at<CageTriangle>(1)
                                                                        : interior->triangles.at<CageTriangle>(0);
    mesher.deleteTriangle(across);
    for (int i = 0; i < mesher.edges.count; ++i) {
        CageEdge* e = mesher.edges.at<CageEdge>(i);
        if (e->triangles.count == 1 && e->loopId != 3) e->loopId = 4;
    }
    interior->loopId = 4;
    // The first front edge of u (in its edge order) gives the id that survives.
    int survivor = -1;
    for (const CageEdge* e : u->edges) {
        if (survivor < 0 && e->triangles.count == 1) survivor = e->loopId;
    }
    const int gone = survivor == 3 ? 4 : 3;
    mesher.deleteTriangle(u);
    int withSurvivor = 0;
    for (int i = 0; i < mesher.edges.count; ++i) {
        EXPECT_NE(mesher.edges.at<CageEdge>(i)->loopId, gone);
        withSurvivor += mesher.edges.at<CageEdge>(i)->loopId == survivor;
    }
    EXPECT_GT(withSurvivor, 3);
}

// Loops sharing a cage vertex: the predicate on hand-made rings, then two 2 x 2 holes of the +x
// face meeting at one corner vertex, where the second loop is parked beside the first instead of
// being merged with it.
struct ShareCase {
    const char* name;
    std::vector<int> first, second; // vertex numbers of each ring
    bool share;
};

const ShareCase kShareCases[] = {
    {"disjoint", {0, 1, 2}, {3, 4, 5, 6}, false},
    {"one common vertex", {0, 1, 2}, {2, 3, 4}, true},
    {"common vertex last in both", {0, 1, 6}, {3, 4, 5, 6}, true},
    {"empty ring", {}, {0, 1, 2}, false},
};

TEST(LoopsShareVertex, TellsRingsWithACommonVertex) {
    CageVertex vertices[7] = {};
    for (const ShareCase& c : kShareCases) {
        FrontLoop* a = newFrontLoop(1);
        FrontLoop* b = newFrontLoop(2);
        for (int v : c.first) appendVertex(a, &vertices[v]);
        for (int v : c.second) appendVertex(b, &vertices[v]);
        EXPECT_EQ(loopsShareVertex(a, b), c.share) << c.name;
        EXPECT_EQ(loopsShareVertex(b, a), c.share) << c.name;
        freeFrontLoop(a);
        freeFrontLoop(b);
    }
}

struct SharedVertexCase {
    const char* name;
    int k;
    std::set<std::pair<int, int>> first, second;
    double cx, r;
};

const SharedVertexCase kSharedVertex[] = {
    {"far from the input", 4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{2, 2}, {2, 3}, {3, 2}, {3, 3}}, 5, 1},
    {"over the input", 16, {{6, 6}, {6, 7}, {7, 6}, {7, 7}}, {{8, 8}, {8, 9}, {9, 8}, {9, 9}}, 0, 1.1},
};

class SharedVertexTest : public LoopFixture, public ::testing::WithParamInterface<int> {};

TEST_P(SharedVertexTest, ParkedLoopIsNeverMergedThroughTheCommonVertex) {
    const SharedVertexCase& c = kSharedVertex[GetParam()];
    SCOPED_TRACE(c.name);
    std::set<std::pair<int, int>> open = c.first;
    open.insert(c.second.begin(), c.second.end());
    box(c.k, open, {}, c.cx, c.r);
    ASSERT_EQ(frontEdges(), 16);
    // A walk through the shared vertex could turn into the other hole: give the second hole's
    // front edges (those whose midpoint lies on its square of the face) an id of their own.
    const double cell = 2 * c.r / c.k;
    const double y0 = -c.r + cell * c.second.begin()->first, z0 = -c.r + cell * c.second.begin()->second;
    constexpr int kSecondId = 7;
    for (int i = 0; i < mesher.edges.count; ++i) {
        CageEdge* e = mesher.edges.at<CageEdge>(i);
        if (e->triangles.count != 1) continue;
        const double y = (e->start->position[1] + e->end->position[1]) / 2;
        const double z = (e->start->position[2] + e->end->position[2]) / 2;
        if (y > y0 - 1e-9 && y < y0 + 2 * cell + 1e-9 && z > z0 - 1e-9 && z < z0 + 2 * cell + 1e-9)
            e->loopId = kSecondId;
    }
    FrontLoop* parked = mesher.extractLoop(0);
    ASSERT_NE(parked, nullptr);
    FrontLoop* loop = mesher.extractLoop(kSecondId);
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(parked->count, 8);
    ASSERT_EQ(loop->count, 8);
    ASSERT_TRUE(loopsShareVertex(loop, parked));
    std::set<CageVertex*> parkedVertices, loopVertices;
    LoopNode* n = parked->head;
    for (int i = 0; i < parked->count; ++i, n = n->next) parkedVertices.insert(n->vertex);
    n = loop->head;
    for (int i = 0; i < loop->count; ++i, n = n->next) loopVertices.insert(n->vertex);

    mesher.phase = 1;
    mesher.parkedLoops.push(parked);
    mesher.splitStack.push(loop);
    const int before = mesher.triangles.count;
    for (int calls = 0; calls < 100 && mesher.splitStack.count > 0; ++calls) mesher.splitOrMerge();
    EXPECT_EQ(mesher.splitStack.count, 0);
    // The parked loop is still there, whole, and no new triangle reaches from one loop's own
    // vertices to the other's.
    bool stillParked = false;
    for (int p = 0; p < mesher.parkedLoops.count; ++p) stillParked |= mesher.parkedLoops.at<FrontLoop>(p) == parked;
    EXPECT_TRUE(stillParked);
    EXPECT_EQ(parked->count, 8);
    for (int i = before; i < mesher.triangles.count; ++i) {
        const CageTriangle* t = mesher.triangles.at<CageTriangle>(i);
        bool onlyParked = false, onlyLoop = false;
        for (CageVertex* v : t->vertices) {
            onlyParked |= parkedVertices.count(v) != 0 && loopVertices.count(v) == 0;
            onlyLoop |= loopVertices.count(v) != 0 && parkedVertices.count(v) == 0;
        }
        EXPECT_FALSE(onlyParked && onlyLoop) << "triangle " << i << " bridges the two loops";
    }
}

INSTANTIATE_TEST_SUITE_P(SharedVertex, SharedVertexTest, ::testing::Range(0, 2));

struct ComponentCase {
    const char* name;
    std::vector<std::pair<int, double>> boxes; // subdivision and centre x of each box, in order
    int startBox;                              // box holding the (then deleted) start triangle
    int keptBox;
};

const ComponentCase kComponents[] = {
    {"one box holds more than half", {{2, -5}, {1, 5}}, 1, 0},
    {"no box holds half: the first of the largest", {{1, -5}, {1, 0}, {1, 5}}, 2, 0},
};

class ComponentTest : public LoopFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ComponentTest, CleanUpKeepsHalfOrTheLargest) {
    const ComponentCase& c = kComponents[GetParam()];
    SCOPED_TRACE(c.name);
    std::vector<int> firstTriangle;
    for (const auto& [k, cx] : c.boxes) {
        firstTriangle.push_back(mesher.triangles.count);
        box(k, {}, {}, cx, 1);
    }
    CageTriangle* start = mesher.triangles.at<CageTriangle>(firstTriangle[c.startBox]);
    mesher.startTriangle = start;
    mesher.deleteTriangle(start);
    mesher.keepOneComponent();
    const double keptX = c.boxes[c.keptBox].second;
    const int k = c.boxes[c.keptBox].first;
    EXPECT_EQ(mesher.triangles.count, 12 * k * k);
    for (int i = 0; i < mesher.triangles.count; ++i) {
        const CageTriangle* t = mesher.triangles.at<CageTriangle>(i);
        for (const double* p : t->corners) EXPECT_NEAR(p[0], keptX, 1.0 + 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Components, ComponentTest, ::testing::Range(0, 2));

} // namespace
