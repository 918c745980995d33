// The node's fracture calls: threshold, forced fracture with its memory test, and the
// separation criterion over real incident tetrahedra.
#include <cmath>
#include <limits>

#include "bodiesFixture.h"

namespace {

struct NodeFractureTest : BodiesFixture {
    ~NodeFractureTest() override {
        zel->SetMallocTestCallback(nullptr);
        zel->SetMallocTestMargin(1.0f, 0);
        zel->GetError();
    }
};

bool refuseFractureTest(uint64_t, uint64_t, const char* label) {
    return std::string(label) != "MallocTest_Node_Fracture";
}

} // namespace

TEST_F(NodeFractureTest, ThresholdSetsBreakableExactlyBelowMax) {
    Cube cube = buildCube();
    auto* n = static_cast<CNode*>(cube.nodes[1]);
    n->SetFractureThreshold(4.0);
    EXPECT_EQ(n->GetFractureThreshold(), 4.0);
    EXPECT_TRUE(n->GetFlags() & NODE_BREAKABLE);
    n->SetFractureThreshold(DBL_MAX);
    EXPECT_FALSE(n->GetFlags() & NODE_BREAKABLE);
}

// Nodes of a body that cannot break keep no criterion state of their own and read the
// unbreakable record; a finite threshold (from the host or an incident material) gives the node
// its block, and a copy made by a split carries it on.
TEST_F(NodeFractureTest, OnlyNodesWithAFiniteThresholdKeepCriterionState) {
    Cube cube = buildCube();
    auto* n = static_cast<CNode*>(cube.nodes[1]);
    auto* other = static_cast<CNode*>(cube.nodes[2]);
    EXPECT_EQ(n->fractureBlock, nullptr);
    EXPECT_EQ(n->GetFractureThreshold(), DBL_MAX);
    EXPECT_EQ(n->fracture().separationStress, 0.0);
    EXPECT_EQ(n->GetNumericFailureCount(true), 0u);
    n->SetFractureThreshold(DBL_MAX); // the value it reads: nothing to keep
    EXPECT_EQ(n->fractureBlock, nullptr);
    n->SetFractureThreshold(4.0);
    ASSERT_NE(n->fractureBlock, nullptr);
    EXPECT_EQ(n->GetFractureThreshold(), 4.0);
    const CNode copy(*n, 0);
    ASSERT_NE(copy.fractureBlock, nullptr);
    EXPECT_EQ(copy.fracture().fractureThreshold, 4.0);

    Material* tough = scene->CreateMaterial();
    tough->SetReal(MATERIAL_TOUGHNESS, 300);
    EXPECT_EQ(other->fractureBlock, nullptr);
    for (Tet** t = other->TetsBegin(); t != other->TetsEnd(); ++t) (*t)->SetMaterial(tough);
    ASSERT_NE(other->fractureBlock, nullptr);
    EXPECT_EQ(other->GetFractureThreshold(), 300.0);
    EXPECT_TRUE(other->GetFlags() & NODE_BREAKABLE);
}

TEST_F(NodeFractureTest, FractureMakesACandidateWithItsThresholdAndPlane) {
    Cube cube = buildCube();
    auto* n = static_cast<CNode*>(cube.nodes[7]);
    n->SetFractureThreshold(2.5);
    n->Fracture(Vec3(0, 0, 1));
    FractureCandidates& set = scene->fractureCandidates();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].node, n);
    EXPECT_EQ(set[0].stress, 2.5);
    EXPECT_EQ(n->fracture().separationStress, 2.5);
    EXPECT_EQ(n->fracture().fracturePlane.z, 1.0);
    EXPECT_FALSE(n->flags & kNodeFractureCandidate);
    // A second call re-keys the same node instead of listing it twice.
    n->SetFractureThreshold(3.0);
    n->Fracture(Vec3(1, 0, 0));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].stress, 3.0);
    // An unbreakable node is listed with stress DBL_MAX.
    auto* m = static_cast<CNode*>(cube.nodes[0]);
    m->Fracture(Vec3(0, 1, 0));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].node, m);
    EXPECT_EQ(set[0].stress, DBL_MAX);
    EXPECT_EQ(zel->GetError(), 0);
}

TEST_F(NodeFractureTest, RefusedMemoryTestSetsErrorAndListsNothing) {
    Cube cube = buildCube();
    zel->SetMallocTestCallback(refuseFractureTest);
    auto* n = static_cast<CNode*>(cube.nodes[7]);
    n->Fracture(Vec3(0, 0, 1));
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    EXPECT_TRUE(scene->fractureCandidates().empty());
    EXPECT_TRUE(n->flags & kNodeFractureCandidate);
    // With a zero margin no test is asked at all.
    zel->SetMallocTestMargin(0.0f, 0);
    n->Fracture(Vec3(0, 0, 1));
    EXPECT_EQ(scene->fractureCandidates().size(), 1u);
    EXPECT_EQ(zel->GetError(), 0);
}

TEST_F(NodeFractureTest, SeparationFromTwoTetrahedraPullingApart) {
    // Two tetrahedra on either side of the face (1, 2, 3); a tensile stress along x in both
    // pulls the origin towards -x and +x at once.
    Object* o = scene->CreateObject(5, 2);
    std::vector<Node*> n;
    const Vec3 p[5] = {Vec3(-1, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)};
    for (const Vec3& v : p) n.push_back(o->AddNode(v));
    auto* a = static_cast<CTet*>(addPositive(o, n, 0, 1, 2, 3));
    auto* b = static_cast<CTet*>(addPositive(o, n, 4, 1, 2, 3));
    for (CTet* t : {a, b}) {
        t->computeRestInverse();
        TetStressState* split = t->ensureStressBlock();
        ASSERT_NE(split, nullptr);
        split->hasTensile = true;
        split->tensileStress = SymTensor{Vec3(1, 0, 0), Vec3(0, 0, 0)};
        t->storeStress(split->tensileStress);
    }
    auto* shared = static_cast<CNode*>(n[1]); // the origin: pulled along -x and +x
    ASSERT_TRUE(shared->computeSeparationTensor());
    EXPECT_GT(resolvedSeparationStress(shared->resolvedFracture()), 0.0);
    EXPECT_NEAR(std::fabs(resolvedFracturePlane(shared->resolvedFracture()).x), 1.0, 1e-12);
    // A lone pull on an outer corner does not break it.
    auto* outer = static_cast<CNode*>(n[0]);
    ASSERT_TRUE(outer->computeSeparationTensor());
    EXPECT_NEAR(resolvedSeparationStress(outer->resolvedFracture()), 0.0, 1e-15);

    // A NaN stress is a numeric failure of the node and of its object.
    a->stressBlock->tensileStress.diag.y = std::numeric_limits<double>::quiet_NaN();
    a->storeStress(SymTensor{Vec3(1, std::numeric_limits<double>::quiet_NaN(), 0), Vec3(0, 0, 0)});
    EXPECT_FALSE(shared->computeSeparationTensor());
    EXPECT_EQ(resolvedSeparationStress(shared->resolvedFracture()), 0.0);
    EXPECT_EQ(resolvedFracturePlane(shared->resolvedFracture()).y, 1.0);
    EXPECT_EQ(shared->GetNumericFailureCount(false), 1u);
    EXPECT_EQ(o->GetNumericFailureCount(), 1);
}

// A node the bound settles before the sums keeps no tensor, but reads (through resolvedFracture,
// as the checksum, the reports and a split's copy do) exactly the record a recomputation that
// gathers every node leaves, from the pending splits of its tetrahedra; with a threshold the
// bound cannot settle, the recomputation stores that record itself.
TEST_F(NodeFractureTest, ABoundedNodeReadsTheRecordOfTheGatheringRecomputation) {
    Cube cube = buildCube();
    const SymTensor stresses[5] = {{Vec3(3, -2, 1), Vec3(0.5, -0.25, 0.75)},
                                   {Vec3(-4, -1, -2), Vec3(0.1, 0.2, -0.3)},
                                   {Vec3(2, 2, 2.5), Vec3(0, 0.4, 0)},
                                   {Vec3(-1, 3, 0.5), Vec3(-0.6, 0.2, 0.1)},
                                   {Vec3(0.3, -0.2, -5), Vec3(0.2, 0, 0.9)}};
    Tet* tets[5] = {cube.centre, cube.corner[0], cube.corner[1], cube.corner[2], cube.corner[3]};
    for (int k = 0; k < 5; ++k) {
        auto* t = static_cast<CTet*>(tets[k]);
        t->computeRestInverse();
        const double a = 0.3 * (k + 1), c = std::cos(a), s = std::sin(a);
        t->rotation = Mat33{{Vec3(c, -s, 0), Vec3(s, c, 0), Vec3(0, 0, 1)}};
        TetStressState* block = t->ensureStressBlock();
        ASSERT_NE(block, nullptr);
        t->storeStress(stresses[k]);
        block->splitPending = true;
    }
    auto* node = static_cast<CNode*>(cube.nodes[7]); // a corner of the centre and of three others
    ASSERT_EQ(node->tets.size(), 4u);
    // The reference: the criterion over the node's tetrahedra with every stress split.
    NodeFracture reference = makeNodeFracture();
    const uint32_t count = node->tets.size();
    std::vector<TetStressSplit> splits;
    std::vector<Mat33> rotations;
    std::vector<Vec3> gradients;
    for (CStaticTet* st : node->tets) {
        auto* t = static_cast<CTet*>(st);
        int corner = 0;
        while (t->nodes[corner] != node) ++corner;
        splits.push_back(t->stressSplit());
        rotations.push_back(t->rotation);
        gradients.push_back(t->gradient(corner));
    }
    std::vector<SymTensor> tensile, compressive;
    for (const TetStressSplit& split : splits) {
        tensile.push_back(split.tensile);
        compressive.push_back(split.compressive);
    }
    std::vector<TetSeparationSource> sources;
    for (uint32_t i = 0; i < count; ++i)
        sources.push_back({&rotations[i], static_cast<CTet*>(node->tets[i])->restVolume, &gradients[i],
                           splits[i].hasTensile, &tensile[i], splits[i].hasCompressive, &compressive[i], 0, 0.0});
    uint32_t flags = 0;
    ASSERT_TRUE(computeSeparationTensor(reference, flags, sources.data(), count));
    const double stress = resolvedSeparationStress(reference);
    ASSERT_GT(stress, 0.0);
    auto same = [](const PackedVec3& a, const PackedVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    for (const double threshold : {1e3 * stress, std::nextafter(stress, 0.0)}) {
        SCOPED_TRACE(threshold);
        node->ensureFracture()->fractureThreshold = threshold;
        ASSERT_TRUE(node->computeSeparationTensor());
        EXPECT_EQ(node->fracture().stressBounded == kSeparationUngathered, threshold > stress);
        const NodeFracture r = node->resolvedFracture();
        EXPECT_TRUE(same(r.tensileForce, reference.tensileForce));
        EXPECT_TRUE(same(r.compressiveForce, reference.compressiveForce));
        EXPECT_TRUE(same(r.separationTensor.diag, reference.separationTensor.diag));
        EXPECT_TRUE(same(r.separationTensor.off, reference.separationTensor.off));
        EXPECT_EQ(resolvedSeparationStress(r), stress);
        const Vec3 p = resolvedFracturePlane(r), q = resolvedFracturePlane(reference);
        EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z);
        EXPECT_EQ(exceedsThreshold(node->fracture()), threshold < stress);
    }
}
