#include "scene/TestScene.h"

#include <new>

TestScene::TestScene() : root(GetZEL(ZEL_VERSION, 0, nullptr)) {
    if (root) scene = root->CreateScene();
}

TestScene::~TestScene() {
    if (root && scene) root->DestroyScene(scene);
}

void* _TestSceneCreate() {
    TestScene* test = new (std::nothrow) TestScene;
    if (test && !test->scene) { // no root or no scene: the operations would have nothing to run on
        delete test;
        return nullptr;
    }
    return test;
}

void _TestSceneDestroy(void* test) { delete static_cast<TestScene*>(test); }
