// The engine demo: a fixed slab, a pile of breakable cubes and a heavy projectile fired into it,
// stepped the way the host steps a scene (8 Steps of 1/192 s per frame at 24 frames per second,
// 0x1800000 bytes of temporary memory), on the demo's own worker pool.
//
// Usage: zeldemo <output-folder>/ [--threads N] [--frames N] [--shot N] [--capture] [--every-frame]
// Once a second of simulated time (every frame with --every-frame) it prints the wall time of
// the frame's Steps and the state of the scene, with a legend of the columns first, and it
// writes the scene's boundary triangles to "frame-NNNN.obj" and the state lines (everything but
// the times) to "frames.txt" in the output folder, so runs with different thread counts can be
// compared byte for byte. At the end it adds the run's milestones there: when the pile was first
// all asleep, when the shot broke it, how many splits one material was charged in a Step
// against its budget, and from which frame on everything slept again. --shot fires the
// projectile at the start of another frame (a short check run fires it early); --capture also
// journals every engine call into a capture log there.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DemoTaskPool.h"
#include "demoFrame.h"
#include "demoScene.h"
#include "zel.h"
#include "zelStats.h"

namespace {

constexpr int32_t kFramesPerSecond = 24;
constexpr int32_t kStepsPerFrame = 8;
constexpr int32_t kTempMemory = 0x1800000;

struct Options {
    std::string folder;
    int32_t threads = 1;
    int32_t frames = 6 * kFramesPerSecond;
    int32_t shot = -1; // frame of the shot; -1: the pile's own
    bool capture = false;
    bool everyFrame = false; // a row per frame on the standard output, not per second
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--threads") && i + 1 < argc) {
            o->threads = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--frames") && i + 1 < argc) {
            o->frames = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--shot") && i + 1 < argc) {
            o->shot = std::atoi(argv[++i]);
            if (o->shot < 0) return false;
        } else if (!std::strcmp(a, "--capture")) {
            o->capture = true;
        } else if (!std::strcmp(a, "--every-frame")) {
            o->everyFrame = true;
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

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, &opt)) {
        std::fprintf(stderr,
                     "usage: %s <output-folder>/ [--threads N] [--frames N] [--shot N] [--capture] [--every-frame]\n",
                     argv[0]);
        return 2;
    }
    ZEL* zel = GetZEL(ZEL_VERSION, opt.capture ? 2 : 0, opt.folder.c_str());
    if (!zel) {
        std::fprintf(stderr, "zeldemo: Couldn't get ZEL - probably wrong version number\n");
        return 1;
    }
    if (opt.capture && !zelCaptureFileOpen()) {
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
    const PileShape shape;
    PileShot shot = pileShot(shape);
    if (opt.shot >= 0) shot.frame = opt.shot;
    PileScene pile = buildPile(scene, shape);
    if (!pile.slab || int32_t(pile.cubes.size()) != cubeCount(shape)) {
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
    writer.setPrintEvery(opt.everyFrame ? 1 : kFramesPerSecond);
    writer.printHeader();

    const double dt = 1.0 / (kFramesPerSecond * kStepsPerFrame);
    auto seconds = [](int32_t frame) { return double(frame) / kFramesPerSecond; };
    int32_t error = 0;
    // Milestones; frames are numbered from 0 and frame f ends at (f + 1) / 24 s.
    int32_t pileAsleep = -1; // first frame before the shot that ended with nothing awake
    int32_t firstSplit = -1; // first frame from the shot on with a split
    int32_t awakeAfter = -1; // last frame from the shot on that ended with something awake
    int32_t piecesBefore = cubeCount(shape) + 1, piecesAfter = 0, mostAdmitted = 0, budget = 0;
    int64_t splitsAfter = 0, splitsBefore = 0;
    bool finite = true;
    for (int32_t f = 0; f < opt.frames; ++f) {
        if (f == shot.frame) fireProjectile(scene, pile.projectileMaterial, shot.centre, shot.edge, shot.velocity);
        writer.beginFrame(scene);
        const auto t0 = std::chrono::steady_clock::now();
        for (int32_t s = 0; s < kStepsPerFrame; ++s) {
            scene->Step(dt, nullptr, 0);
            scene->UpdateIslands();
            writer.afterStep(scene);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int32_t e = zel->GetError();
        if (e && !error) error = e;
        const DemoFrameState st = writer.endFrame(scene, f, wall, e);
        finite = finite && st.finite;
        if (f < shot.frame) {
            if (st.awakeIslands == 0 && pileAsleep < 0) pileAsleep = f;
            splitsBefore += st.splits;
            piecesBefore = st.pieces + 1; // and the projectile
        } else {
            if (st.splits > 0 && firstSplit < 0) firstSplit = f;
            if (st.awakeIslands > 0) awakeAfter = f;
            splitsAfter += st.splits;
            piecesAfter = st.pieces;
            if (st.mostSplitsAdmitted > mostAdmitted) {
                mostAdmitted = st.mostSplitsAdmitted;
                budget = st.splitBudget;
            }
        }
    }

    char line[256];
    if (shot.frame < opt.frames) {
        if (pileAsleep >= 0)
            std::snprintf(line, sizeof line, "pile asleep: frame %d (%.3f s), %lld splits before the shot", pileAsleep,
                          seconds(pileAsleep + 1), static_cast<long long>(splitsBefore));
        else
            std::snprintf(line, sizeof line, "pile asleep: not before the shot, %lld splits before it",
                          static_cast<long long>(splitsBefore));
        writer.note(line);
        std::snprintf(line, sizeof line, "shot: frame %d (%.3f s)", shot.frame, seconds(shot.frame));
        writer.note(line);
        if (firstSplit >= 0)
            std::snprintf(line, sizeof line,
                          "broke: frame %d (%.3f s), %lld splits, pieces (projectile included) %d -> %d, "
                          "at most %d splits of one material in a Step (budget %d)",
                          firstSplit, seconds(firstSplit + 1), static_cast<long long>(splitsAfter), piecesBefore,
                          piecesAfter, mostAdmitted, budget);
        else
            std::snprintf(line, sizeof line, "broke: no split after the shot");
        writer.note(line);
        const int32_t again = std::max(awakeAfter + 1, shot.frame);
        if (again < opt.frames)
            std::snprintf(line, sizeof line, "asleep again: frame %d (%.3f s)", again, seconds(again + 1));
        else
            std::snprintf(line, sizeof line, "asleep again: not by the last frame (%.3f s)", seconds(opt.frames));
        writer.note(line);
    }
    std::snprintf(line, sizeof line, "positions %s, error code %d", finite ? "finite" : "NaN", error);
    writer.note(line);

    std::printf("zeldemo: %d frames, error code %d, output in %s\n", opt.frames, error, opt.folder.c_str());
    if (opt.capture) std::printf("zeldemo: capture log %s\n", zelCaptureFilePath());
    zel->DestroyScene(scene);
    DemoTaskPool::stop();
    zel->SetCaptureMode(0, nullptr);
    return error ? 3 : 0;
}
