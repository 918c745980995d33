// genTetMesh: surface in, netgen's first pass on a polled worker thread, read-back, optional
// density refinement, flat outputs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "StreamCapture.h"
#include "TetMeshGen.h"
#include "TetMeshRun.h"
#include "anisotropicMap.h"
#include "netgenAdapter.h"

namespace tetmesh {

// Argument record of the first-pass worker; lives on genTetMesh's stack until the worker has
// been joined, so it outlives the worker's last touch.
struct NetgenThreadArgs {
    NgMesh mesh;
    const NgParams* params;
    std::atomic<uint8_t> done{0}; // 1 once the pass is over; release by the worker, acquire by the caller
    std::mutex lock;              // pairs the done signal with the caller's timed wait
    std::condition_variable wake;
    std::vector<std::string> netgenLines; // what netgen wrote during the pass; the worker's until done
    int32_t polls = 0;                    // progress polls made so far (under lock)
    int32_t pollsBeforeStart = 0;         // the pass starts once this many polls are made (under lock)
};

namespace {
std::atomic<int32_t> pollIntervalMs{200};
std::atomic<int32_t> pollsBeforeStart{0};
} // namespace

void setFirstPassPollIntervalMs(int32_t ms) { pollIntervalMs.store(ms > 0 ? ms : 200); }
void setFirstPassPollsBeforeStart(int32_t polls) { pollsBeforeStart.store(polls > 0 ? polls : 0); }

// Runs the first pass. While it runs everything written to cout and cerr, by any thread, is
// kept from the console: netgen reports through them and the caller's user interface must stay
// clean. The caller appends the text to the tool's log.
void netgenWorker(NetgenThreadArgs* args) {
    if (!args) return;
    {
        std::unique_lock<std::mutex> lk(args->lock);
        args->wake.wait(lk, [args] { return args->polls >= args->pollsBeforeStart; });
    }
    {
        StreamCapture capture;
        try {
            ngGenerateVolumeMesh(args->mesh, *args->params);
        } catch (...) {
            ngSetTerminate(1);
        }
        args->netgenLines = capture.takeLines();
    }
    std::lock_guard<std::mutex> guard(args->lock);
    args->done.store(1, std::memory_order_release);
    args->wake.notify_all();
}

namespace {

void setMessage(TetMeshGen* gen, const char* text) {
    gen->message.set("%s", text);
    gen->log();
}

void* allocZeroed(TetMeshGen* gen, size_t bytes) {
    void* p = std::calloc(1, bytes ? bytes : 1);
    if (!p) {
        gen->message.set("ERROR: genTetMesh(): malloc(%lu) failed", static_cast<unsigned long>(bytes));
        gen->log();
    }
    return p;
}

// Grows an output array to bytes. A count of 0 leaves no array: realloc to 0 bytes frees and
// returns null, which must neither fail the run nor leave the context a freed pointer.
bool growOutput(TetMeshGen* gen, void** array, size_t bytes) {
    if (bytes == 0) {
        std::free(*array);
        *array = nullptr;
        return true;
    }
    return reallocLogged(gen, array, bytes);
}

// Builds forward (meshing -> model) and inverse maps. A zero axis makes its pair scale 1; the
// normalised axes and the reset scales stay in the run for the surface re-triangulation.
void buildMap(TetMeshRun& run, double s1, const double a1[3], double s2, const double a2[3]) {
    double m1[9], m2[9];
    double* scales[2] = {&run.scale1, &run.scale2};
    double* axes[2] = {run.axis1, run.axis2};
    double* mats[2] = {m1, m2};
    const double given[2] = {s1, s2};
    const double* givenAxes[2] = {a1, a2};
    for (int i = 0; i < 2; ++i) {
        *scales[i] = given[i];
        for (int k = 0; k < 3; ++k) axes[i][k] = givenAxes[i][k];
        identityMatrix(mats[i]);
        if (*scales[i] != 1.0) {
            const double length = std::hypot(axes[i][0], axes[i][1], axes[i][2]);
            if (length != 0.0) {
                for (int k = 0; k < 3; ++k) axes[i][k] /= length;
                axisScaleMatrix(*scales[i], axes[i], mats[i]);
            } else {
                *scales[i] = 1.0;
            }
        }
    }
    multiplyMatrix(m1, m2, run.forward);
    for (int i = 0; i < 2; ++i)
        if (*scales[i] != 1.0) axisScaleMatrix(1.0 / *scales[i], axes[i], mats[i]);
    multiplyMatrix(m2, m1, run.inverse);
    run.identityMap = run.scale1 == 1.0 && run.scale2 == 1.0;
}

void toMeshing(const TetMeshRun& run, const double p[3], double q[3]) {
    if (run.identityMap)
        std::memcpy(q, p, 3 * sizeof(double));
    else
        transformPoint(run.inverse, p, q);
}

void toModel(const TetMeshRun& run, const double q[3], double p[3]) {
    if (run.identityMap)
        std::memcpy(p, q, 3 * sizeof(double));
    else
        transformPoint(run.forward, q, p);
}

// chosen: netgen made 1,100 to 2,000 tetrahedra a second (with its optimisation) on finely
// re-triangulated cylinders, about 300 in a 200 ms poll; so an estimate of E tetrahedra puts
// the half-way point at about E / 300 polls, never under 5.
constexpr double kTetrahedraPerPoll = 300.0;

// The first pass's percentage after l polls: from 1 towards 98, half the way in every
// half-life of polls; it only climbs, so the whole run reads as one pass from 0 to 100 %.
int32_t firstPassPercent(int32_t l, double expectedTetrahedra) {
    const double halfLife = std::max(5.0, expectedTetrahedra / kTetrahedraPerPoll);
    return 1 + static_cast<int32_t>(97.0 * (1.0 - std::exp2(-double(l) / halfLife)));
}

// First pass on a worker; the caller polls every 200 ms and reports a percentage that climbs
// from 1 towards 98 without going back (firstPassPercent). Returns false on a cancel or an
// exception inside the pass.
bool runFirstPass(TetMeshRun& run) {
    TetMeshGen* gen = run.gen;
    NetgenThreadArgs args;
    args.mesh = run.mesh;
    args.params = &run.params;
    args.pollsBeforeStart = pollsBeforeStart.load();
    ngSetTerminate(0);

    std::thread worker;
    try {
        worker = std::thread(netgenWorker, &args);
    } catch (const std::system_error&) {
        // No thread to be had: run the pass here, silenced, without progress or cancel.
        args.pollsBeforeStart = 0;
        netgenWorker(&args);
    }
    if (worker.joinable()) {
        int32_t l = 0;
        std::unique_lock<std::mutex> lk(args.lock);
        while (!args.done.load(std::memory_order_acquire)) {
            if (args.wake.wait_for(lk, std::chrono::milliseconds(pollIntervalMs.load()),
                                   [&] { return args.done.load(std::memory_order_acquire) != 0; }))
                break;
            ++l;
            lk.unlock();
            if (reportProgress(gen->progress, gen->progressStart, gen->progressEnd,
                               firstPassPercent(l, gen->expectedTetrahedra)) != 0)
                ngSetTerminate(1);
            lk.lock();
            ++args.polls; // counted once answered, so a cancel is set before a held pass starts
            args.wake.notify_all();
        }
        lk.unlock();
        worker.join();
    }
    appendLinesToLog(gen->logFile, kNetgenLogPrefix, args.netgenLines);
    return ngTerminate() == 0;
}

// Steps 12 to 14: read the first pass back, refine, write the outputs.
// Whether the map back to the model mirrors (one negative scale): it turns every element made in
// meshing space inside out.
bool mapMirrors(const TetMeshRun& run) {
    const double* g = run.inverse;
    return g[0] * (g[4] * g[8] - g[5] * g[7]) - g[1] * (g[3] * g[8] - g[5] * g[6]) +
               g[2] * (g[3] * g[7] - g[4] * g[6]) <
           0.0;
}

int readBackAndWrite(TetMeshRun& run) {
    TetMeshGen* gen = run.gen;
    const int32_t np = ngNumPoints(run.mesh);
    const int32_t ne = ngNumTets(run.mesh);
    const int32_t nse = ngNumTriangles(run.mesh);

    run.nodeTable = static_cast<TetMeshGen::Node**>(allocZeroed(gen, size_t(np) * sizeof(TetMeshGen::Node*)));
    if (!run.nodeTable) return -1;
    run.nodeTableLength = np;
    for (int32_t i = 1; i <= np; ++i) {
        TetMeshGen::Node* node = gen->getNode();
        if (!node) return -1;
        ngGetPoint(run.mesh, i, node->meshPos);
        toModel(run, node->meshPos, node->modelPos);
        appendToList(run.nodeHead, run.nodeTail, node);
        ++run.numNodes;
        run.nodeTable[i - 1] = node;
    }
    auto nodeOf = [&](int32_t number) -> TetMeshGen::Node* {
        return number >= 1 && number <= np ? run.nodeTable[number - 1] : nullptr;
    };
    for (int32_t i = 1; i <= ne; ++i) {
        int32_t corners[4];
        ngGetTet(run.mesh, i, corners);
        TetMeshGen::Tet* tet = gen->getTet();
        if (!tet) return -1;
        for (int c = 0; c < 4; ++c) {
            tet->corners[c] = nodeOf(corners[c]);
            if (!tet->corners[c]) {
                gen->message.set("INTERNAL ERROR: genTetMesh(): element %d refers to unknown point %d", i, corners[c]);
                gen->log();
                return -1;
            }
        }
        appendToList(run.tetHead, run.tetTail, tet);
        ++run.numTets;
    }
    run.boundary = static_cast<TetMeshGen::Node**>(allocZeroed(gen, size_t(nse) * 3 * sizeof(TetMeshGen::Node*)));
    if (!run.boundary) return -1;
    run.boundaryCapacity = nse;
    for (int32_t i = 1; i <= nse; ++i) {
        int32_t corners[3];
        ngGetTriangle(run.mesh, i, corners);
        for (int c = 0; c < 3; ++c) {
            TetMeshGen::Node* node = nodeOf(corners[c]);
            if (!node) {
                gen->message.set("INTERNAL ERROR: genTetMesh(): surface element %d refers to unknown point %d", i,
                                 corners[c]);
                gen->log();
                return -1;
            }
            run.boundary[3 * (i - 1) + c] = node;
        }
    }
    run.numBoundary = nse;

    if (gen->densityRegions && refineDensityRegions(run) != 0) return -1;

    if (!growOutput(gen, reinterpret_cast<void**>(&gen->outPoints), size_t(run.numNodes) * 3 * sizeof(double)))
        return -1;
    int32_t index = 0;
    for (TetMeshGen::Node* node = run.nodeHead; node; node = node->next, ++index) {
        std::memcpy(gen->outPoints + 3 * size_t(index), node->modelPos, 3 * sizeof(double));
        node->index = index;
    }
    gen->numOutPoints = run.numNodes;
    if (!growOutput(gen, reinterpret_cast<void**>(&gen->outTets), size_t(run.numTets) * 4 * sizeof(int32_t))) return -1;
    // Netgen's elements have the system's orientation in meshing space; where the map back mirrors,
    // two corners trade places so that tetrahedra and boundary triangles keep it in the model.
    const bool mirrored = mapMirrors(run);
    const int tetOrder[2][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}};
    const int triangleOrder[2][3] = {{0, 1, 2}, {0, 2, 1}};
    size_t k = 0;
    for (TetMeshGen::Tet* tet = run.tetHead; tet; tet = tet->next)
        for (int c = 0; c < 4; ++c) gen->outTets[k++] = tet->corners[tetOrder[mirrored][c]]->index;
    gen->numOutTets = run.numTets;
    if (!growOutput(gen, reinterpret_cast<void**>(&gen->outTriangles), size_t(run.numBoundary) * 3 * sizeof(int32_t)))
        return -1;
    for (size_t i = 0; i < size_t(run.numBoundary); ++i)
        for (int c = 0; c < 3; ++c)
            gen->outTriangles[3 * i + size_t(c)] = run.boundary[3 * i + size_t(triangleOrder[mirrored][c])]->index;
    gen->numOutTriangles = run.numBoundary;
    return 0;
}

// Steps 5 to 14 on a fresh netgen mesh; any exception is the caller's.
int meshSurface(TetMeshRun& run, const double* points, const int32_t* triangles, double fineness, int32_t secondOrder,
                double scale1, const double axis1[3], double scale2, const double axis2[3]) {
    TetMeshGen* gen = run.gen;
    buildMap(run, scale1, axis1, scale2, axis2);

    if (gen->densityRegions) {
        run.pointCopies = static_cast<double*>(allocZeroed(gen, size_t(run.numInputPoints) * 6 * sizeof(double)));
        if (!run.pointCopies) return -1;
        run.triangleCopies =
            static_cast<const double**>(allocZeroed(gen, size_t(run.numInputTriangles) * 3 * sizeof(const double*)));
        if (!run.triangleCopies) return -1;
    }
    for (int32_t i = 0; i < run.numInputPoints; ++i) {
        double q[3];
        toMeshing(run, points + 3 * size_t(i), q);
        if (run.pointCopies) {
            std::memcpy(run.pointCopies + 6 * size_t(i), points + 3 * size_t(i), 3 * sizeof(double));
            std::memcpy(run.pointCopies + 6 * size_t(i) + 3, q, 3 * sizeof(double));
        }
        ngAddPoint(run.mesh, q);
    }
    const bool mirrored = mapMirrors(run);
    for (int32_t i = 0; i < run.numInputTriangles; ++i) {
        const int32_t* t = triangles + 3 * size_t(i);
        if (run.triangleCopies) {
            const double** copy = run.triangleCopies + 3 * size_t(i);
            for (int c = 0; c < 3; ++c) copy[c] = run.pointCopies + 6 * size_t(t[c]);
            std::sort(copy, copy + 3, [](const double* a, const double* b) { return lexLess(a + 3, b + 3); });
        }
        // A mirroring map (one negative scale) turns the surface inside out in meshing space,
        // where netgen would find no volume to fill: hand it the triangles turned back.
        const int32_t numbers[3] = {t[0] + 1, t[mirrored ? 2 : 1] + 1, t[mirrored ? 1 : 2] + 1};
        ngAddTriangle(run.mesh, numbers);
    }

    run.params.maxh = run.maxh;
    run.params.fineness = fineness;
    run.params.secondOrder = secondOrder;

    if (reportProgress(gen->progress, gen->progressStart, gen->progressEnd, 1) != 0) return -1;
    if (!runFirstPass(run)) return -1;
    if (reportProgress(gen->progress, gen->progressStart, gen->progressEnd, 99) != 0) return -1;
    return readBackAndWrite(run);
}

// Outside arrays are checked before netgen sees them: a bad index would make netgen read and
// write out of bounds.
bool checkInput(TetMeshGen* gen, int32_t numPoints, const double* points, int32_t numTriangles,
                const int32_t* triangles) {
    if (numPoints < 0 || numTriangles < 0 || (numPoints > 0 && !points) || (numTriangles > 0 && !triangles)) {
        gen->message.set("ERROR: genTetMesh(): bad counts or arrays: %d %d", numPoints, numTriangles);
        gen->log();
        return false;
    }
    for (int32_t i = 0; i < 3 * numTriangles; ++i) {
        if (triangles[i] < 0 || triangles[i] >= numPoints) {
            gen->message.set("ERROR: genTetMesh(): triangle %d refers to unknown point (%d)", i / 3, triangles[i]);
            gen->log();
            return false;
        }
    }
    return true;
}

} // namespace

} // namespace tetmesh

int genTetMesh(TetMeshGen* gen, int32_t numPoints, const double* points, int32_t numTriangles, const int32_t* triangles,
               double maxh, double fineness, int32_t secondOrder, double scale1, double axis1x, double axis1y,
               double axis1z, double scale2, double axis2x, double axis2y, double axis2z) {
    using namespace tetmesh;
    if (!gen) return -1;
    ngSetMessageSwitches();

    if (isBadScale(scale1) || isBadScale(scale2)) {
        gen->message.set("ERROR: genTetMesh(): bad scales: %g %g", scale1, scale2);
        gen->log();
        gen->releaseOutputs();
        return -1;
    }
    if (!checkInput(gen, numPoints, points, numTriangles, triangles)) {
        gen->releaseOutputs();
        return -1;
    }

    TetMeshRun run{};
    run.gen = gen;
    run.maxh = maxh;
    run.numInputPoints = numPoints;
    run.numInputTriangles = numTriangles;
    const double axis1[3] = {axis1x, axis1y, axis1z};
    const double axis2[3] = {axis2x, axis2y, axis2z};

    ngInit();
    int result = -1;
    try {
        run.mesh = ngNewMesh();
        result = meshSurface(run, points, triangles, fineness, secondOrder, scale1, axis1, scale2, axis2);
    } catch (...) {
        setMessage(gen, "ERROR: genTetMesh(): caught exception");
        result = -1;
    }

    std::free(run.pointCopies);
    std::free(run.triangleCopies);
    std::free(run.nodeTable);
    std::free(run.boundary);
    std::free(run.triangleOrder);
    releaseSubcageState(run);
    gen->releasePools();
    ngDeleteMesh(run.mesh);
    ngSetTerminate(0);
    ngExit();
    if (result != 0) gen->releaseOutputs();
    return result;
}
