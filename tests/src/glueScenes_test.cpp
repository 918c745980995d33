// Glued bodies through the public interfaces: a glued seam holds a hanging body, springs back once
// a pull below its strength ends, and a glued stack is about as stiff as one block of its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "blockCells.h"
#include "placedBlock.h"
#include "scene/tetModel.h"
#include "zel.h"

namespace {

#if ZEL_SANITIZED
constexpr int32_t kGlueCells = 2; // coarser cubes under the sanitizers
#else
constexpr int32_t kGlueCells = 4;
#endif
constexpr double kGlueStep = 1.0 / 192;
constexpr double kSide = 0.5;     // cube edge
constexpr double kOverlap = 0.02; // how far glued neighbours reach into each other

// The plug-in's glue values: glue-all's defaults and a glue region's.
struct GlueValues {
    double spring, damping;
};
constexpr GlueValues kGlueAll{0.1, 0.05};
constexpr GlueValues kRegion{4905.0, 2452.5};

struct GlueWorld {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    Scene* scene = zel->CreateScene();
    GlueWorld() {
        scene->SetGravity(Vec3(0, -9.81, 0));
        scene->SetTempMemoryLimit(0x1800000);
        setMaterial(scene->GetDefaultMaterial(), {500, 2e7, 0.25, 2e5, 0.6}); // friction: the default
    }
    ~GlueWorld() { zel->DestroyScene(scene); }
    GlueWorld(const GlueWorld&) = delete;
    GlueWorld& operator=(const GlueWorld&) = delete;

    // A box of nx x ny x nz cells from `low` to low + size, six tetrahedra a cell.
    Object* box(Vec3 low, Vec3 size, int32_t nx, int32_t ny, int32_t nz, bool isStatic) {
        Object* o = scene->CreateObject((nx + 1) * (ny + 1) * (nz + 1), 6 * nx * ny * nz);
        if (isStatic) o->SetFlags(OBJECT_STATIC);
        std::vector<Node*> nodes;
        for (int32_t k = 0; k <= nz; ++k)
            for (int32_t j = 0; j <= ny; ++j)
                for (int32_t i = 0; i <= nx; ++i)
                    nodes.push_back(
                        o->AddNode(Vec3(low.x + size.x * i / nx, low.y + size.y * j / ny, low.z + size.z * k / nz)));
        for (const auto& q : blockCellTets(nx, ny, nz)) {
            Node* c[4] = {nodes[size_t(q[0])], nodes[size_t(q[1])], nodes[size_t(q[2])], nodes[size_t(q[3])]};
            if (tetSignedVolume(c[0]->GetRestPosition(), c[1]->GetRestPosition(), c[2]->GetRestPosition(),
                                c[3]->GetRestPosition()) < 0)
                std::swap(c[1], c[2]);
            o->AddTet(c);
        }
        return o;
    }
    Object* cube(double bottom, bool isStatic = false) {
        return box(Vec3(-kSide / 2, bottom, -kSide / 2), Vec3(kSide, kSide, kSide), kGlueCells, kGlueCells, kGlueCells,
                   isStatic);
    }
    // Glues every overlapping pair of tetrahedra of the two objects (the engine refuses the others);
    // the number glued.
    int32_t glue(Object* a, Object* b, GlueValues v) {
        int32_t glued = 0;
        for (Tet** ta = a->TetsBegin(); ta != a->TetsEnd(); ++ta)
            for (Tet** tb = b->TetsBegin(); tb != b->TetsEnd(); ++tb)
                if (scene->GlueTets(*ta, *tb, v.spring, v.damping, 0)) ++glued;
        return glued;
    }
    // Steps for `seconds`, the force spread evenly over the nodes of `pulled` at least `from` high
    // at rest in every Step.
    void run(double seconds, Object* pulled = nullptr, Vec3 force = Vec3(0, 0, 0), double from = -1e30) {
        std::vector<Node*> loaded;
        if (pulled)
            for (Node** n = pulled->NodesBegin(); n != pulled->NodesEnd(); ++n)
                if ((*n)->GetRestPosition().y >= from) loaded.push_back(*n);
        const double share = loaded.empty() ? 0.0 : 1.0 / double(loaded.size());
        const int32_t steps = int32_t(std::lround(seconds / kGlueStep));
        for (int32_t s = 0; s < steps; ++s) {
            for (Node* n : loaded) n->AddForce(Vec3(force.x * share, force.y * share, force.z * share));
            scene->Step(kGlueStep, nullptr, 0);
            scene->UpdateIslands();
        }
    }
};

// Mean height of the nodes of o at least `from` high (all nodes: -inf).
double meanHeight(Object* o, double from = -1e30) {
    double sum = 0;
    int32_t count = 0;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n)
        if ((*n)->GetRestPosition().y >= from) {
            sum += (*n)->GetPosition().y;
            ++count;
        }
    return count ? sum / count : 0.0;
}

// A cube hanging glued under a fixed one, 3 s: it stays where it was glued.
struct HangCase {
    const char* what;
    GlueValues glue;
};
const HangCase kHangCases[] = {{"glue-all defaults", kGlueAll}, {"region defaults", kRegion}};

TEST(GlueScenes, AGluedCubeHangsUnderAFixedOne) {
    for (const HangCase& k : kHangCases) {
        GlueWorld w;
        Object* top = w.cube(kSide - kOverlap, true);
        Object* hanging = w.cube(0.0);
        ASSERT_GT(w.glue(top, hanging, k.glue), 0) << k.what;
        const double start = meanHeight(hanging);
        w.run(3.0);
        EXPECT_LT(start - meanHeight(hanging), 0.001) << k.what;
        EXPECT_EQ(w.zel->GetError(), 0) << k.what;
    }
}

// A hanging glued cube pulled down for 0.5 s by 3,000 N (five times its weight): the seam opens
// under the pull and closes back to at most a fifth of that within 1 s of its end.
TEST(GlueScenes, APulledSeamSpringsBackWhenThePullEnds) {
    for (const HangCase& k : kHangCases) {
        GlueWorld w;
        Object* top = w.cube(kSide - kOverlap, true);
        Object* hanging = w.cube(0.0);
        ASSERT_GT(w.glue(top, hanging, k.glue), 0) << k.what;
        w.run(0.5);
        const double seam = kSide - 1e-9; // the hanging cube's top face
        const double rest = meanHeight(hanging, seam);
        w.run(0.5, hanging, Vec3(0, -3000, 0));
        const double underLoad = rest - meanHeight(hanging, seam);
        w.run(1.0);
        const double after = rest - meanHeight(hanging, seam);
        EXPECT_GT(underLoad, 0) << k.what;
        EXPECT_LT(underLoad, 0.01) << k.what;
        EXPECT_LE(std::fabs(after), 0.2 * underLoad) << k.what << ": open " << underLoad << " then " << after;
        EXPECT_EQ(w.zel->GetError(), 0) << k.what;
    }
}

// How far the top of a column glued onto a fixed cube sinks under 200 N pressing on its top face,
// 0.5 s and 1 s after the load came on (settled under its own weight first): one block, or that
// many cubes glued to each other. Glued at its foot, the column shows its own and its seams'
// give, not how its foot settles on a contact.
struct Deflection {
    double at1 = 0, at2 = 0; // 0.5 s, 1 s
};

Deflection pressedColumn(int32_t cubes, GlueValues glue) {
    GlueWorld w;
    Object* base = w.cube(kOverlap - kSide, true);
    const double height = cubes * kSide - (cubes - 1) * kOverlap;
    std::vector<Object*> parts;
    if (cubes == 1) {
        parts.push_back(w.box(Vec3(-kSide / 2, 0, -kSide / 2), Vec3(kSide, height, kSide), kGlueCells,
                              int32_t(std::lround(height / kSide * kGlueCells)), kGlueCells, false));
    } else {
        for (int32_t c = 0; c < cubes; ++c) {
            parts.push_back(w.cube(c * (kSide - kOverlap)));
            if (c > 0) w.glue(parts[size_t(c) - 1], parts[size_t(c)], glue);
        }
    }
    w.glue(base, parts.front(), glue);
    Object* top = parts.back();
    const double topFace = height - 1e-9;
    w.run(0.5);
    const double rest = meanHeight(top, topFace);
    Deflection d;
    w.run(0.5, top, Vec3(0, -200, 0), topFace);
    d.at1 = rest - meanHeight(top, topFace);
    w.run(0.5, top, Vec3(0, -200, 0), topFace);
    d.at2 = rest - meanHeight(top, topFace);
    return d;
}

TEST(GlueScenes, AGluedStackIsAboutAsStiffAsOneBlock) {
    const Deflection block = pressedColumn(1, kGlueAll);
    ASSERT_GT(block.at2, 0);
    const Deflection stack = pressedColumn(5, kGlueAll);
    EXPECT_LE(stack.at2, 2 * block.at2) << stack.at2 << " against " << block.at2;
    EXPECT_LE(stack.at2 - stack.at1, 0.1 * stack.at2) << stack.at1 << " then " << stack.at2;
}

// Kinetic energy of the nodes of the objects.
double kineticEnergy(std::initializer_list<Object*> objects) {
    double e = 0;
    for (Object* o : objects)
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
            const Vec3& v = (*n)->GetVelocity();
            e += 0.5 * (*n)->GetMass() * (v.x * v.x + v.y * v.y + v.z * v.z);
        }
    return e;
}

// Gravity off, a glued pair whose one cube is thrown off the other: the glue stops it without
// the pair ever moving with more energy than the throw gave it.
TEST(GlueScenes, AGluedPairThrownApartGainsNoEnergy) {
    for (const HangCase& k : kHangCases) {
        GlueWorld w;
        w.scene->SetGravity(Vec3(0, 0, 0));
        Object* lower = w.cube(0.0);
        Object* upper = w.cube(kSide - kOverlap);
        ASSERT_GT(w.glue(lower, upper, k.glue), 0) << k.what;
        upper->SetNodesVelocity(upper->NodesBegin(), upper->NodesEnd(), Vec3(0.3, 1.0, 0));
        const double thrown = 0.5 * 500 * kSide * kSide * kSide * (0.3 * 0.3 + 1.0); // density 500
        double most = 0;
        for (int32_t s = 0; s < 96; ++s) {
            w.run(kGlueStep);
            most = std::max(most, kineticEnergy({lower, upper}));
        }
        EXPECT_LE(most, thrown * (1 + 1e-9)) << k.what;
        EXPECT_NEAR(meanHeight(upper) - meanHeight(lower), kSide - kOverlap, 0.01) << k.what << ": came apart";
    }
}

// Every node of a glued stack pressed at its top ends where it ends on one thread, bit for bit,
// on two and on four.
TEST(GlueScenes, AGluedStackStepsAlikeOnAnyNumberOfThreads) {
    std::vector<std::vector<Vec3>> ends;
    for (int32_t threads : {1, 2, 4}) {
        GlueWorld w;
        w.zel->SetNumThreads(threads);
        w.box(Vec3(-1, -0.5, -1), Vec3(2, 0.5, 2), 2, 1, 2, true);
        std::vector<Object*> cubes;
        for (int32_t c = 0; c < 3; ++c) {
            cubes.push_back(w.cube(c * (kSide - kOverlap)));
            if (c > 0) w.glue(cubes[size_t(c) - 1], cubes[size_t(c)], kGlueAll);
        }
        w.run(0.25, cubes.back(), Vec3(40, -200, 0));
        std::vector<Vec3> end;
        for (Object* o : cubes)
            for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) end.push_back((*n)->GetPosition());
        ends.push_back(end);
        w.zel->SetNumThreads(1);
    }
    for (size_t run = 1; run < ends.size(); ++run)
        for (size_t i = 0; i < ends[0].size(); ++i) {
            ASSERT_EQ(ends[run][i].x, ends[0][i].x) << "run " << run << " node " << i;
            ASSERT_EQ(ends[run][i].y, ends[0][i].y) << "run " << run << " node " << i;
            ASSERT_EQ(ends[run][i].z, ends[0][i].z) << "run " << run << " node " << i;
        }
}

} // namespace
