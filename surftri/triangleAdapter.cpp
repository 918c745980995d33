// Guarded calls of Triangle. See triangleAdapter.h.
//
// Triangle reports internal errors and exhausted memory by calling triexit(), which would end
// the process, and allocates through trimalloc()/trifree(). This file defines all three with C
// linkage; the shared libtriangle calls them through its PLT, so ours take the place of the
// library's own (the static archive would clash with them, hence only the shared library is
// linked). triexit() longjmps back into the guarded call that is running on this thread, and
// every block handed out since that call began is freed there.
//
// Design notes:
// - Only C frames of Triangle lie between setjmp and longjmp; every C++ object of the guarded
//   call (the switch copy, the input structure, the lock) is built before setjmp and nothing
//   the longjmp would skip has a destructor.
// - Blocks carry a 32-byte header linking them into one list, so a failed call can free what
//   Triangle still held; the list is guarded by the same mutex as triangulate() itself. Blocks
//   given back are kept for the next call (see the cache below); a failed call frees its live
//   blocks outright.
// - Triangle keeps process-wide state (its random seed, the exact-arithmetic bounds), so one
//   mutex serialises every call; the jump target is per thread.
#include "triangleAdapter.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <triangle.h>
}

namespace {

struct BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    std::size_t size;   // bytes asked for by Triangle
    std::size_t unused; // keeps the size a multiple of 16
};
static_assert(sizeof(BlockHeader) == 32, "the header keeps malloc's 16-byte alignment");

// Blocks Triangle gave back, kept for its next call. Triangle allocates its pools in blocks of
// a few fixed sizes, several hundred KiB a call; handing them to malloc and asking again for every
// polygon, with the caller's small allocations in between, made the heap grow and shrink through
// brk on nearly every call (more than ten times the cost of the triangulation itself).
struct CachedSize {
    std::size_t size;
    BlockHeader* blocks; // singly linked through next
};
constexpr std::size_t kCacheBytes = 32u << 20; // most bytes kept between calls
constexpr std::size_t kCacheSizes = 32;        // most distinct block sizes kept
CachedSize gCache[kCacheSizes];
std::size_t gCacheSizeCount = 0;
std::size_t gCachedBytes = 0;

BlockHeader* takeCached(std::size_t size) {
    for (std::size_t i = 0; i < gCacheSizeCount; ++i) {
        if (gCache[i].size == size && gCache[i].blocks != nullptr) {
            BlockHeader* b = gCache[i].blocks;
            gCache[i].blocks = b->next;
            gCachedBytes -= size;
            return b;
        }
    }
    return nullptr;
}

bool keepCached(BlockHeader* b) {
    if (gCachedBytes + b->size > kCacheBytes) return false;
    std::size_t i = 0;
    while (i < gCacheSizeCount && gCache[i].size != b->size) ++i;
    if (i == gCacheSizeCount) {
        if (gCacheSizeCount == kCacheSizes) return false;
        gCache[gCacheSizeCount++] = CachedSize{b->size, nullptr};
    }
    b->next = gCache[i].blocks;
    gCache[i].blocks = b;
    gCachedBytes += b->size;
    return true;
}

std::mutex gTriangleMutex;                        // serialises triangulate() and guards the block list
BlockHeader gBlocks = {&gBlocks, &gBlocks, 0, 0}; // circular list of the blocks Triangle holds
std::size_t gBlockCount = 0;
std::atomic<int> gFailAfter{-1};                  // allocations left before a forced failure; -1 off
thread_local std::jmp_buf* tJumpTarget = nullptr; // set while this thread is in a guarded call

TriangulatorOverride gOverride;

void freeAllBlocks() {
    BlockHeader* b = gBlocks.next;
    while (b != &gBlocks) {
        BlockHeader* next = b->next;
        std::free(b);
        b = next;
    }
    gBlocks.prev = gBlocks.next = &gBlocks;
    gBlockCount = 0;
}

void releaseIfSet(void* p) {
    if (p != nullptr) trifree(p);
}

} // namespace

extern "C" void triexit(int status) {
    if (tJumpTarget != nullptr) std::longjmp(*tJumpTarget, 1);
    std::exit(status); // not inside a guarded call: behave as the library would
}

extern "C" void* trimalloc(int size) {
    int left = gFailAfter.load(std::memory_order_relaxed);
    bool fail = false;
    if (left == 0) {
        fail = true;
    } else if (left > 0) {
        gFailAfter.store(left - 1, std::memory_order_relaxed);
    }
    const std::size_t bytes = size < 0 ? 0 : static_cast<std::size_t>(size);
    void* raw = nullptr;
    if (!fail && size >= 0) {
        raw = takeCached(bytes);
        if (raw == nullptr) raw = std::malloc(sizeof(BlockHeader) + bytes);
    }
    if (raw == nullptr) {
        std::printf("Error:  Out of memory.\n");
        triexit(1);
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(raw);
    h->size = bytes;
    h->prev = &gBlocks;
    h->next = gBlocks.next;
    gBlocks.next->prev = h;
    gBlocks.next = h;
    ++gBlockCount;
    return h + 1;
}

extern "C" void trifree(void* memptr) {
    if (memptr == nullptr) return;
    BlockHeader* h = static_cast<BlockHeader*>(memptr) - 1;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    --gBlockCount;
    if (!keepCached(h)) std::free(h);
}

void TriangleOutput::clear() {
    points.clear();
    pointMarkers.clear();
    triangles.clear();
    cornersPerTriangle = 3;
}

namespace {

// Releases every array of a call's output and Voronoi structures (holelist and regionlist of
// the output alias the input arrays: never freed here).
void releaseOutputs(triangulateio& tout, triangulateio& vorout) {
    releaseIfSet(tout.pointlist);
    releaseIfSet(tout.pointmarkerlist);
    releaseIfSet(tout.trianglelist);
    releaseIfSet(tout.pointattributelist);
    releaseIfSet(tout.triangleattributelist);
    releaseIfSet(tout.neighborlist);
    releaseIfSet(tout.segmentlist);
    releaseIfSet(tout.segmentmarkerlist);
    releaseIfSet(tout.edgelist);
    releaseIfSet(tout.edgemarkerlist);
    releaseIfSet(tout.normlist);
    releaseIfSet(vorout.pointlist);
    releaseIfSet(vorout.pointattributelist);
    releaseIfSet(vorout.pointmarkerlist);
    releaseIfSet(vorout.edgelist);
    releaseIfSet(vorout.edgemarkerlist);
    releaseIfSet(vorout.normlist);
}

// The guarded call: 0 with `consume` run on Triangle's arrays, -1 when Triangle failed.
template <class Consume>
int guardedTriangulate(const char* switches, const TriangleInput& in, Consume&& consume) {
    if (switches == nullptr || in.numPoints < 0 || in.numSegments < 0 || in.numHoles < 0 ||
        (in.numPoints > 0 && in.points == nullptr) || (in.numSegments > 0 && in.segments == nullptr) ||
        (in.numHoles > 0 && in.holes == nullptr)) {
        return -1;
    }
    // Triangle takes a mutable switch text and mutable input arrays, though it writes to neither.
    std::vector<char> switchCopy(switches, switches + std::strlen(switches) + 1);
    triangulateio tin;
    triangulateio tout;
    triangulateio vorout;
    std::memset(&tin, 0, sizeof tin);
    std::memset(&tout, 0, sizeof tout);
    std::memset(&vorout, 0, sizeof vorout);
    tin.numberofpoints = in.numPoints;
    tin.pointlist = const_cast<double*>(in.points);
    tin.pointmarkerlist = const_cast<int*>(in.pointMarkers);
    tin.numberofsegments = in.numSegments;
    tin.segmentlist = const_cast<int*>(in.segments);
    tin.segmentmarkerlist = const_cast<int*>(in.segmentMarkers);
    tin.numberofholes = in.numHoles;
    tin.holelist = const_cast<double*>(in.holes);

    std::lock_guard<std::mutex> lock(gTriangleMutex);
    std::jmp_buf jumpBuffer;
    tJumpTarget = &jumpBuffer;
    if (setjmp(jumpBuffer) != 0) {
        tJumpTarget = nullptr;
        freeAllBlocks();
        return -1;
    }
    // A Voronoi structure is passed so that a "v" in the caller's switches cannot make
    // Triangle write through a null pointer; whatever it fills is released below.
    triangulate(switchCopy.data(), &tin, &tout, &vorout);
    tJumpTarget = nullptr;

    TriangleOutputView view;
    view.numPoints = tout.numberofpoints;
    view.points = tout.pointlist;
    view.pointMarkers = tout.pointmarkerlist;
    view.numTriangles = tout.numberoftriangles;
    view.cornersPerTriangle = tout.numberofcorners > 0 ? tout.numberofcorners : 3;
    view.triangles = tout.trianglelist;
    try {
        consume(view);
    } catch (...) {
        releaseOutputs(tout, vorout);
        throw;
    }
    releaseOutputs(tout, vorout);
    return 0;
}

void copyOut(const TriangleOutputView& view, TriangleOutput& out) {
    const std::size_t np = static_cast<std::size_t>(view.numPoints);
    out.cornersPerTriangle = view.cornersPerTriangle;
    if (view.points != nullptr) out.points.assign(view.points, view.points + 2 * np);
    if (view.pointMarkers != nullptr) out.pointMarkers.assign(view.pointMarkers, view.pointMarkers + np);
    if (view.triangles != nullptr) {
        out.triangles.assign(view.triangles,
                             view.triangles + static_cast<std::size_t>(view.numTriangles) * view.cornersPerTriangle);
    }
}

} // namespace

int triangulateWithTriangle(const char* switches, const TriangleInput& in, TriangleOutput& out) {
    out.clear();
    return guardedTriangulate(switches, in, [&out](const TriangleOutputView& view) { copyOut(view, out); });
}

int triangulatePlanarInto(const char* switches, const TriangleInput& in, TriangleOutputConsumer consume,
                          void* context) {
    if (gOverride.fn == nullptr) {
        return guardedTriangulate(switches, in, [&](const TriangleOutputView& view) { consume(context, view); });
    }
    TriangleOutput out;
    if (gOverride.fn(gOverride.context, switches, in, out) != 0) return -1;
    TriangleOutputView view;
    view.numPoints = out.numPoints();
    view.points = out.points.data();
    view.pointMarkers =
        out.pointMarkers.size() == static_cast<std::size_t>(out.numPoints()) ? out.pointMarkers.data() : nullptr;
    view.numTriangles = out.numTriangles();
    view.cornersPerTriangle = out.cornersPerTriangle;
    view.triangles = out.triangles.data();
    consume(context, view);
    return 0;
}

int triangulatePlanar(const char* switches, const TriangleInput& in, TriangleOutput& out) {
    if (gOverride.fn != nullptr) {
        out.clear();
        return gOverride.fn(gOverride.context, switches, in, out);
    }
    return triangulateWithTriangle(switches, in, out);
}

TriangulatorOverride setTriangulatorForTests(TriangulatorOverride replacement) {
    TriangulatorOverride previous = gOverride;
    gOverride = replacement;
    return previous;
}

void failTriangleAllocationAfter(int count) { gFailAfter.store(count < 0 ? -1 : count, std::memory_order_relaxed); }

std::size_t blocksHeldByTriangle() {
    std::lock_guard<std::mutex> lock(gTriangleMutex);
    return gBlockCount;
}
