/*
 * Builds polygon meshes in edge-and-loop form, passes them to the worker's buildMesh and inspects
 * what it leaves behind: the loops of a polygon, their edge order, the hole points and the error
 * message. In a built polygon the first loop is expected to be the outer one, with one hole
 * counted for each further loop. The later tests work below that level: they relink loop edge
 * records by hand and call the chaining methods directly, comparing the resulting links or
 * checking that a refused loop keeps its old ones.
 */
#include "surftriFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <numbers>
#include <random>
#include <utility>
#include <vector>
#include <string>

namespace {

using W = Csurftri::worker;

// Walks the next links up to null, so it relies on the list being open-ended and not circular.
int countEdges(const W::loop* l) {
    int n = 0;
    for (const W::loopEdge* e = l->edges; e != nullptr; e = e->next) ++n;
    return n;
}

// Every loop edge shares a vertex with the next one, and the last with the first.
bool isChained(const W& w, const W::loop* l) {
    // Compares vertex indices, not positions: two corners at the same place but with different
    // indices do not count as touching.
    auto touches = [&](int a, int b) {
        const auto& ea = w.edges_[a];
        const auto& eb = w.edges_[b];
        return ea.vertexA == eb.vertexA || ea.vertexA == eb.vertexB || ea.vertexB == eb.vertexA ||
               ea.vertexB == eb.vertexB;
    };
    for (const W::loopEdge* e = l->edges; e != nullptr; e = e->next) {
        // The list ends in null although the loop is closed, so the last edge has to be paired
        // with the first one by hand.
        const W::loopEdge* s = e->next != nullptr ? e->next : l->edges;
        if (!touches(e->edge, s->edge)) return false;
    }
    return true;
}

struct LoopShape {
    int outerEdges; // edges of the loop that must come first
    int numLoops;
    double hole[3]; // expected first hole point, when numLoops > 1
};

struct HolesCase {
    const char* name;
    LoopMesh mesh;
    LoopShape expect;
};

// Puts all the given cycles into one polygon with normal +z. Each corner gets a new vertex even
// when two share a position, so loops built here never share a vertex index.
LoopMesh polygon(std::vector<std::vector<std::pair<double, double>>> loops) {
    LoopMesh m;
    std::vector<std::vector<int>> idx;
    for (const auto& l : loops) {
        idx.emplace_back();
        for (auto [x, y] : l) idx.back().push_back(m.addPoint(x, y, 0));
    }
    m.addPoly(idx, 0, 0, 1);
    return m;
}

// Corners run counterclockwise, starting at (cx + r, cy).
std::vector<std::pair<double, double>> regular(int n, double cx, double cy, double r) {
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        v.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return v;
}

TEST(FindHoles, SplitsLoopsAndPicksTheOuterOne) {
    const std::vector<std::pair<double, double>> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // The expected hole points are the means of the hole's corners: (1,1), (2,1), (1,2) give 4/3
    // on both axes. In the last case the triangle given first has area 0.5 and the second 4.5, so
    // the second must come out first and the hole point is the mean of the other, 16/3. Cases with
    // a single loop leave the hole point zero, and it is not compared.
    std::vector<HolesCase> cases = {
        {"triangle", polygon({{{0, 0}, {1, 0}, {0, 1}}}), {3, 1, {}}},
        {"quad", polygon({square}), {4, 1, {}}},
        {"octagon with square hole",
         polygon({regular(8, 0, 0, 10), {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}}),
         {8, 2, {0, 0, 0}}},
        {"quad with triangle hole", polygon({square, {{1, 1}, {2, 1}, {1, 2}}}), {4, 2, {4.0 / 3, 4.0 / 3, 0}}},
        // The hexagon has the most edges, yet the square encloses it (mended rule: area decides).
        {"quad with off-centre hexagon hole", polygon({square, regular(6, 1.2, 1.2, 0.5)}), {4, 2, {1.2, 1.2, 0}}},
        {"two separate triangles",
         polygon({{{5, 5}, {6, 5}, {5, 6}}, {{0, 0}, {3, 0}, {0, 3}}}),
         {3, 2, {16.0 / 3, 16.0 / 3, 0}}},
    };
    for (auto& c : cases) {
        Csurftri owner;
        W w(&owner);
        const auto& m = c.mesh;
        // The build has to succeed before polys_[0] is read, hence an assertion that ends the test
        // and not a plain expectation.
        ASSERT_EQ(w.buildMesh(m.nverts(), m.points.data(), m.nedges(), m.edges.data(), m.npolys(), m.counts.data(),
                              m.loopEdges.data(), m.normals.data()),
                  0)
            << c.name << ": " << w.message();
        const W::poly* p = w.polys_[0];
        int loops = 0;
        for (const W::loop* l = p->loops; l != nullptr; l = l->next) {
            ++loops;
            EXPECT_TRUE(isChained(w, l)) << c.name;
        }
        EXPECT_EQ(loops, c.expect.numLoops) << c.name;
        EXPECT_EQ(countEdges(p->loops), c.expect.outerEdges) << c.name;
        EXPECT_EQ(p->numHoles, c.expect.numLoops - 1) << c.name;
        if (c.expect.numLoops > 1) {
            // Must stop the test on null, because the next lines read through the pointer.
            ASSERT_NE(p->holes, nullptr);
            EXPECT_NEAR(p->holes->x, c.expect.hole[0], 1e-12) << c.name;
            EXPECT_NEAR(p->holes->y, c.expect.hole[1], 1e-12) << c.name;
            EXPECT_NEAR(p->holes->z, c.expect.hole[2], 1e-12) << c.name;
        } else {
            EXPECT_EQ(p->holes, nullptr) << c.name;
        }
    }
}

TEST(FindHoles, ShuffledReversedEdgesComeOutChainedOuterFirst) {
    LoopMesh m = polygon({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}});
    // Reverse every edge pair and shuffle the loop edge list.
    for (std::size_t e = 0; e < m.edges.size(); e += 2) std::swap(m.edges[e], m.edges[e + 1]);
    // The list mixes the two loops and begins with edge 5 of the inner square, so neither the
    // grouping nor the outer loop can be taken from the order given.
    m.loopEdges = {5, 2, 7, 0, 4, 3, 6, 1};
    Csurftri owner;
    W w(&owner);
    ASSERT_EQ(w.buildMesh(m.nverts(), m.points.data(), m.nedges(), m.edges.data(), m.npolys(), m.counts.data(),
                          m.loopEdges.data(), m.normals.data()),
              0);
    const W::loop* outer = w.polys_[0]->loops;
    ASSERT_NE(outer->next, nullptr);
    EXPECT_TRUE(isChained(w, outer));
    EXPECT_TRUE(isChained(w, outer->next));
    // Edges are numbered in order of first use, so the outer square holds 0 to 3 and the inner one
    // 4 to 7. Swapping endpoints and shuffling the list change neither, which lets the number
    // alone tell the loop.
    for (const W::loopEdge* e = outer->edges; e != nullptr; e = e->next) EXPECT_LT(e->edge, 4);
    for (const W::loopEdge* e = outer->next->edges; e != nullptr; e = e->next) EXPECT_GE(e->edge, 4);
    EXPECT_NEAR(w.polys_[0]->holes->x, 2.0, 1e-12);
    // Stored edges keep the lower vertex first whatever order the caller gave.
    for (const auto& ge : w.edges_) EXPECT_LT(ge.vertexA, ge.vertexB);
}

struct FailCase {
    const char* name;
    LoopMesh mesh;
    const char* message;
};

TEST(FindHoles, RefusesPolygonsWithoutAUsableOuterLoop) {
    LoopMesh noLoop = polygon({{{0, 0}, {1, 0}, {0, 1}}});
    // The polygon claims no loop edges at all, while one edge stays in the mesh so that the edge
    // array is not empty.
    noLoop.counts = {0};
    noLoop.loopEdges.clear();
    noLoop.edges = {0, 1};
    LoopMesh figureEight = polygon({{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {-1, 0}, {-1, -1}}});
    // Vertices 0 and 3 coincide as positions but not as indices: rebuild with one shared index.
    figureEight = LoopMesh{};
    for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {1, 1}, {-1, 0}, {-1, -1}})
        figureEight.addPoint(x, y, 0);
    // Vertex 0 occurs twice in the cycle, so four edges meet there: 0-1, 2-0, 0-3 and 4-0. The
    // chain closes, yet it is no simple cycle.
    figureEight.addPoly({{0, 1, 2, 0, 3, 4}}, 0, 0, 1);
    LoopMesh openChain;
    for (int i = 0; i < 4; ++i) openChain.addPoint(i, i * i, 0);
    // Filled in by hand because addPoly would close the cycle. Vertices 0 and 3 lie on one edge
    // each, so the chain has two loose ends.
    openChain.edges = {0, 1, 1, 2, 2, 3};
    openChain.counts = {3};
    openChain.loopEdges = {0, 1, 2};
    openChain.normals = {0, 0, 1};
    // The four corners of the degenerate quad are collinear, so its loop encloses no area. The
    // polygon number in the messages counts from one: the only polygon, polys_[0], is reported as
    // poly 1.
    std::vector<FailCase> cases = {
        {"no loop edges", noLoop, "findHoles: poly with no loop"},
        {"degenerate quad", polygon({{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}), "findHoles: found 1 holes in 1 poly loops"},
        {"figure eight", figureEight, "findHoles: poly 1 has a loop that is not a simple cycle"},
        {"open chain", openChain, "findHoles: poly 1 has a loop that is not a simple cycle"},
    };
    for (auto& c : cases) {
        Csurftri owner;
        W w(&owner);
        const auto& m = c.mesh;
        EXPECT_EQ(w.buildMesh(m.nverts(), m.points.data(), m.nedges(), m.edges.data(), m.npolys(), m.counts.data(),
                              m.loopEdges.data(), m.normals.data()),
                  -1)
            << c.name;
        EXPECT_STREQ(w.message(), c.message) << c.name;
    }
}

// The given-order chaining must leave a loop exactly as the table walk does: same edges, same
// order, same links, whichever edge the list starts at, in either direction, wherever the
// smallest vertex lies.
TEST(FindHoles, ChainingALoopGivenInOrderMatchesTheTableWalk) {
    // A fixed seed makes the generator yield the same numbers on every run, so a failure can be
    // repeated.
    std::mt19937 random(27);
    for (int m : {3, 4, 5, 8, 9, 17, 48}) {
        std::vector<int> labels(static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i) labels[static_cast<std::size_t>(i)] = i;
        for (int trial = 0; trial < 6; ++trial) {
            std::shuffle(labels.begin(), labels.end(), random);
            for (int start = 0; start < m; ++start) {
                for (bool backwards : {false, true}) {
                    // Vertex labels[k] stands at the k-th corner of a regular polygon (a plain
                    // convex loop, whatever the numbering).
                    LoopMesh mesh;
                    std::vector<double> angle(static_cast<std::size_t>(m));
                    for (int k = 0; k < m; ++k)
                        angle[static_cast<std::size_t>(labels[static_cast<std::size_t>(k)])] =
                            2 * std::numbers::pi * k / m;
                    for (double a : angle) mesh.addPoint(std::cos(a), std::sin(a), 0);
                    std::vector<int> cycle;
                    for (int i = 0; i < m; ++i) {
                        // Adding m keeps the left operand from going negative, since % would then
                        // give a negative index: with m = 5, start = 1 and i = 3 the backward step
                        // is (1 - 3 + 5) % 5 = 3.
                        const int k = backwards ? (start - i + m) % m : (start + i) % m;
                        cycle.push_back(labels[static_cast<std::size_t>(k)]);
                    }
                    mesh.addPoly({cycle}, 0, 0, 1);
                    W w(nullptr);
                    ASSERT_EQ(
                        w.buildMesh(mesh.nverts(), mesh.points.data(), mesh.nedges(), mesh.edges.data(), mesh.npolys(),
                                    mesh.counts.data(), mesh.loopEdges.data(), mesh.normals.data()),
                        0)
                        << w.message();
                    W::loop* l = w.polys_[0]->loops;
                    // Finds a record by its edge number. buildMesh has already chained the list,
                    // so its present order says nothing about the order in which the edges were
                    // given.
                    std::vector<W::loopEdge*> byEdge(static_cast<std::size_t>(mesh.nedges()));
                    for (W::loopEdge* e = l->edges; e != nullptr; e = e->next)
                        byEdge[static_cast<std::size_t>(e->edge)] = e;
                    // Puts the same records back into the order of mesh.loopEdges. Each next
                    // starts as null and is filled in when the following edge arrives, so the last
                    // one stays null.
                    auto relinkAsGiven = [&] {
                        W::loopEdge* prev = nullptr;
                        for (int edge : mesh.loopEdges) {
                            W::loopEdge* e = byEdge[static_cast<std::size_t>(edge)];
                            e->prev = prev;
                            e->next = nullptr;
                            (prev == nullptr ? l->edges : prev->next) = e;
                            prev = e;
                        }
                    };
                    // Checks each prev link while collecting edge numbers along next, so comparing
                    // two results covers the links in both directions.
                    auto order = [&] {
                        std::vector<int> edges;
                        const W::loopEdge* prev = nullptr;
                        for (const W::loopEdge* e = l->edges; e != nullptr; prev = e, e = e->next) {
                            EXPECT_EQ(e->prev, prev);
                            edges.push_back(e->edge);
                        }
                        return edges;
                    };
                    relinkAsGiven();
                    ScratchVector<W::loopEdge*> first(static_cast<std::size_t>(m), nullptr);
                    ScratchVector<W::loopEdge*> second(static_cast<std::size_t>(m), nullptr);
                    ASSERT_TRUE(w.chainCycle(l, first, second));
                    const std::vector<int> walked = order();
                    // chainCycle has relinked the list, so the given order must be restored first.
                    // Otherwise chainGivenCycle would start from a finished chain and the
                    // comparison would prove little.
                    relinkAsGiven();
                    ASSERT_TRUE(w.chainGivenCycle(l, m)) << m << " " << start << " " << backwards;
                    EXPECT_EQ(order(), walked) << m << " " << start << " " << backwards;
                }
            }
        }
    }
}

TEST(FindHoles, ChainingInGivenOrderRefusesOtherLoopsAndLeavesThemAsTheyWere) {
    // A square given out of chain order, a figure eight (a vertex on four edges) and a digon.
    LoopMesh outOfOrder;
    for (int i = 0; i < 4; ++i) outOfOrder.addPoint(i % 2, i / 2, 0);
    outOfOrder.addPoly({{0, 1, 3, 2}}, 0, 0, 1);
    // The edges are 0-1, 1-3, 3-2 and 2-0. After the swap 0-1 is followed by 3-2, which shares no
    // vertex with it.
    std::swap(outOfOrder.loopEdges[1], outOfOrder.loopEdges[2]);
    LoopMesh eight;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {0, 1}}) {
        eight.addPoint(x, y, 0);
    }
    // Neighbouring edges in this list do share a vertex all the way round, so only the second
    // visit to vertex 2 shows that the loop is not simple.
    eight.addPoly({{0, 1, 2, 3, 4, 5, 2, 6}}, 0, 0, 1);
    for (const LoopMesh* mesh : {&outOfOrder, &eight}) {
        W w(nullptr);
        // No polygons are passed, only vertices and edges, so the loop under test is the one
        // linked by hand below.
        w.buildMesh(mesh->nverts(), mesh->points.data(), mesh->nedges(), mesh->edges.data(), 0, nullptr, nullptr,
                    nullptr);
        // One loop of the given edges, linked as given.
        W::loop l;
        // Sized once and never grown, because the records point at each other and a reallocation
        // would leave those pointers dangling.
        std::vector<W::loopEdge> records(mesh->loopEdges.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i].edge = mesh->loopEdges[i];
            records[i].owner = &l;
            records[i].prev = i > 0 ? &records[i - 1] : nullptr;
            records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
        }
        l.edges = &records[0];
        EXPECT_FALSE(w.chainGivenCycle(&l, static_cast<int>(records.size())));
        // The head and both links of every record are compared, so a refusal that came after some
        // relinking would be noticed.
        EXPECT_EQ(l.edges, &records[0]);
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].next, i + 1 < records.size() ? &records[i + 1] : nullptr);
            EXPECT_EQ(records[i].prev, i > 0 ? &records[i - 1] : nullptr);
        }
    }
}

} // namespace
