/*
 * Wraps an engine root and one scene for create/destroy callers.
 */
#include "TestScene.h"

#include <new>

TestScene::TestScene() : root(GetZEL(ZEL_VERSION, 0, nullptr)) {
    if (root) scene = root->CreateScene();
}

TestScene::~TestScene() {
    if (root && scene) root->DestroyScene(scene);
}

// Non-null even when the root or scene could not be made.
void* _TestSceneCreate() { return new (std::nothrow) TestScene; }

void _TestSceneDestroy(void* test) { delete static_cast<TestScene*>(test); }
