// A host may remove tetrahedra and objects between Steps of a scene whose bodies touch; the
// scene's structures stay consistent and the next Steps run.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/CNode.h"
#include "scene/CScene.h"
#include "hostScene.h"

namespace {

struct DeletionCase {
    const char* name;
    void (*remove)(hostScene::Bodies& b);
};
constexpr DeletionCase kDeletions[] = {
    {"RemoveTet", [](hostScene::Bodies& b) { b.cube->RemoveTet(b.cube->GetTet(0)); }},
    {"RemoveTets", [](hostScene::Bodies& b) { b.cube->RemoveTets(b.cube->TetsBegin(), b.cube->TetsBegin() + 3); }},
    {"DestroyObject", [](hostScene::Bodies& b) { b.projectile->GetScene()->DestroyObject(b.projectile); }},
    {"Clear", [](hostScene::Bodies& b) { b.projectile->Clear(); }},
};

void expectConsistent(Scene* scene, const char* what, int step) {
    char message[256] = "";
    EXPECT_TRUE(static_cast<CScene*>(scene)->checkConsistency(message, sizeof message))
        << what << " after step " << step << ": " << message;
}

TEST(HostDeletion, RemovingElementsBetweenStepsKeepsTheSceneConsistent) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    for (const DeletionCase& dc : kDeletions) {
        for (int removeAfter : {1, 4}) {
            Scene* scene = zel->CreateScene();
            ASSERT_NE(scene, nullptr);
            hostScene::Bodies b;
            ASSERT_TRUE(hostScene::build(scene, &b));
            for (int s = 0; s < removeAfter; ++s) scene->Step(1.0 / 192, nullptr, 0);
            // The corners of the cube's first tetrahedron lose it (or keep it) in every case.
            std::vector<CNode*> corners;
            for (int c = 0; c < 4; ++c) corners.push_back(static_cast<CNode*>(b.cube->GetTet(0)->GetNode(c)));
            dc.remove(b);
            for (int s = 0; s < 6; ++s) {
                scene->Step(1.0 / 192, nullptr, 0);
                expectConsistent(scene, dc.name, s);
            }
            // A node with tetrahedra has itself and their corners as neighbours once fixed.
            for (CNode* n : corners) {
                if (n->tets.size() > 0 && !(n->flags & kNodeNeighboursStale)) {
                    EXPECT_GE(n->neighbours.count, 4u) << dc.name << " node " << n->id;
                }
            }
            for (Node** n = b.slab->NodesBegin(); n != b.slab->NodesEnd(); ++n)
                EXPECT_TRUE(std::isfinite((*n)->GetPosition().y));
            zel->DestroyScene(scene);
            EXPECT_EQ(zel->GetError(), 0) << dc.name;
        }
    }
}

} // namespace
