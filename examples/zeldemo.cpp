// The demo scene: obtains the engine root, builds a small scene and steps it, journalling
// every call into a capture log in the output folder.
//
// Usage: zeldemo <output-folder>/   (the folder must exist; the log is named
// "zz-YYYYMMDD-HHMMSS.zel" inside it)
#include <cstdio>
#include <string>

#include "captureLog.h"
#include "zel.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-folder>/\n", argv[0]);
        return 2;
    }
    std::string prefix = argv[1];
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';

    ZEL* zel = GetZEL(ZEL_VERSION, 2, prefix.c_str());
    if (!zel) {
        std::fprintf(stderr, "zeldemo: Couldn't get ZEL - probably wrong version number\n");
        return 1;
    }
    if (!captureFileOpen()) {
        std::fprintf(stderr, "zeldemo: cannot create a capture log in %s\n", prefix.c_str());
        return 1;
    }
    zel->InsertString("zeldemo: a block resting on a static floor\n");

    Scene* scene = zel->CreateScene();
    if (!scene) {
        std::fprintf(stderr, "zeldemo: out of memory creating the scene\n");
        return 1;
    }
    scene->SetGravity(Vec3(0, -9.81, 0));
    scene->SetTempMemoryLimit(0x1800000);

    int objects = 0;
    if (Object* floor = scene->CreateObject(4, 1)) {
        floor->SetFlags(OBJECT_STATIC);
        const Vec3 corners[4] = {Vec3(-5, 0, -5), Vec3(5, 0, -5), Vec3(0, 0, 5), Vec3(0, -1, 0)};
        Node* nodes[4] = {};
        for (int i = 0; i < 4; ++i) nodes[i] = floor->AddNode(corners[i]);
        if (nodes[0] && nodes[1] && nodes[2] && nodes[3]) floor->AddTet(nodes);
        ++objects;
    }
    if (Object* block = scene->CreateObject(4, 1)) {
        const Vec3 corners[4] = {Vec3(0, 1.816497, 0), Vec3(-0.5, 1, -0.288675), Vec3(0.5, 1, -0.288675),
                                 Vec3(0, 1, 0.57735)};
        Node* nodes[4] = {};
        for (int i = 0; i < 4; ++i) nodes[i] = block->AddNode(corners[i]);
        if (nodes[0] && nodes[1] && nodes[2] && nodes[3]) block->AddTet(nodes);
        ++objects;
    }

    const double frame = 1.0 / 24.0;
    for (int f = 0; f < 24; ++f) {
        scene->Step(frame, nullptr, 0);
        scene->UpdateIslands();
    }
    int32_t error = zel->GetError();

    std::printf("zeldemo: scene %d, %d objects, 24 frames, error code %d\n", scene->GetId(), objects, error);
    std::printf("zeldemo: capture log %s\n", captureFilePath());
    zel->DestroyScene(scene);
    zel->SetCaptureMode(0, nullptr);
    return 0;
}
