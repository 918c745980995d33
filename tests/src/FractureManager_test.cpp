// The fracture pass on procedural meshes: forced splits keep the mesh sound (reciprocal face
// links, consistent incidence, conserved mass), rejected splits change nothing, the budget and
// the excess hand-on behave as the pass promises.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "scene/CMaterial.h"
#include "fracture/FractureManager.h"
#include "bodiesFixture.h"
#include "fractureMeshes.h"
#include "core/crc32.h"
#include "scene/tetModel.h"

namespace {

struct FractureTest : BodiesFixture {
    FractureManager manager{scene};

    CMaterial* material() { return static_cast<CMaterial*>(scene->GetDefaultMaterial()); }

    Object* buildBlock(int nx, int ny, int nz, double jitter, int spareNodes, uint32_t seed = 1) {
        return fractureBlock(scene, nx, ny, nz, jitter, spareNodes, seed);
    }
    Object* buildBall(int lon, int lat) { return fractureBall(scene, lon, lat); }
    static void placeMass(Object* o) { placeTetMass(o); }

    // One split outside a pass, at exactly the threshold along `plane`, with its report.
    bool splitAtThreshold(CNode* n, const Vec3& plane) {
        n->ensureFracture()->fracturePlane = plane;
        n->ensureFracture()->separationStress = n->fracture().fractureThreshold;
        const bool split = manager.splitNode(n);
        manager.finalize();
        manager.releaseObjectData();
        return split;
    }

    static double totalTetMass(Object* o) {
        double m = 0;
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) m += static_cast<CTet*>(*t)->mass;
        return m;
    }
    static double totalNodeMass(Object* o) {
        double m = 0;
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) m += (*n)->GetMass();
        return m;
    }

    // Face links reciprocal and exactly between tetrahedra sharing three corners; node incidence
    // lists equal to the corner relation; every node's mass a quarter of its tetrahedra's.
    static void expectSound(Object* o) {
        std::map<std::array<int32_t, 3>, std::vector<CTet*>> faces;
        std::map<const CStaticNode*, std::set<const CStaticTet*>> incidence;
        for (Tet** tp = o->TetsBegin(); tp != o->TetsEnd(); ++tp) {
            auto* t = static_cast<CTet*>(*tp);
            for (int f = 0; f < 4; ++f) {
                std::array<int32_t, 3> key;
                for (int c = 0; c < 3; ++c) key[c] = t->nodes[kTetFaceCorners[f][c]]->id;
                std::sort(key.begin(), key.end());
                faces[key].push_back(t);
            }
            for (CStaticNode* c : t->nodes) {
                ASSERT_TRUE(c->isLive());
                ASSERT_EQ(c->object, o);
                incidence[c].insert(t);
            }
        }
        for (const auto& [key, tets] : faces) {
            ASSERT_LE(tets.size(), 2u) << "a face shared by three tetrahedra";
            for (CTet* t : tets) {
                CTet* other = tets.size() == 2 ? (tets[0] == t ? tets[1] : tets[0]) : nullptr;
                int f = 0;
                while (f < 4) {
                    std::array<int32_t, 3> mine;
                    for (int c = 0; c < 3; ++c) mine[c] = t->nodes[kTetFaceCorners[f][c]]->id;
                    std::sort(mine.begin(), mine.end());
                    if (mine == key) break;
                    ++f;
                }
                ASSERT_LT(f, 4);
                EXPECT_EQ(t->faceNeighbours[f], other) << "tet " << t->id << " face " << f;
            }
        }
        const double scale = std::max(1.0, totalTetMass(o));
        for (Node** np = o->NodesBegin(); np != o->NodesEnd(); ++np) {
            auto* n = static_cast<CNode*>(*np);
            std::set<const CStaticTet*> listed(n->tets.begin(), n->tets.end());
            EXPECT_EQ(listed.size(), n->tets.size()) << "node " << n->id << " lists a tetrahedron twice";
            EXPECT_EQ(listed, incidence[n]) << "node " << n->id;
            double quarter = 0;
            for (CStaticTet* t : n->tets) quarter += static_cast<CTet*>(t)->mass * 0.25;
            EXPECT_NEAR(n->mass, quarter, 1e-12 * scale) << "node " << n->id;
        }
        EXPECT_NEAR(totalNodeMass(o), totalTetMass(o), 1e-12 * scale);
    }

    // Everything a split may touch: node and tetrahedron state, flags that outlive a pass,
    // link targets and the element counts.
    static uint32_t objectChecksum(Object* o) {
        uint32_t crc = 0;
        const int32_t counts[2] = {o->GetNumNodes(), o->GetNumTets()};
        crc32Update(&crc, counts, sizeof counts);
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
            auto* node = static_cast<CNode*>(*n);
            node->checksum(&crc);
            const uint32_t kept = node->flags & ~(kNodeFractureTaken | kNodeFractureCandidate);
            crc32Update(&crc, &kept, 4);
        }
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) {
            auto* tet = static_cast<CTet*>(*t);
            tet->checksum(&crc);
            crc32Update(&crc, &tet->flags, 4);
            crc32Update(&crc, &tet->mass, 8);
        }
        return crc;
    }

    static int components(Object* o) {
        std::map<const CTet*, const CTet*> parent;
        std::function<const CTet*(const CTet*)> root = [&](const CTet* t) {
            while (parent[t] != t) t = parent[t];
            return t;
        };
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) parent[static_cast<CTet*>(*t)] = static_cast<CTet*>(*t);
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t)
            for (const CTet* u : static_cast<CTet*>(*t)->faceNeighbours)
                if (u) parent[root(u)] = root(static_cast<CTet*>(*t));
        std::set<const CTet*> roots;
        for (auto& [t, p] : parent) roots.insert(root(t));
        return static_cast<int>(roots.size());
    }

    static CNode* nodeAt(Object* o, const Vec3& p) {
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
            const Vec3& q = (*n)->GetPosition();
            if (std::fabs(q.x - p.x) + std::fabs(q.y - p.y) + std::fabs(q.z - p.z) < 1e-9)
                return static_cast<CNode*>(*n);
        }
        return nullptr;
    }

    std::set<uint64_t> reportedTets(Object* o) {
        int32_t count = 0;
        ChangedTetRecord* r = o->GetChangedTets(&count);
        std::set<uint64_t> ids;
        for (int32_t i = 0; i < count; ++i) ids.insert(r[i].userData);
        if (r) o->FreeArray(r);
        return ids;
    }
};

Vec3 unit(double x, double y, double z) {
    const double l = std::sqrt(x * x + y * y + z * z);
    return Vec3(x / l, y / l, z / l);
}

} // namespace

TEST_F(FractureTest, ForcedSplitThroughABlockCentreKeepsTheMeshSoundAndReportsEveryChange) {
    const double threshold = 3.0;
    material()->SetReal(10, threshold);
    material()->SetInt(102, 1000);
    Object* o = buildBlock(2, 2, 2, 0.0, 40);
    scene->fixNeighbors();
    CNode* centre = nodeAt(o, Vec3(1, 1, 1));
    ASSERT_NE(centre, nullptr);

    struct Shape {
        std::array<int32_t, 4> corners;
        std::array<int32_t, 4> links;
    };
    std::map<int32_t, Shape> before;
    for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) {
        auto* tet = static_cast<CTet*>(*t);
        Shape s;
        for (int c = 0; c < 4; ++c) s.corners[c] = tet->nodes[c]->id;
        for (int f = 0; f < 4; ++f) s.links[f] = tet->faceNeighbours[f] ? tet->faceNeighbours[f]->id : 0;
        before[tet->id] = s;
    }
    const int nodesBefore = o->GetNumNodes();
    const double mass = totalTetMass(o);

    centre->Fracture(Vec3(0, 0, 1));
    EXPECT_EQ(manager.process(), 1u);
    EXPECT_TRUE(scene->fractureCandidates().empty());
    // The crack disc reaches the block's surface at the two corners of the middle plane whose
    // every face in that plane touches the centre: they fall apart into one node per half.
    EXPECT_EQ(manager.nodesCreated(), 3u);
    EXPECT_EQ(o->GetNumNodes(), nodesBefore + 3);
    EXPECT_EQ(centre->GetFractureThreshold(), DBL_MAX);
    EXPECT_FALSE(centre->GetFlags() & NODE_BREAKABLE);
    CNode* copy = static_cast<CNode*>(o->NodesBegin()[nodesBefore]);
    EXPECT_EQ(copy->GetFractureThreshold(), threshold) << "the copy keeps the split node's threshold";
    EXPECT_TRUE(copy->GetFlags() & NODE_BREAKABLE);
    EXPECT_FALSE(centre->tets.empty());
    EXPECT_FALSE(copy->tets.empty());
    // The centre keeps the tetrahedra on one side of the plane z = 1, the copy those on the other.
    auto side = [](const CStaticTet* t) {
        double dz = 0;
        for (CStaticNode* c : t->nodes) dz += c->position.z - 1.0;
        return dz > 0;
    };
    const bool copySide = side(copy->tets[0]);
    for (CStaticTet* t : copy->tets) EXPECT_EQ(side(t), copySide);
    for (CStaticTet* t : centre->tets) EXPECT_NE(side(t), copySide);
    expectSound(o);
    EXPECT_NEAR(totalNodeMass(o), mass, 1e-12);

    std::set<uint64_t> changed;
    for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) {
        auto* tet = static_cast<CTet*>(*t);
        const Shape& s = before[tet->id];
        bool differs = false;
        for (int c = 0; c < 4; ++c) differs |= s.corners[c] != tet->nodes[c]->id;
        for (int f = 0; f < 4; ++f) differs |= s.links[f] != (tet->faceNeighbours[f] ? tet->faceNeighbours[f]->id : 0);
        if (differs) changed.insert(static_cast<uint64_t>(tet->id));
    }
    EXPECT_FALSE(changed.empty());
    // The new nodes wait for island finding, the stale lists for neighbour fixing.
    EXPECT_TRUE(copy->flags & kNodeDirty);
    EXPECT_GT(scene->neighborFixCount(), 0u);
    const std::set<uint64_t> reported = reportedTets(o);
    for (uint64_t id : changed) EXPECT_TRUE(reported.count(id)) << "tet " << id << " changed but was not reported";
}

TEST_F(FractureTest, TwoHundredRandomForcedFracturesKeepTheTopologySound) {
#if ZEL_SANITIZED
    const int kRounds = 100;
#else
    const int kRounds = 200;
#endif
    Object* o = buildBlock(3, 3, 3, 0.2, 2 * kRounds * 4, 7);
    material()->SetInt(102, 1 << 30);
    const double mass = totalTetMass(o);
    std::mt19937 rng(12345);
    std::normal_distribution<double> gauss;
    uint32_t splits = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<CNode*> live;
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n)
            if (!static_cast<CNode*>(*n)->tets.empty()) live.push_back(static_cast<CNode*>(*n));
        CNode* n = live[rng() % live.size()];
        const Vec3 plane = unit(gauss(rng), gauss(rng), gauss(rng));
        const int nodesBefore = o->GetNumNodes();
        n->Fracture(plane);
        ASSERT_EQ(manager.process(), 1u);
        if (o->GetNumNodes() > nodesBefore) ++splits;
        if (round % 10 == 9 || round == kRounds - 1) {
            expectSound(o);
            if (HasFatalFailure() || HasFailure()) FAIL() << "after round " << round;
        }
    }
    EXPECT_GT(splits, uint32_t(kRounds / 4)) << "most random planes should split something";
    EXPECT_NEAR(totalNodeMass(o), mass, 1e-9 * mass);
    EXPECT_EQ(zel->GetError(), 0);
}

TEST_F(FractureTest, RejectedSplitsLeaveTheObjectBitIdentical) {
    struct Case {
        const char* name;
        int nx, ny, nz, spare;
        Vec3 node;
        Vec3 plane;
    };
    // A corner of the block whose tetrahedra all lie on one side of the plane, and a valid split
    // in an object without a free node slot. The isolated-tetrahedron rule follows below.
    const Case cases[] = {
        {"one side empty", 2, 2, 2, 10, Vec3(0, 0, 0), unit(1, 1, 1)},
        {"capacity exhausted", 2, 2, 2, 0, Vec3(1, 1, 1), Vec3(0, 0, 1)},
    };
    for (const Case& c : cases) {
        Object* o = buildBlock(c.nx, c.ny, c.nz, 0.0, c.spare);
        CNode* n = nodeAt(o, c.node);
        ASSERT_NE(n, nullptr) << c.name;
        n->ensureFracture()->fracturePlane = c.plane; // the plane and stress the split will see
        n->ensureFracture()->separationStress = n->fracture().fractureThreshold;
        const uint32_t sum = objectChecksum(o);
        EXPECT_FALSE(splitAtThreshold(n, c.plane)) << c.name;
        EXPECT_EQ(objectChecksum(o), sum) << c.name;
        EXPECT_TRUE(n->flags & kNodeFractureTaken) << c.name;
        EXPECT_TRUE(reportedTets(o).empty()) << c.name;
    }

    // Two tetrahedra on one face: cutting between them would leave each without a neighbour.
    Object* pair = scene->CreateObject(10, 2);
    std::vector<Node*> n;
    for (const Vec3& v : {Vec3(-1, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)})
        n.push_back(pair->AddNode(v));
    addPositive(pair, n, 0, 1, 2, 3);
    addPositive(pair, n, 4, 1, 2, 3);
    placeMass(pair);
    auto* shared = static_cast<CNode*>(n[1]);
    shared->ensureFracture()->fracturePlane = Vec3(1, 0, 0);
    shared->ensureFracture()->separationStress = shared->fracture().fractureThreshold;
    const uint32_t sum = objectChecksum(pair);
    EXPECT_FALSE(splitAtThreshold(shared, Vec3(1, 0, 0)));
    EXPECT_EQ(objectChecksum(pair), sum);
    EXPECT_TRUE(reportedTets(pair).empty());

    // Through process the rejected candidate still counts against the budget.
    material()->SetInt(102, 1);
    shared->Fracture(Vec3(1, 0, 0));
    static_cast<CNode*>(n[2])->Fracture(Vec3(1, 0, 0));
    const uint32_t forced = objectChecksum(pair);
    EXPECT_EQ(manager.process(), 1u);
    EXPECT_EQ(objectChecksum(pair), forced);
}

TEST_F(FractureTest, ANodeWithMoreThanTwoHundredTetrahedraSplitsAndTheCrackRunsToTheSurface) {
    Object* o = buildBall(25, 7);
    auto* centre = static_cast<CNode*>(o->NodesBegin()[0]);
    ASSERT_EQ(centre->tets.size(), 300u);
    expectSound(o);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(components(o), 1);

    const int nodesBefore = o->GetNumNodes();
    ASSERT_TRUE(splitAtThreshold(centre, Vec3(0, 0, 1)));
    expectSound(o);
    // The centre became two; the surface nodes on the crack fell apart into one node per side.
    EXPECT_EQ(components(o), 2);
    EXPECT_GT(o->GetNumNodes(), nodesBefore + 1);
    EXPECT_EQ(centre->tets.size() + static_cast<CNode*>(o->NodesBegin()[nodesBefore])->tets.size(), 300u);
}

TEST_F(FractureTest, KeptWholeNodesAreNotSeparatedIntoGroups) {
    // The ball's surface nodes on the crack would fall apart into one node per half; kept
    // whole, they stay shared and only the centre is duplicated.
    Object* o = buildBall(8, 5);
    for (Node** p = o->NodesBegin() + 1; p != o->NodesEnd(); ++p) (*p)->SetFlags(NODE_KEEP_WHOLE);
    auto* centre = static_cast<CNode*>(o->NodesBegin()[0]);
    const int nodesBefore = o->GetNumNodes();
    ASSERT_TRUE(splitAtThreshold(centre, Vec3(0, 0, 1)));
    EXPECT_EQ(o->GetNumNodes(), nodesBefore + 1);
    EXPECT_EQ(components(o), 2) << "the halves are still cut apart at their faces";
    expectSound(o);
}

TEST_F(FractureTest, BudgetAdmitsSplitLimitPerMaterialAndFrame) {
    struct Case {
        int32_t splitLimit;
        uint32_t admitted;
    };
    const Case cases[] = {{1, 1}, {0, 0}, {12, 3}};
    for (const Case& c : cases) {
        Object* o = buildBlock(4, 2, 2, 0.0, 40);
        Material* m = scene->CreateMaterial();
        m->SetInt(102, c.splitLimit);
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) (*t)->SetMaterial(m);
        auto* cm = static_cast<CMaterial*>(m);
        CNode* nodes[3] = {nodeAt(o, Vec3(1, 1, 1)), nodeAt(o, Vec3(2, 1, 1)), nodeAt(o, Vec3(3, 1, 1))};
        double stress = 5.0;
        for (CNode* node : nodes) {
            ASSERT_EQ(node->strongestMaterial, cm);
            node->SetFractureThreshold(stress);
            node->Fracture(Vec3(1, 0, 0));
            stress += 1.0; // the last has the highest stress and goes first
        }
        const int nodesBefore = o->GetNumNodes();
        EXPECT_EQ(manager.process(), c.admitted) << c.splitLimit;
        EXPECT_EQ(cm->splitCount, static_cast<int32_t>(c.admitted));
        EXPECT_EQ(o->GetNumNodes() > nodesBefore, c.admitted > 0);
        if (c.splitLimit == 1) {
            EXPECT_GT(nodes[2]->tets.size(), 0u);
            EXPECT_EQ(nodes[2]->GetFractureThreshold(), DBL_MAX) << "the highest stress went first";
            EXPECT_EQ(nodes[0]->GetFractureThreshold(), 5.0) << "dropped, not split";
            // Within the same frame the budget stays spent; a reset (as the collision pass
            // does) admits one more.
            nodes[0]->Fracture(Vec3(1, 0, 0));
            EXPECT_EQ(manager.process(), 0u);
            cm->splitCount = 0;
            nodes[0]->Fracture(Vec3(1, 0, 0));
            EXPECT_EQ(manager.process(), 1u);
        }
    }
}

TEST_F(FractureTest, ExcessStressIsHandedOnToTheCrackFront) {
    Object* o = buildBlock(2, 2, 2, 0.0, 40);
    CNode* n = nodeAt(o, Vec3(1, 1, 1));
    n->SetFractureThreshold(4.0);
    n->ensureFracture()->separationStress = 9.0;
    n->ensureFracture()->fracturePlane = Vec3(0, 0, 1);
    ASSERT_TRUE(scene->fractureCandidates().insertCandidate({9.0, n->id, 0, n}).inserted);
    EXPECT_EQ(manager.process(), 1u);
    double handed = 0;
    int front = 0;
    for (Node** p = o->NodesBegin(); p != o->NodesEnd(); ++p) {
        auto* node = static_cast<CNode*>(*p);
        if (!(node->flags & kNodeExtraSeparation)) continue;
        ++front;
        const SymTensor& e = node->fracture().extraSeparationTensor;
        handed += e.diag.x + e.diag.y + e.diag.z; // trace of d p p^T is d
        EXPECT_EQ(e.diag.x, 0.0);
        EXPECT_EQ(e.off.z, 0.0);
    }
    EXPECT_GT(front, 0);
    EXPECT_NEAR(handed, 0.99 * 5.0, 1e-12);

    // A split at exactly the threshold hands nothing on.
    Object* o2 = buildBlock(2, 2, 2, 0.0, 40);
    CNode* m = nodeAt(o2, Vec3(1, 1, 1));
    m->SetFractureThreshold(4.0);
    m->Fracture(Vec3(0, 0, 1));
    EXPECT_EQ(manager.process(), 1u);
    for (Node** p = o2->NodesBegin(); p != o2->NodesEnd(); ++p) EXPECT_FALSE((*p)->GetFlags() & kNodeExtraSeparation);
}

namespace {

// What the island passes do before the fracture pass, from prescribed positions: every
// tetrahedron's co-rotational stress split into tensile and compressive parts, then every
// breakable node's criterion, candidates handed over in one batch.
void stressPass(Object* o) {
    for (Tet** tp = o->TetsBegin(); tp != o->TetsEnd(); ++tp) {
        auto* t = static_cast<CTet*>(*tp);
        t->computeRestInverse();
        Vec3 current[4], rest[4];
        for (int c = 0; c < 4; ++c) {
            current[c] = t->nodes[c]->position;
            rest[c] = t->nodes[c]->restPosition;
        }
        TetSolverData stiffness{};
        computeStiffness(t->material->youngs, t->material->poissons, stiffness);
        t->updateRotation(current);
        Vec3 gradients[4];
        t->restGradients(gradients);
        SymTensor stress;
        computeStress(t->rotation, current, rest, gradients, stiffness, nullptr, stress);
        t->ensureStressBlock();
        t->storeStress(stress);
        t->splitStress();
    }
}

void candidatePass(CScene* scene, Object* o) {
    std::vector<FractureCandidate> found;
    for (Node** np = o->NodesBegin(); np != o->NodesEnd(); ++np) {
        auto* n = static_cast<CNode*>(*np);
        n->flags &= ~(kNodeFractureTaken | kNodeExtraSeparation);
        if ((n->flags & (kNodeBreakable | kNodeFractureCandidate)) != (kNodeBreakable | kNodeFractureCandidate))
            continue;
        n->computeSeparationTensor();
        if (exceedsThreshold(n->fracture())) found.push_back({n->fracture().separationStress, n->id, 0, n});
    }
    ASSERT_TRUE(scene->fractureCandidates().addCandidates(found.data(), found.data() + found.size()));
}

} // namespace

TEST_F(FractureTest, StretchedBeamCracksThroughItsStrainedSectionWithinTheBudget) {
    // The 20 x 2 x 2 beam (480 tetrahedra) pulled apart over the two cells around x = 10: only
    // the nodes of that section are pulled from both sides. With a low toughness the crack cuts
    // the section and the beam falls in two, never more splits per budget period than the
    // material allows, every change reported, the mass kept.
    struct Case {
        int32_t splitLimit;
        int minPeriods, maxPeriods;
    };
    // With 12 splits the crack runs through in one pass; one split per period needs several.
    const Case cases[] = {{12, 1, 1}, {1, 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.splitLimit);
        material()->SetReal(3, 1e6);
        material()->SetReal(4, 0.25);
        material()->SetReal(10, DBL_MAX);
        material()->SetInt(102, c.splitLimit);
        Object* o = buildBlock(20, 2, 2, 0.0, 200);
        const double mass = totalTetMass(o);
        for (Node** np = o->NodesBegin(); np != o->NodesEnd(); ++np) {
            auto* n = static_cast<CNode*>(*np);
            const double x = n->restPosition.x;
            const double u = x <= 9 ? 0.0 : x >= 11 ? 0.02 : 0.01 * (x - 9);
            n->position = Vec3(x + u, n->restPosition.y, n->restPosition.z);
        }
        // Toughness a quarter of the largest separation stress the stretch produces.
        stressPass(o);
        double largest = 0;
        for (Node** np = o->NodesBegin(); np != o->NodesEnd(); ++np) {
            auto* n = static_cast<CNode*>(*np);
            ASSERT_TRUE(n->computeSeparationTensor());
            largest = std::max(largest, resolvedSeparationStress(n->resolvedFracture()));
        }
        ASSERT_GT(largest, 0.0);
        material()->SetReal(10, 0.25 * largest);
        for (Node** np = o->NodesBegin(); np != o->NodesEnd(); ++np) static_cast<CNode*>(*np)->recomputeThreshold();

        const int nodesBefore = o->GetNumNodes();
        int periods = 0;
        while (components(o) < 2 && periods < c.maxPeriods) {
            ++periods;
            material()->splitCount = 0; // a new budget period, as a new frame or collision pass gives
            stressPass(o);
            candidatePass(scene, o);
            ASSERT_FALSE(HasFatalFailure());
            std::map<int32_t, std::array<const void*, 8>> before;
            for (Tet** tp = o->TetsBegin(); tp != o->TetsEnd(); ++tp) {
                auto* t = static_cast<CTet*>(*tp);
                before[t->id] = {t->nodes[0],          t->nodes[1],          t->nodes[2],
                                 t->nodes[3],          t->faceNeighbours[0], t->faceNeighbours[1],
                                 t->faceNeighbours[2], t->faceNeighbours[3]};
            }
            const uint32_t admitted = manager.process();
            EXPECT_GT(admitted, 0u);
            EXPECT_LE(admitted, static_cast<uint32_t>(c.splitLimit));
            EXPECT_LE(material()->splitCount, c.splitLimit);
            const std::set<uint64_t> reported = reportedTets(o);
            for (Tet** tp = o->TetsBegin(); tp != o->TetsEnd(); ++tp) {
                auto* t = static_cast<CTet*>(*tp);
                const std::array<const void*, 8> now = {
                    t->nodes[0],          t->nodes[1],          t->nodes[2],          t->nodes[3],
                    t->faceNeighbours[0], t->faceNeighbours[1], t->faceNeighbours[2], t->faceNeighbours[3]};
                if (now != before[t->id]) {
                    EXPECT_TRUE(reported.count(static_cast<uint64_t>(t->id))) << t->id;
                }
            }
            expectSound(o);
            ASSERT_FALSE(HasFailure());
        }
        EXPECT_EQ(components(o), 2) << "after " << periods << " budget periods";
        EXPECT_GE(periods, c.minPeriods);
        EXPECT_GT(o->GetNumNodes(), nodesBefore);
        EXPECT_NEAR(totalNodeMass(o), mass, 1e-12 * mass);
        // The cut runs through the stretched section: no tetrahedron links across x = 10.
        for (Tet** tp = o->TetsBegin(); tp != o->TetsEnd(); ++tp) {
            auto* t = static_cast<CTet*>(*tp);
            double cx = 0;
            for (CStaticNode* n : t->nodes) cx += 0.25 * n->restPosition.x;
            for (const CTet* u : t->faceNeighbours) {
                if (!u) continue;
                double ux = 0;
                for (CStaticNode* n : u->nodes) ux += 0.25 * n->restPosition.x;
                EXPECT_EQ(cx < 10, ux < 10) << "tets " << t->id << " and " << u->id;
            }
        }
        scene->DestroyObject(o);
    }
}
