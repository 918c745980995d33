// Fracture inside the solver's step: a 20 x 2 x 2 beam fixed at both ends under a heavy load,
// made of a low-toughness material, cracks into pieces that fall freely. The frames are driven
// through the island pass and the solver's step (what CScene::Step runs per sub-step, less the
// collision pass), marking each new frame by hand.
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "scene/CMaterial.h"
#include "solve/CSolver.h"
#include "bodiesFixture.h"
#include "fractureMeshes.h"
#include "islandFixtures.h"

namespace {

struct BeamTest : BodiesFixture {
    static constexpr double kDt = 1.0 / 60.0;
    const Vec3 gravity{0, -9.81 * 50, 0}; // the heavy load

    CMaterial* material() { return static_cast<CMaterial*>(scene->GetDefaultMaterial()); }

    // The beam of 480 tetrahedra, both end faces fixed, of a material whose toughness is low for
    // the load; masses are left to the island set-up.
    Object* loadedBeam() {
        CMaterial* m = material();
        m->SetReal(1, 1000.0); // density
        m->SetReal(3, 1e7);    // youngs
        m->SetReal(4, 0.3);    // poissons
        m->SetReal(10, 2e5);   // toughness
        m->SetInt(102, 12);    // splitLimit
        scene->SetGravity(gravity);
        Object* beam = fractureBlock(scene, 20, 2, 2, 0.0, 600, 1, false);
        for (Node** p = beam->NodesBegin(); p != beam->NodesEnd(); ++p) {
            const double x = (*p)->GetRestPosition().x;
            if (x == 0.0 || x == 20.0) (*p)->SetFlags(NODE_FIXED);
        }
        return beam;
    }

    // One sub-step as the step runs it, without a collision pass. The scene's frame counter only
    // moves in CScene::Step, so here a new frame is marked by hand: stresses are due again and
    // the split budget is renewed.
    void frame(Object* beam) {
        material()->splitCount = 0;
        for (Tet** tp = beam->TetsBegin(); tp != beam->TetsEnd(); ++tp)
            static_cast<CTet*>(*tp)->ensureStressBlock()->stressFrame = -1;
        runIslandPass(scene);
        scene->solver()->resetTempMemory(nullptr, 0);
        scene->solver()->step(kDt);
        scene->solver()->updateIslands();
    }

    // Face-connected pieces of the object, each as its tetrahedra.
    static std::vector<std::vector<CTet*>> pieces(Object* o) {
        std::map<CTet*, int> piece;
        std::vector<std::vector<CTet*>> out;
        for (Tet** tp = o->TetsBegin(); tp != o->TetsEnd(); ++tp) {
            auto* seed = static_cast<CTet*>(*tp);
            if (piece.count(seed)) continue;
            out.emplace_back();
            std::vector<CTet*> stack{seed};
            piece[seed] = static_cast<int>(out.size()) - 1;
            while (!stack.empty()) {
                CTet* t = stack.back();
                stack.pop_back();
                out.back().push_back(t);
                for (CTet* u : t->faceNeighbours)
                    if (u && !piece.count(u)) {
                        piece[u] = piece[t];
                        stack.push_back(u);
                    }
            }
        }
        return out;
    }
};

} // namespace

TEST_F(BeamTest, FixedBeamUnderHeavyLoadCracksIntoFallingPieces) {
    CMaterial* m = material();
    Object* beam = loadedBeam();
    ASSERT_EQ(beam->GetNumTets(), 480);
    const int nodesBefore = beam->GetNumNodes();

    using Shape = std::array<const void*, 8>;
    auto shapeOf = [](const CTet* t) {
        return Shape{t->nodes[0],          t->nodes[1],          t->nodes[2],          t->nodes[3],
                     t->faceNeighbours[0], t->faceNeighbours[1], t->faceNeighbours[2], t->faceNeighbours[3]};
    };
    std::map<int32_t, Shape> before;
    auto snapshot = [&] {
        for (Tet** tp = beam->TetsBegin(); tp != beam->TetsEnd(); ++tp)
            before[(*tp)->GetId()] = shapeOf(static_cast<CTet*>(*tp));
    };
    const double dt = kDt;
    snapshot();
    for (int f = 0; f < 90; ++f) {
        frame(beam);
        EXPECT_LE(m->splitCount, m->solver.splitLimit) << "frame " << f;
        int32_t count = 0;
        ChangedTetRecord* changed = beam->GetChangedTets(&count);
        std::set<uint64_t> reported;
        for (int32_t i = 0; i < count; ++i) reported.insert(changed[i].userData);
        if (changed) beam->FreeArray(changed);
        for (Tet** tp = beam->TetsBegin(); tp != beam->TetsEnd(); ++tp) {
            auto* t = static_cast<CTet*>(*tp);
            if (shapeOf(t) != before[t->id]) {
                EXPECT_TRUE(reported.count(static_cast<uint64_t>(t->id))) << "frame " << f << " tet " << t->id;
            }
        }
        snapshot();
        double nodeMass = 0, tetMass = 0;
        for (Node** p = beam->NodesBegin(); p != beam->NodesEnd(); ++p) nodeMass += (*p)->GetMass();
        for (Tet** tp = beam->TetsBegin(); tp != beam->TetsEnd(); ++tp) tetMass += static_cast<CTet*>(*tp)->mass;
        ASSERT_GT(tetMass, 0.0);
        EXPECT_NEAR(nodeMass, tetMass, 1e-9 * tetMass) << "frame " << f;
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_GT(beam->GetNumNodes(), nodesBefore) << "the beam never cracked";
    runIslandPass(scene); // islands and mesh numbers of the pieces the last pass made

    // The pieces held by no fixed node: at least two, with distinct mesh numbers, falling.
    const auto parts = pieces(beam);
    std::vector<std::vector<CTet*>> free;
    for (const auto& part : parts) {
        bool fixed = false;
        for (CTet* t : part)
            for (CStaticNode* c : t->nodes) fixed |= (c->flags & NODE_FIXED) != 0;
        if (!fixed) free.push_back(part);
    }
    ASSERT_GE(free.size(), 2u) << parts.size() << " pieces";
    std::set<int32_t> meshNumbers;
    for (const auto& part : free) meshNumbers.insert(part.front()->GetIslandMeshNumber());
    EXPECT_EQ(meshNumbers.size(), free.size());
    // Momentum over mass: internal forces cancel in it, so only gravity changes it.
    auto meanVelocityY = [](const std::vector<CTet*>& part) {
        std::set<const CNode*> nodes;
        for (CTet* t : part)
            for (CStaticNode* c : t->nodes) nodes.insert(static_cast<const CNode*>(c));
        double momentum = 0, mass = 0;
        for (const CNode* n : nodes) {
            momentum += n->mass * n->velocity.y;
            mass += n->mass;
        }
        return momentum / mass;
    };
    std::vector<double> vy;
    for (const auto& part : free) vy.push_back(meanVelocityY(part));
    frame(beam);
    for (size_t i = 0; i < free.size(); ++i) {
        EXPECT_LT(vy[i], 0.0) << "piece " << i;
        // Free fall: gravity alone changes the piece's mean velocity over one more frame.
        EXPECT_NEAR(meanVelocityY(free[i]) - vy[i], gravity.y * dt, 0.01 * std::fabs(gravity.y * dt)) << "piece " << i;
    }
}

TEST_F(BeamTest, CrackingIsTheSameOnOneAndOnFourThreads) {
#if ZEL_SANITIZED
    const int kFrames = 20;
#else
    const int kFrames = 40;
#endif
    // Each run in a scene of its own, so that element ids match too.
    auto run = [&](int32_t threads) {
        CScene* const fixtureScene = scene;
        scene = static_cast<CScene*>(zel->CreateScene());
        installTaskPool(zel, threads, threads > 1 ? taskPools::Mode::Threads : taskPools::Mode::Inline);
        Object* beam = loadedBeam();
        for (int f = 0; f < kFrames; ++f) frame(beam);
        uint32_t crc = 0;
        for (Node** p = beam->NodesBegin(); p != beam->NodesEnd(); ++p) static_cast<CNode*>(*p)->checksum(&crc);
        for (Tet** tp = beam->TetsBegin(); tp != beam->TetsEnd(); ++tp) static_cast<CTet*>(*tp)->checksum(&crc);
        const int32_t nodes = beam->GetNumNodes();
        uninstallTaskPool(zel);
        zel->DestroyScene(scene);
        scene = fixtureScene;
        return std::pair<uint32_t, int32_t>(crc, nodes);
    };
    const auto one = run(1);
    const auto four = run(4);
    EXPECT_GT(one.second, 189) << "the beam cracked";
    EXPECT_EQ(one, four);
}
