// The engine demo: a fixed slab, a pile of breakable cubes and a heavy projectile fired into it,
// stepped the way the host steps a scene (8 Steps of 1/192 s per frame at 24 frames per second,
// 0x1800000 bytes of temporary memory), on the demo's own worker pool.
//
// Usage: zeldemo <output-folder>/ [--threads N] [--frames N] [--capture]
// Per frame it prints the wall time of the frame's Steps and the state of the scene, and it
// writes the scene's boundary triangles to "frame-NNNN.obj" and the state lines (everything but
// the times) to "frames.txt" in the output folder, so runs with different thread counts can be
// compared byte for byte. --capture also journals every engine call into a capture log there.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DemoTaskPool.h"
#include "captureLog.h"
#include "demoFrame.h"
#include "demoScene.h"
#include "zel.h"

namespace {

constexpr int32_t kFramesPerSecond = 24;
constexpr int32_t kStepsPerFrame = 8;
constexpr int32_t kTempMemory = 0x1800000;
constexpr int32_t kLaunchFrame = 96;   // 4 s: most of the pile has come to rest
constexpr double kCubeEdge = 2.0;

struct Options {
    std::string folder;
    int32_t threads = 1;
    int32_t frames = 8 * kFramesPerSecond;
    bool capture = false;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--threads") && i + 1 < argc) {
            o->threads = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--frames") && i + 1 < argc) {
            o->frames = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--capture")) {
            o->capture = true;
        } else if (a[0] == '-' || !o->folder.empty()) {
            return false;
        } else {
            o->folder = a;
        }
    }
    if (o->folder.empty() || o->threads < 1 || o->threads > 64 || o->frames < 1) return false;
    if (o->folder.back() != '/') o->folder += '/';
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, &opt)) {
        std::fprintf(stderr, "usage: %s <output-folder>/ [--threads N] [--frames N] [--capture]\n", argv[0]);
        return 2;
    }
    ZEL* zel = GetZEL(ZEL_VERSION, opt.capture ? 2 : 0, opt.folder.c_str());
    if (!zel) {
        std::fprintf(stderr, "zeldemo: Couldn't get ZEL - probably wrong version number\n");
        return 1;
    }
    if (opt.capture && !captureFileOpen()) {
        std::fprintf(stderr, "zeldemo: cannot create a capture log in %s\n", opt.folder.c_str());
        return 1;
    }
    DemoTaskPool::start(zel, opt.threads - 1);
    zel->InsertString("zeldemo: a pile of breakable cubes on a slab, hit by a projectile\n");

    Scene* scene = zel->CreateScene();
    if (!scene) {
        std::fprintf(stderr, "zeldemo: out of memory creating the scene\n");
        DemoTaskPool::stop();
        return 1;
    }
    scene->SetGravity(Vec3(0, -9.81, 0));
    scene->SetTempMemoryLimit(kTempMemory);
    PileScene pile = buildPile(scene, 3, 4, kCubeEdge);
    if (!pile.slab || pile.cubes.size() != 27) {
        std::fprintf(stderr, "zeldemo: the scene could not be built (error %d)\n", zel->GetError());
        zel->DestroyScene(scene);
        DemoTaskPool::stop();
        return 1;
    }

    DemoFrameWriter writer(opt.folder);
    if (!writer.open()) {
        std::fprintf(stderr, "zeldemo: cannot write into %s\n", opt.folder.c_str());
        zel->DestroyScene(scene);
        DemoTaskPool::stop();
        return 1;
    }
    std::printf("zeldemo: %d threads, %d frames of %d Steps, temporary memory 0x%x\n", opt.threads, opt.frames,
                kStepsPerFrame, kTempMemory);
    writer.printHeader();

    const double dt = 1.0 / (kFramesPerSecond * kStepsPerFrame);
    int32_t error = 0;
    for (int32_t f = 0; f < opt.frames; ++f) {
        if (f == kLaunchFrame) {
            // Fired level into the middle layer of the pile from the +x side.
            const double reach = 3 * kCubeEdge * 1.02;
            fireProjectile(scene, pile.projectileMaterial, Vec3(reach + 1.5 * kCubeEdge, 1.5 * kCubeEdge, 0),
                           0.8 * kCubeEdge, Vec3(-40, 0, 0));
        }
        writer.beginFrame(scene);
        const auto t0 = std::chrono::steady_clock::now();
        for (int32_t s = 0; s < kStepsPerFrame; ++s) {
            scene->Step(dt, nullptr, 0);
            scene->UpdateIslands();
            writer.afterStep(scene);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int32_t e = zel->GetError();
        if (e && !error) error = e;
        writer.endFrame(scene, f, seconds, e);
    }

    std::printf("zeldemo: %d frames, error code %d, output in %s\n", opt.frames, error, opt.folder.c_str());
    if (opt.capture) std::printf("zeldemo: capture log %s\n", captureFilePath());
    zel->DestroyScene(scene);
    DemoTaskPool::stop();
    zel->SetCaptureMode(0, nullptr);
    return error ? 3 : 0;
}
