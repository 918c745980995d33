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
// - Blocks carry a 16-byte header linking them into one list, so a failed call can free what
//   Triangle still held; the list is guarded by the same mutex as triangulate() itself.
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
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps malloc's 16-byte alignment");

std::mutex gTriangleMutex;                 // serialises triangulate() and guards the block list
BlockHeader gBlocks = {&gBlocks, &gBlocks};  // circular list of the blocks Triangle holds
std::size_t gBlockCount = 0;
std::atomic<int> gFailAfter{-1};           // allocations left before a forced failure; -1 off
thread_local std::jmp_buf* tJumpTarget = nullptr;  // set while this thread is in a guarded call

TriangulatorOverride gOverride;

void freeAllBlocks()
{
    BlockHeader* b = gBlocks.next;
    while (b != &gBlocks) {
        BlockHeader* next = b->next;
        std::free(b);
        b = next;
    }
    gBlocks.prev = gBlocks.next = &gBlocks;
    gBlockCount = 0;
}

template <class T>
void copyAndRelease(T*& src, std::size_t count, std::vector<T>& dst)
{
    if (src != nullptr) {
        dst.assign(src, src + count);
        trifree(src);
        src = nullptr;
    }
}

void releaseIfSet(void* p)
{
    if (p != nullptr) trifree(p);
}

}  // namespace

extern "C" void triexit(int status)
{
    if (tJumpTarget != nullptr) std::longjmp(*tJumpTarget, 1);
    std::exit(status);  // not inside a guarded call: behave as the library would
}

extern "C" void* trimalloc(int size)
{
    int left = gFailAfter.load(std::memory_order_relaxed);
    bool fail = false;
    if (left == 0) {
        fail = true;
    } else if (left > 0) {
        gFailAfter.store(left - 1, std::memory_order_relaxed);
    }
    void* raw = fail || size < 0 ? nullptr : std::malloc(sizeof(BlockHeader) + static_cast<std::size_t>(size));
    if (raw == nullptr) {
        std::printf("Error:  Out of memory.\n");
        triexit(1);
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(raw);
    h->prev = &gBlocks;
    h->next = gBlocks.next;
    gBlocks.next->prev = h;
    gBlocks.next = h;
    ++gBlockCount;
    return h + 1;
}

extern "C" void trifree(void* memptr)
{
    if (memptr == nullptr) return;
    BlockHeader* h = static_cast<BlockHeader*>(memptr) - 1;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    --gBlockCount;
    std::free(h);
}

void TriangleOutput::clear()
{
    points.clear();
    pointMarkers.clear();
    triangles.clear();
    cornersPerTriangle = 3;
}

int triangulateWithTriangle(const char* switches, const TriangleInput& in, TriangleOutput& out)
{
    out.clear();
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

    const std::size_t np = static_cast<std::size_t>(tout.numberofpoints);
    const int corners = tout.numberofcorners > 0 ? tout.numberofcorners : 3;
    out.cornersPerTriangle = corners;
    copyAndRelease(tout.pointlist, 2 * np, out.points);
    copyAndRelease(tout.pointmarkerlist, np, out.pointMarkers);
    copyAndRelease(tout.trianglelist, static_cast<std::size_t>(tout.numberoftriangles) * corners,
                   out.triangles);
    // holelist and regionlist of the output alias the input arrays: never freed here.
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
    return 0;
}

int triangulatePlanar(const char* switches, const TriangleInput& in, TriangleOutput& out)
{
    if (gOverride.fn != nullptr) {
        out.clear();
        return gOverride.fn(gOverride.context, switches, in, out);
    }
    return triangulateWithTriangle(switches, in, out);
}

TriangulatorOverride setTriangulatorForTests(TriangulatorOverride replacement)
{
    TriangulatorOverride previous = gOverride;
    gOverride = replacement;
    return previous;
}

void failTriangleAllocationAfter(int count)
{
    gFailAfter.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

std::size_t blocksHeldByTriangle()
{
    std::lock_guard<std::mutex> lock(gTriangleMutex);
    return gBlockCount;
}
