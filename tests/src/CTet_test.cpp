#include <gtest/gtest.h>

#include "bodiesFixture.h"

using TetTest = BodiesFixture;

namespace {

struct OneTet {
    Object* object;
    std::vector<Node*> nodes;
    CTet* tet;
};

OneTet unitTet(CScene* scene) {
    OneTet t{scene->CreateObject(4, 1), {}, nullptr};
    const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
    for (const Vec3& v : p) t.nodes.push_back(t.object->AddNode(v));
    Node* c[4] = {t.nodes[0], t.nodes[1], t.nodes[2], t.nodes[3]};
    t.tet = static_cast<CTet*>(t.object->AddTet(c));
    return t;
}

} // namespace

TEST_F(TetTest, ConstructionDefaults) {
    OneTet t = unitTet(scene);
    ASSERT_NE(t.tet, nullptr);
    EXPECT_EQ(t.tet->GetGroup(), -t.tet->GetId());
    EXPECT_EQ(t.tet->GetTag(), TET_UNTAGGED);
    EXPECT_NE(t.tet->flags & (kTetRestStale | kTetStiffnessStale | kTetMaterialChanged), 0u);
    EXPECT_EQ(t.tet->GetMaterial(), scene->GetDefaultMaterial());
    EXPECT_NEAR(t.tet->computeRestVolume(), 1.0 / 6.0, 1e-15);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.tet->GetNode(i), t.nodes[i]);
    EXPECT_EQ(t.tet->GetNode(4), nullptr);
}

TEST_F(TetTest, WeightsAndStrains) {
    OneTet t = unitTet(scene);
    double w[4];
    const Vec3 centroid(0.25, 0.25, 0.25);
    t.tet->GetRestWeights(centroid, w);
    for (double x : w) EXPECT_NEAR(x, 0.25, 1e-15);
    t.tet->GetBarycentric(Vec3(0, 1, 0), w);
    EXPECT_NEAR(w[1], 1.0, 1e-15);
    EXPECT_NEAR(w[0] + w[2] + w[3], 0.0, 1e-15);
    EXPECT_EQ(t.tet->GetStrain(false), 0.0);
    t.nodes[2]->SetPosition(Vec3(1.1, 0, 0)); // stretch along x
    EXPECT_GT(t.tet->GetStrain(false), 0.0);
    EXPECT_EQ(t.tet->GetStrain(true), t.tet->GetStrain(false)); // no plastic part
    Object* s = scene->CreateObject(4, 1);
    s->SetFlags(OBJECT_STATIC);
    std::vector<Node*> n;
    for (int i = 0; i < 4; ++i) n.push_back(s->AddNode(t.nodes[i]->GetRestPosition()));
    Tet* st = s->AddTet(n.data());
    EXPECT_EQ(st->GetStrain(false), 0.0);
    w[0] = 7;
    st->GetBarycentric(centroid, w);
    EXPECT_EQ(w[0], 7); // left untouched
}

// The stress block is kept only for tetrahedra that can break: after a Step a body with a finite
// toughness has one per tetrahedron, stamped with the Step's frame; a body without has none and
// reads as never computed, until a host query that needs its stress computes it.
TEST_F(TetTest, OnlyBreakableTetrahedraKeepAStressBlock) {
    Material* tough = scene->CreateMaterial();
    tough->SetReal(MATERIAL_TOUGHNESS, 250);
    OneTet breakable = unitTet(scene);
    OneTet solid = unitTet(scene);
    breakable.tet->SetMaterial(tough);
    breakable.object->SetFlags(OBJECT_FRACTURE);
    scene->Step(1.0 / 192, nullptr, 0);
    ASSERT_NE(breakable.tet->stressBlock, nullptr);
    EXPECT_NE(breakable.tet->stressBlock->stressFrame, 0);
    EXPECT_EQ(solid.tet->stressBlock, nullptr);
    const TetStressState& none = solid.tet->stressState();
    EXPECT_EQ(none.stressFrame, 0);
    EXPECT_FALSE(none.hasTensile || none.hasCompressive);
    EXPECT_EQ(none.stress.diag.x, 0.0);
    EXPECT_EQ(none.tensileStress.diag.x, 0.0);
    Vec3 force(0, 0, 0);
    solid.nodes[0]->GetElasticForce(&force);
    ASSERT_NE(solid.tet->stressBlock, nullptr);
    EXPECT_EQ(solid.tet->stressBlock->stressFrame, breakable.tet->stressBlock->stressFrame);
}

// Plastic strain and strain-driven values are kept only for tetrahedra whose material creeps
// or changes with strain; the others read zeros and carry no block.
TEST_F(TetTest, OnlyPlasticOrStrainDrivenTetrahedraKeepAMaterialBlock) {
    Material* creeping = scene->CreateMaterial();
    creeping->SetReal(MATERIAL_YIELD, 1e-6);
    creeping->SetReal(MATERIAL_CREEP, 0.5);
    Material* stiffening = scene->CreateMaterial();
    stiffening->SetReal(MATERIAL_STRAIN_YOUNGS_RATE, 0.5);
    OneTet plastic = unitTet(scene);
    OneTet strainDriven = unitTet(scene);
    OneTet plain = unitTet(scene);
    plastic.tet->SetMaterial(creeping);
    strainDriven.tet->SetMaterial(stiffening);
    scene->Step(1.0 / 192, nullptr, 0);
    EXPECT_NE(plastic.tet->materialBlock, nullptr);
    EXPECT_TRUE(plastic.tet->flags & kTetPlastic);
    EXPECT_NE(strainDriven.tet->materialBlock, nullptr);
    EXPECT_TRUE(strainDriven.tet->flags & kTetStrainDriven);
    EXPECT_EQ(plain.tet->materialBlock, nullptr);
    EXPECT_FALSE(plain.tet->flags & (kTetPlastic | kTetStrainDriven));
    const TetMaterialState& none = plain.tet->materialState();
    EXPECT_EQ(none.plasticStrain.diag.x, 0.0);
    EXPECT_EQ(none.ownYoungs, 0.0);
    EXPECT_EQ(none.ownToughness, 0.0);
}
