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
    }
    auto* shared = static_cast<CNode*>(n[1]); // the origin: pulled along -x and +x
    ASSERT_TRUE(shared->computeSeparationTensor());
    EXPECT_GT(resolvedSeparationStress(shared->fracture()), 0.0);
    EXPECT_NEAR(std::fabs(resolvedFracturePlane(shared->fracture()).x), 1.0, 1e-12);
    // A lone pull on an outer corner does not break it.
    auto* outer = static_cast<CNode*>(n[0]);
    ASSERT_TRUE(outer->computeSeparationTensor());
    EXPECT_NEAR(resolvedSeparationStress(outer->fracture()), 0.0, 1e-15);

    // A NaN stress is a numeric failure of the node and of its object.
    a->stressBlock->tensileStress.diag.y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(shared->computeSeparationTensor());
    EXPECT_EQ(resolvedSeparationStress(shared->fracture()), 0.0);
    EXPECT_EQ(resolvedFracturePlane(shared->fracture()).y, 1.0);
    EXPECT_EQ(shared->GetNumericFailureCount(false), 1u);
    EXPECT_EQ(o->GetNumericFailureCount(), 1);
}
