// Full runs of the cage mesher (advancing, closing and repair) checked against the invariants of
// a finished cage.
#include "CageMesher.h"
#include "cagePredicates.h"
#include "cageMesherFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

using namespace autotet;
using namespace cagetest;

namespace {

struct RunResult {
    int steps = 0;
    int spheres = 0;
    bool finished = false;
};

// Steps the mesher until it returns a negative value; that last call is counted in steps too. The
// limit keeps an endless run from hanging the test and leaves finished false.
RunResult runToEnd(CageMesher& mesher, int limit = 200000) {
    RunResult r;
    while (r.steps < limit) {
        ++r.steps;
        if (mesher.step() < 0) {
            r.finished = true;
            break;
        }
    }
    for (const BlockedSphere* s = mesher.blockedSpheres; s != nullptr; s = s->next) ++r.spheres;
    return r;
}

// Adds up a · (b × c) / 6, the signed volume of the tetrahedron from the origin to each triangle.
// On a closed surface the parts outside cancel, so the place of the origin does not matter, and
// the sum is positive when the triangles wind outward.
double signedVolume(const CageMesher& m) {
    double v = 0;
    for (int i = 0; i < m.triangles.count; ++i) {
        const CageTriangle* t = m.triangles.at<CageTriangle>(i);
        const double* a = t->corners[0];
        const double* b = t->corners[1];
        const double* c = t->corners[2];
        v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
              a[2] * (b[0] * c[1] - b[1] * c[0])) /
             6;
    }
    return v;
}

// Closed and 2-manifold: every directed edge once with its reverse once, and the triangles
// around every vertex form one fan.
void expectClosedManifold(const CageMesher& m) {
    std::map<std::pair<const CageVertex*, const CageVertex*>, int> directed;
    for (int i = 0; i < m.triangles.count; ++i) {
        const CageTriangle* t = m.triangles.at<CageTriangle>(i);
        for (int k = 0; k < 3; ++k) ++directed[{t->vertices[k], t->vertices[(k + 1) % 3]}];
    }
    int bad = 0;
    for (const auto& [e, n] : directed) {
        auto back = directed.find({e.second, e.first});
        if (n != 1 || back == directed.end() || back->second != 1) ++bad;
    }
    EXPECT_EQ(bad, 0) << "edges not used exactly once each way";
    for (int i = 0; i < m.vertices.count; ++i) {
        const CageVertex* v = m.vertices.at<CageVertex>(i);
        EXPECT_EQ(v->index, i);
        // Walk the fan: from each triangle, the next is the one using the reverse of its edge
        // leaving v.
        std::map<const CageVertex*, const CageVertex*> nextAround;
        for (int k = 0; k < v->triangles.count; ++k) {
            const CageTriangle* t = v->triangles.at<CageTriangle>(k);
            for (int j = 0; j < 3; ++j) {
                // Triangle (v, p, q) is stored as p -> q and its neighbour (v, q, r) as q -> r, so
                // following the map turns around v one triangle at a time.
                if (t->vertices[j] == v) nextAround[t->vertices[(j + 1) % 3]] = t->vertices[(j + 2) % 3];
            }
        }
        // A vertex that no triangle uses has no fan to walk and is accepted.
        if (nextAround.empty()) continue;
        const CageVertex* start = nextAround.begin()->first;
        const CageVertex* w = start;
        std::size_t walked = 0;
        do {
            auto it = nextAround.find(w);
            if (it == nextAround.end()) break;
            w = it->second;
            // The walk has to come back to start after using every entry. Two fans of 3 and 4
            // triangles meeting at v give walked = 3 or 4 against 7 entries and fail. The bound in
            // the loop condition ends a walk caught in a cycle that misses start.
            ++walked;
        } while (w != start && walked <= nextAround.size());
        EXPECT_EQ(walked, nextAround.size()) << "vertex " << i << " is not one fan";
    }
}

struct Fixture {
    const char* name;
    void (*make)(Input&);
    double inputVolume; // 0 for open inputs
};

void cube(Input& in) { makeCube(in, 0.8); }
void sphere(Input& in) { makeSphere(in, 0.8, 10, 16); }

// A ring around the z axis with a tube of radius 0.25 about a circle of radius 0.6, which leaves a
// hole of radius 0.35 through the middle.
void torus(Input& in) {
    const int major = 16, minor = 8;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < major; ++i) {
        for (int j = 0; j < minor; ++j) {
            const double u = 2 * pi * i / major, v = 2 * pi * j / minor;
            const double r = 0.6 + 0.25 * std::cos(v);
            in.points.push_back({r * std::cos(u), r * std::sin(u), 0.25 * std::sin(v)});
        }
    }
    // The remainders join the last ring and the last tube point to the first ones: at(16, 3) is
    // point 3, and at(2, 8) is point 16.
    auto at = [&](int i, int j) { return (i % major) * minor + (j % minor); };
    for (int i = 0; i < major; ++i) {
        for (int j = 0; j < minor; ++j) {
            in.add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            in.add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    }
}

void openCube(Input& in) {
    makeCube(in, 0.8);
    in.triangles.erase(in.triangles.begin() + 2, in.triangles.begin() + 4); // the top face
    // The list holds raw pointers to the triangles, so it is rebuilt after the erase; otherwise it
    // would still name the two that were removed.
    in.list.clear();
    for (auto& t : in.triangles) in.list.push(t.get());
}

// Two boxes sharing the face x = 0. Every point goes in before any triangle: triangles keep
// pointers into the point list.
void twoBoxes(Input& in) {
    for (int box = 0; box < 2; ++box) {
        const double x0 = box == 0 ? -0.8 : 0.0;
        for (int i = 0; i < 8; ++i) {
            // Bits 0, 1 and 2 of i choose the x, y and z side. The boxes do not share points: 1
            // and 8 both lie at (0, -0.4, -0.4).
            in.points.push_back({i & 1 ? x0 + 0.8 : x0, i & 2 ? 0.4 : -0.4, i & 4 ? 0.4 : -0.4});
        }
    }
    // The corners of each quad run counterclockwise seen from outside the box, so both triangles
    // cut from it face outward.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int base : {0, 8}) {
        for (const auto& q : quads) {
            in.add(base + q[0], base + q[1], base + q[2]);
            in.add(base + q[0], base + q[2], base + q[3]);
        }
    }
}

// All points in the plane z = 0.
void flatSheet(Input& in) {
    in.points = {{-0.8, -0.8, 0}, {0.8, -0.8, 0}, {0.8, 0.8, 0}, {-0.8, 0.8, 0}};
    in.add(0, 1, 2);
    in.add(0, 2, 3);
}

// Winding number of p with respect to the cage (1 inside, 0 outside).
double winding(const CageMesher& m, const double* p) {
    double total = 0;
    for (int i = 0; i < m.triangles.count; ++i) {
        const CageTriangle* t = m.triangles.at<CageTriangle>(i);
        double a[3], b[3], c[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = t->corners[0][k] - p[k];
            b[k] = t->corners[1][k] - p[k];
            c[k] = t->corners[2][k] - p[k];
        }
        const double la = vecLength(a), lb = vecLength(b), lc = vecLength(c);
        double bc[3];
        vecCross(bc, b, c);
        const double numerator = vecDot(a, bc);
        const double denominator = la * lb * lc + vecDot(a, b) * lc + vecDot(b, c) * la + vecDot(c, a) * lb;
        // Twice this arctangent is the signed solid angle of the triangle seen from p; over a
        // closed outward surface these add up to 4 pi inside and 0 outside. atan2 keeps the angle
        // right when the denominator is negative, which happens once a triangle covers more than
        // pi.
        total += 2 * std::atan2(numerator, denominator);
    }
    return total / (4 * 3.14159265358979323846);
}

void expectClearOfEachOther(const CageMesher& m) {
    int crossings = 0;
    for (int i = 0; i < m.triangles.count; ++i) {
        const CageTriangle* t = m.triangles.at<CageTriangle>(i);
        for (int j = 0; j < i; ++j) {
            const CageTriangle* s = m.triangles.at<CageTriangle>(j);
            bool share = false;
            for (const CageVertex* u : s->vertices) {
                for (const CageVertex* v : t->vertices) share = share || u == v;
            }
            // Triangles with a common vertex touch there by construction, so only pairs without
            // one are tested for crossing.
            if (!share && trianglesIntersect(s->corners, t->corners)) ++crossings;
        }
    }
    EXPECT_EQ(crossings, 0) << "cage triangles intersect";
    for (int i = 0; i < m.vertices.count; ++i) {
        for (int j = 0; j < i; ++j) {
            EXPECT_GT(vecDistance2(m.vertices.at<CageVertex>(i)->position, m.vertices.at<CageVertex>(j)->position), 0);
        }
    }
}

TEST(CageMesherClosing, FullRunsCloseTheCage) {
    const Fixture fixtures[] = {
        {"cube", cube, 1.6 * 1.6 * 1.6},
        {"sphere", sphere, 0},
        {"torus", torus, 0},
        {"cube missing one face", openCube, 0},
        {"two boxes touching along a face", twoBoxes, 1.6 * 0.8 * 0.8},
        {"flat sheet", flatSheet, 0},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        const double area = 0.05;
        const double gap = std::sqrt(area) / 10;
        Input in;
        f.make(in);
        in.buildGrid(area);
        CageMesher mesher;
        mesher.init(&in.list, area, gap, &in.grid, nullptr);
        const RunResult r = runToEnd(mesher);
        std::printf("%s: %d steps, %d triangles, %d blocked spheres, failed %d\n", f.name, r.steps,
                    mesher.triangles.count, r.spheres, mesher.failed);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(mesher.step(), -1);
        ASSERT_GT(mesher.triangles.count, 8);
        // This comes before the volume and winding checks because both numbers only have their
        // meaning on a closed surface.
        expectClosedManifold(mesher);
        // Where inputVolume is 0 this only asks for outward winding. The cube's cage must enclose
        // more than 4.096, and that of the two boxes more than 1.024.
        EXPECT_GT(signedVolume(mesher), f.inputVolume);
        expectClearOfEachOther(mesher);
        int outside = 0, tooClose = 0;
        for (const auto& p : in.points) {
            // Off the surface of a closed cage the winding number is a whole number, so the
            // tolerance only has to absorb rounding. A value of 2, from a cage wrapped twice
            // around the point, is counted as well as 0.
            if (std::fabs(winding(mesher, p.data()) - 1) > 1e-6) ++outside;
            for (int i = 0; i < mesher.triangles.count; ++i) {
                // With area 0.05, gap is about 0.0224, so the limit is about 0.0112. The break
                // counts each input vertex at most once.
                if (pointTriangleDistance(mesher.triangles.at<CageTriangle>(i)->corners, p.data()) < gap / 2) {
                    ++tooClose;
                    break;
                }
            }
        }
        EXPECT_EQ(outside, 0) << "input vertices outside the cage";
        EXPECT_EQ(tooClose, 0) << "input vertices nearer than g / 2";
    }
}

} // namespace
