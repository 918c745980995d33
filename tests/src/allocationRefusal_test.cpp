// A host allocator may refuse any request. For allocations of a small scenario (create a scene,
// bodies in contact, a glued pair, a fracture, a removal, an object serialized and read back in
// place of the original, a few Steps, destroy) the test runs the scenario once more in a child
// process with that request refused, on one and on four threads; and likewise with a run of two
// to eight requests refused from there, and with every request refused from there on, as a
// process running out of memory sees it. The child must not crash or hang, must leave its
// scene consistent (the engine's own checks in a Debug build), must give every block back, must
// report error 2, and a fresh scene made afterwards with nothing refused must step as usual.
// One child per refusal point keeps a crash from hiding the points after it, and names the
// point.
//
// A child costs about a tenth of a second (several under a sanitizer), so refusing each of the
// scenario's ~2,500 requests takes minutes and grows with the machine's load. The sweeps refuse a
// fixed sample instead (refusalPoints), sized for a loaded two-core machine under a sanitizer;
// ZEL_LONG_CHECKS=1 refuses every request, for a local run after a change to the engine's
// allocation paths.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/engineMemory.h"
#include "hostScene.h"
#include "taskPools.h"

namespace {

// Requests are numbered from 1 in the order the allocator sees them; refuseAt 0 refuses none.
// gRefuseRun requests are refused from refuseAt on (kAllTheRest: every one from there).
constexpr int64_t kAllTheRest = INT64_MAX;
std::atomic<int64_t> gRequests{0};
std::atomic<int64_t> gRefuseAt{0};
std::atomic<int64_t> gRefuseRun{1};
std::atomic<bool> gRefused{false};

// A debugger's breakpoint for the refused request (see ZEL_REFUSAL_POINT below).
[[gnu::noinline]] void refusedHere() { gRefused = true; }

bool refuseThis() {
    const int64_t n = gRequests.fetch_add(1) + 1;
    const int64_t at = gRefuseAt.load();
    if (at == 0 || n < at || n - at >= gRefuseRun.load()) return false;
    refusedHere();
    return true;
}

void* refusingMalloc(uint64_t size, uint64_t, const char*) {
    if (refuseThis()) return nullptr;
    return std::malloc(size ? size : 1); // 16-byte aligned, the most the engine asks for
}

void* refusingRealloc(void* p, uint64_t size) {
    if (refuseThis()) return nullptr;
    return std::realloc(p, size ? size : 1);
}

void freeBlock(void* p) { std::free(p); }

// An engine assertion in a child goes to its log, shown when the point fails.
void logAssert(const char* file, int32_t line, const char*, const char* message, void*) {
    std::fprintf(stderr, "assertion %s:%d %s\n", file, int(line), message ? message : "");
}

void useThreads(ZEL* zel, int threads) {
    taskPools::mode() = threads > 1 ? taskPools::Mode::Threads : taskPools::Mode::Inline;
    zel->SetRunTaskCallback(taskPools::runTask);
    zel->SetNewGroupCallback(taskPools::newGroup);
    zel->SetWaitGroupCallback(taskPools::waitGroup);
    zel->SetNumThreads(threads);
}

constexpr double kDt = 1.0 / 192;
constexpr int kRefusalSteps = 8;

// The number of the first request each Step of the last scenario made (a process running out
// of memory most often does so inside a Step).
int64_t gStepStarts[kRefusalSteps] = {};

// Two one-cell blocks beside the cube, the upper sinking slightly into the lower, glued where
// their tetrahedra overlap. Whatever the engine refused is missing.
void addGluedPair(Scene* scene) {
    Material* m = scene->CreateMaterial();
    Object* lower = hostScene::addBlock(scene, 1, 1, 1, 0.3, Vec3(0.6, 0, 0.6), m, 0);
    Object* upper = hostScene::addBlock(scene, 1, 1, 1, 0.3, Vec3(0.6, 0.28, 0.6), m, 0);
    if (!lower || !upper) return;
    for (Tet** a = lower->TetsBegin(); a != lower->TetsEnd(); ++a)
        for (Tet** b = upper->TetsBegin(); b != upper->TetsEnd(); ++b) scene->GlueTets(*a, *b, 1e4, 0, 0);
}

// The object serialized and read back in its place; null when the engine refused either.
Object* readBackInPlace(Scene* scene, Object* o) {
    std::vector<uint8_t> bytes(1 << 16);
    const int32_t size = o->Serialize(bytes.data(), int32_t(bytes.size()), false);
    if (size <= 0) return nullptr;
    Object* copy = scene->CreateObjectFromData(bytes.data(), size);
    if (copy) scene->DestroyObject(o);
    return copy;
}

struct Outcome {
    bool built = false;
    int32_t changed = 0;       // tetrahedra whose faces fracture changed
    double projectileDrop = 0; // how far the projectile's first node fell, units
    bool finite = true;
};

// The scenario. Every call's result is checked the way a careful host checks it; whatever the
// engine refused is simply missing afterwards.
Outcome runScenario(ZEL* zel) {
    Outcome out;
    Scene* scene = zel->CreateScene();
    if (!scene) return out;
    hostScene::Bodies b;
    out.built = hostScene::build(scene, &b);
    addGluedPair(scene);
    const double startY = b.projectile && b.projectile->GetNumNodes() ? b.projectile->GetNode(0)->GetPosition().y : 0;
    for (int s = 0; s < kRefusalSteps; ++s) {
        gStepStarts[s] = gRequests.load() + 1;
        scene->Step(kDt, nullptr, 0);
        scene->UpdateIslands();
        if (s == kRefusalSteps / 2 && b.cube && b.cube->GetNumTets() > 0) {
            // A host removing a tetrahedron between Steps, then reading the reports.
            b.cube->RemoveTet(b.cube->GetTet(0));
            int32_t n = 0;
            if (ContactReport* r = scene->GetContacts(&n)) scene->FreeContacts(r);
            if (CollisionEvent* e = scene->GetCollisionEvents(&n)) scene->FreeCollisionEvents(e);
        }
        if (s == kRefusalSteps / 2 + 1 && b.projectile)
            if (Object* copy = readBackInPlace(scene, b.projectile)) b.projectile = copy;
        out.changed += hostScene::changedTets(scene);
    }
    if (b.projectile && b.projectile->GetNumNodes())
        out.projectileDrop = startY - b.projectile->GetNode(0)->GetPosition().y;
    for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o)
        for (Node** n = (*o)->NodesBegin(); n != (*o)->NodesEnd(); ++n) {
            const Vec3& p = (*n)->GetPosition();
            out.finite = out.finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        }
    zel->DestroyScene(scene);
    return out;
}

// Exit codes of a child (a crash shows as a signal or the sanitizer's own exit code 1).
enum ChildExit : int {
    kPassed = 0,
    kNotReached = 20,  // the scenario made fewer requests than the refused number
    kNoError = 21,     // refused, but GetError did not say 2
    kLeak = 22,        // blocks still out after the scene was destroyed
    kFreshFailed = 23, // the scene made afterwards did not step as usual
};

const char* describe(int code) {
    switch (code) {
    case kNotReached:
        return "the refusal point was not reached";
    case kNoError:
        return "no error 2 reported";
    case kLeak:
        return "blocks leaked";
    case kFreshFailed:
        return "a fresh scene afterwards did not step as usual";
    default:
        return "exit code";
    }
}

[[noreturn]] void childRun(int threads, int64_t refuseAt, int64_t run) {
    alarm(120); // a hang ends the child with SIGALRM
    setAssertHandler(logAssert, nullptr, nullptr, nullptr);
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    useThreads(zel, threads);
    zel->GetError();
    const int64_t liveBefore = engineLiveBlocks();
    gRequests = 0;
    gRefuseRun = run;
    gRefuseAt = refuseAt;
    runScenario(zel);
    gRefuseAt = 0;
    const int32_t error = zel->GetError();
    if (!gRefused) _exit(kNotReached);
    if (engineLiveBlocks() != liveBefore) _exit(kLeak);
    if (error != ZEL_ERROR_OUT_OF_MEMORY) _exit(kNoError);
    const Outcome fresh = runScenario(zel);
    if (!fresh.built || fresh.changed == 0 || !(fresh.projectileDrop > 0) || !fresh.finite || zel->GetError() != 0)
        _exit(kFreshFailed);
    if (engineLiveBlocks() != liveBefore) _exit(kLeak);
    _exit(kPassed);
}

struct Failure {
    int64_t refuseAt;
    int64_t run;
    std::string what;
    std::string log;
};

// Runs one child; empty when it passed. The child's stderr (a sanitizer report) is kept.
bool runChild(int threads, int64_t refuseAt, int64_t run, Failure* failure, bool* notReached) {
    char path[] = "/tmp/zelRefusalXXXXXX";
    const int logFd = mkstemp(path);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (logFd >= 0) dup2(logFd, 2);
        std::freopen("/dev/null", "w", stdout);
        childRun(threads, refuseAt, run);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string log;
    if (logFd >= 0) {
        if (FILE* f = std::fopen(path, "r")) {
            char line[512];
            for (int i = 0; i < 40 && std::fgets(line, sizeof line, f); ++i) log += line;
            std::fclose(f);
        }
        close(logFd);
        unlink(path);
    }
    *notReached = WIFEXITED(status) && WEXITSTATUS(status) == kNotReached;
    if (WIFEXITED(status) && (WEXITSTATUS(status) == kPassed || *notReached)) return true;
    failure->refuseAt = refuseAt;
    failure->run = run;
    if (WIFSIGNALED(status))
        failure->what = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) +
                        (WTERMSIG(status) == SIGALRM ? " (hang)" : "");
    else
        failure->what = std::string(describe(WEXITSTATUS(status))) + " " + std::to_string(WEXITSTATUS(status));
    failure->log = log;
    return false;
}

// The number of requests the whole scenario makes with nothing refused (on one thread the same
// every run; on four the order may differ, the count hardly).
int64_t requestCount(ZEL* zel, int threads, Outcome* out) {
    useThreads(zel, threads);
    zel->SetMallocCallback(refusingMalloc);
    zel->SetReallocCallback(refusingRealloc);
    zel->SetFreeCallback(freeBlock);
    gRequests = 0;
    gRefuseAt = 0;
    *out = runScenario(zel);
    return gRequests.load();
}

// How many points a sweep refuses from: the first and last `edge` requests, `spread` between.
struct SweepSize {
    int64_t edge;
    int64_t spread;
};

// The requests a sweep refuses, ascending, all within 1..total: the first `edge` (scene, pool
// and body set-up), the last `edge` (the final Steps and teardown), and `spread` points over
// the rest, one in each equal stretch at a fixed pseudo-random place in it, so that the sample
// does not fall in step with a loop's repeating pattern of requests. The same points every run.
std::vector<int64_t> refusalPoints(int64_t total, SweepSize size) {
    const int64_t kEdge = size.edge, samples = size.spread;
    std::vector<int64_t> points;
    if (std::getenv("ZEL_LONG_CHECKS") || total <= 2 * kEdge + samples) {
        for (int64_t n = 1; n <= total; ++n) points.push_back(n);
        return points;
    }
    for (int64_t n = 1; n <= kEdge; ++n) points.push_back(n);
    const int64_t first = kEdge + 1, span = total - 2 * kEdge;
    uint64_t lcg = 0x9e3779b97f4a7c15ull;
    for (int64_t k = 0; k < samples; ++k) {
        const int64_t lo = first + span * k / samples, hi = first + span * (k + 1) / samples;
        lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
        points.push_back(lo + static_cast<int64_t>((lcg >> 33) % static_cast<uint64_t>(hi - lo)));
    }
    for (int64_t n = total - kEdge + 1; n <= total; ++n) points.push_back(n);
    return points;
}

// How many requests in a row a sweep refuses from each of its points.
enum class Refusals {
    One,     // the point alone
    Runs,    // 2 to 8, in turn from one point to the next
    TheRest, // every request from the point on
};

int64_t runAt(Refusals mode, size_t pointIndex) {
    switch (mode) {
    case Refusals::One:
        return 1;
    case Refusals::Runs:
        return 2 + int64_t(pointIndex % 7);
    default:
        return kAllTheRest;
    }
}

std::string describeRun(int64_t run) {
    if (run == 1) return "request ";
    if (run == kAllTheRest) return "every request from ";
    return std::to_string(run) + " requests in a row from ";
}

void sweep(int threads, SweepSize size, Refusals mode) {
    // ZEL_REFUSAL_POINT=N runs that one point in this process (under a debugger, break on
    // refusedHere) and ends it with the child's exit code; ZEL_REFUSAL_RUN=K refuses K
    // requests from there (0: every one).
    if (const char* point = std::getenv("ZEL_REFUSAL_POINT")) {
        ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
        zel->SetMallocCallback(refusingMalloc);
        zel->SetReallocCallback(refusingRealloc);
        zel->SetFreeCallback(freeBlock);
        const char* run = std::getenv("ZEL_REFUSAL_RUN");
        const int64_t k = run ? std::atoll(run) : 1;
        childRun(threads, std::atoll(point), k > 0 ? k : kAllTheRest);
    }
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    Outcome plain;
    const int64_t total = requestCount(zel, threads, &plain);
    useThreads(zel, 1);
    ASSERT_TRUE(plain.built);
    ASSERT_GT(plain.changed, 0) << "the scenario must break the cube";
    ASSERT_GT(plain.projectileDrop, 0);
    ASSERT_EQ(zel->GetError(), 0);
    std::vector<Failure> failures;
    int64_t swept = 0;
    std::vector<int64_t> points = refusalPoints(total, size);
    if (mode != Refusals::One) {
        // From the first request of each Step on, too.
        points.insert(points.end(), std::begin(gStepStarts), std::end(gStepStarts));
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
    }
    // Past the last request the child reports that nothing was refused; a threaded run may make
    // a few more requests than the counted one, so the sweep goes on until that answer.
    for (int64_t n = total + 1; n <= total + 64; ++n) points.push_back(n);
    for (size_t i = 0; i < points.size(); ++i) {
        const int64_t n = points[i];
        Failure f;
        bool notReached = false;
        if (!runChild(threads, n, runAt(mode, i), &f, &notReached)) failures.push_back(f);
        if (notReached) {
            if (n > total) break;
            continue;
        }
        ++swept;
    }
    std::printf("[ refusals ] %d thread(s): %lld requests in the scenario, %lld refusal points swept\n", threads,
                static_cast<long long>(total), static_cast<long long>(swept));
    for (size_t i = 0; i < failures.size(); ++i) {
        ADD_FAILURE() << "refusing " << describeRun(failures[i].run) << failures[i].refuseAt << " on " << threads
                      << " thread(s): " << failures[i].what << (i < 3 ? "\n" + failures[i].log : std::string());
    }
    zel->SetMallocCallback(nullptr);
    zel->SetReallocCallback(nullptr);
    zel->SetFreeCallback(nullptr);
}

// Sampled points per sweep: a few seconds to about twenty on a loaded two-core machine. The runs
// of refusals and the refusals to the end sample fewer (each of their points stands for several
// requests, and the single refusals cover the set-up at the start) and add the first request of
// each Step.
#if ZEL_SANITIZED
constexpr SweepSize kOneOnOne{8, 40}, kOneOnFour{8, 16}, kManyOnOne{0, 2}, kManyOnFour{0, 2};
#else
constexpr SweepSize kOneOnOne{8, 120}, kOneOnFour{8, 40}, kManyOnOne{4, 40}, kManyOnFour{4, 16};
#endif

TEST(AllocationRefusal, RefusedRequestsOnOneThreadFailCleanly) { sweep(1, kOneOnOne, Refusals::One); }

TEST(AllocationRefusal, RefusedRequestsOnFourThreadsFailCleanly) { sweep(4, kOneOnFour, Refusals::One); }

TEST(AllocationRefusal, RunsOfRefusalsOnOneThreadFailCleanly) { sweep(1, kManyOnOne, Refusals::Runs); }

TEST(AllocationRefusal, RunsOfRefusalsOnFourThreadsFailCleanly) { sweep(4, kManyOnFour, Refusals::Runs); }

TEST(AllocationRefusal, RefusingEverythingFromAPointOnOneThreadFailsCleanly) {
    sweep(1, kManyOnOne, Refusals::TheRest);
}

TEST(AllocationRefusal, RefusingEverythingFromAPointOnFourThreadsFailsCleanly) {
    sweep(4, kManyOnFour, Refusals::TheRest);
}

} // namespace
