#include <gtest/gtest.h>

#include <cstring>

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

// The record keeps the gradients of corners 1..3 only; corner 0's, worked out where it is read,
// must be the number the rest-shape computation gave, to the bit (the island assembly, stress and
// fracture read it), over shapes of every scale and skew.
TEST_F(TetTest, KeptGradientsGiveTheRestShapeGradientsToTheBit) {
    struct Shape {
        Vec3 corners[4];
    };
    std::vector<Shape> shapes = {
        {{Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)}},
        {{Vec3(0.1, 0.2, 0.3), Vec3(0.1, 1.7, 0.2), Vec3(2.3, 0.4, -0.1), Vec3(0.3, 0.1, 0.9)}},
        {{Vec3(1e3, 1e3, 1e3), Vec3(1e3, 1e3 + 1e-2, 1e3), Vec3(1e3 + 1e-2, 1e3, 1e3), Vec3(1e3, 1e3, 1e3 + 1e-2)}},
        {{Vec3(-4e2, 0, 0), Vec3(-4e2, 3e2, 0), Vec3(1e2, 0, 0), Vec3(0, 0, 7e2)}},
    };
    uint64_t state = 0x9E3779B97F4A7C15ull; // a fixed sequence of skewed shapes
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * 0x1.0p-53 - 0.5;
    };
    for (int k = 0; k < 40; ++k) {
        Shape s{{Vec3(next(), next(), next()), Vec3(next(), 1 + next(), next()), Vec3(1 + next(), next(), next()),
                 Vec3(next(), next(), 1 + next())}};
        if (tetSignedVolume(s.corners[0], s.corners[1], s.corners[2], s.corners[3]) > 0.05) shapes.push_back(s);
    }
    for (size_t k = 0; k < shapes.size(); ++k) {
        const Shape& s = shapes[k];
        ASSERT_GT(tetSignedVolume(s.corners[0], s.corners[1], s.corners[2], s.corners[3]), 0.0) << k;
        Object* o = scene->CreateObject(4, 1);
        Node* n[4];
        for (int i = 0; i < 4; ++i) n[i] = o->AddNode(s.corners[i]);
        auto* tet = static_cast<CTet*>(o->AddTet(n));
        ASSERT_NE(tet, nullptr) << k;
        tet->computeRestInverse();
        double volume = 0;
        Vec3 expected[4];
        computeRestInverse(s.corners, volume, expected);
        Vec3 kept[4];
        tet->restGradients(kept);
        for (int i = 0; i < 4; ++i) {
            const Vec3 g = tet->gradient(i);
            const double got[6] = {g.x, g.y, g.z, kept[i].x, kept[i].y, kept[i].z};
            const double want[6] = {expected[i].x, expected[i].y, expected[i].z,
                                    expected[i].x, expected[i].y, expected[i].z};
            EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "shape " << k << " corner " << i;
        }
        EXPECT_EQ(tet->restVolume, volume) << k;
    }
}
