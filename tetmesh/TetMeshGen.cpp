/*
 * Manages the memory, log and progress settings of one meshing context. Working records come from
 * per-type pools: a request takes a recycled record first, then the next slot of the last block,
 * and only then a new block. Records are never freed one by one; releasePools frees whole blocks.
 * Outputs and density regions are separate heap allocations with release methods of their own, and
 * the destructor runs them all through release().
 */
#include "TetMeshGen.h"

#include <cstdlib>
#include <cstring>

#include "toolLog.h"

namespace {

template <class T>
T* takeRecord(TetMeshGen* gen, TetMeshGen::Pool<T>& pool, const char* allocator) {
    using Block = typename TetMeshGen::Pool<T>::Block;
    T* record = pool.freeList;
    if (record) {
        pool.freeList = record->next;
    } else {
        // Only the last block can have free slots, as a new one is added once it is full: with no
        // recycled records, request 1025 allocates the second block.
        if (!pool.last || pool.last->used == TetMeshGen::Pool<T>::kBlockRecords) {
            Block* block = static_cast<Block*>(std::malloc(sizeof(Block)));
            if (!block) {
                // The message is set first because log() writes its text. The pool is still
                // unchanged here, so records handed out earlier stay valid.
                gen->message.set("ERROR: %s(): malloc(%lu) failed", allocator,
                                 static_cast<unsigned long>(sizeof(Block)));
                gen->log();
                return nullptr;
            }
            // Gives the block a null next link and a used count of 0, which the slot lookup and
            // freeBlocks rely on.
            std::memset(static_cast<void*>(block), 0, sizeof(Block));
            if (pool.last)
                pool.last->next = block;
            else
                pool.first = block;
            pool.last = block;
        }
        record = &pool.last->records[pool.last->used++];
    }
    // A recycled record still holds its old fields and the free-list link that put() wrote, so it
    // is cleared on every path.
    std::memset(static_cast<void*>(record), 0, sizeof(T));
    return record;
}

template <class T>
void freeBlocks(TetMeshGen::Pool<T>& pool) {
    for (auto* block = pool.first; block;) {
        auto* next = block->next;
        std::free(block);
        block = next;
    }
    // The free list points into the blocks just freed; left in place, it would make takeRecord
    // hand out dead memory.
    pool.freeList = nullptr;
    pool.first = nullptr;
    pool.last = nullptr;
}

} // namespace

TetMeshGen::TetMeshGen() {
    // Plain C-style record: every pointer null, every count 0, before the fields get their
    // non-zero defaults.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    progress = defaultProgress;
    expectedTetrahedra = 0.0;
}

TetMeshGen::~TetMeshGen() {
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
    release();
}

int TetMeshGen::setProgress(ProgressCallback cb, int32_t start, int32_t end) {
    // A null callback becomes the default, so progress stays callable.
    progress = cb ? cb : defaultProgress;
    progressStart = start;
    progressEnd = end;
    return 0;
}

int TetMeshGen::setLogFile(const char* path) { return tetmesh::replaceLogFile(logFile, path); }

void TetMeshGen::log() { tetmesh::appendToLog(logFile, message.text()); }

TetMeshGen::Node* TetMeshGen::getNode() { return takeRecord(this, nodePool, "getNode"); }
TetMeshGen::Face* TetMeshGen::getFace() { return takeRecord(this, facePool, "getFace"); }
TetMeshGen::Edge* TetMeshGen::getEdge() { return takeRecord(this, edgePool, "getEdge"); }
TetMeshGen::EdgeRef* TetMeshGen::getEdgeRef() { return takeRecord(this, edgeRefPool, "getEdgeRef"); }
TetMeshGen::SubcageFace* TetMeshGen::getSubcageFace() { return takeRecord(this, subcageFacePool, "getSubcageFace"); }
TetMeshGen::Boundary* TetMeshGen::getBoundary() { return takeRecord(this, boundaryPool, "getBoundary"); }
TetMeshGen::Piece* TetMeshGen::getPiece() { return takeRecord(this, piecePool, "getPiece"); }
TetMeshGen::Tet* TetMeshGen::getTet() { return takeRecord(this, tetPool, "getTet"); }

// The order of the pools does not matter, since freeBlocks never follows links between records.
void TetMeshGen::releasePools() {
    freeBlocks(tetPool);
    freeBlocks(facePool);
    freeBlocks(edgePool);
    freeBlocks(edgeRefPool);
    freeBlocks(subcageFacePool);
    freeBlocks(boundaryPool);
    freeBlocks(piecePool);
    freeBlocks(nodePool);
}

void TetMeshGen::releaseOutputs() {
    std::free(outPoints);
    std::free(outTets);
    std::free(outTriangles);
    outPoints = nullptr;
    outTets = nullptr;
    outTriangles = nullptr;
    // Null pointers and zero counts make a repeated call harmless, as free accepts null.
    numOutPoints = numOutTets = numOutTriangles = 0;
}

void TetMeshGen::releaseDensityRegions() {
    for (DensityRegion* region = densityRegions; region;) {
        // Each part owns its points array, so that goes before the part, and the next link is read
        // before either.
        for (ConvexDensityRegion* part = region->first; part;) {
            ConvexDensityRegion* next = part->next;
            std::free(part->points);
            std::free(part);
            part = next;
        }
        DensityRegion* next = region->next;
        std::free(region);
        region = next;
    }
    // Records on the free list gave their parts to the region they were merged into.
    for (DensityRegion* region = freeDensityRegions; region;) {
        DensityRegion* next = region->next;
        std::free(region);
        region = next;
    }
    // Cleared so that a release() followed by the destructor's own does not free the regions
    // twice.
    densityRegions = nullptr;
    freeDensityRegions = nullptr;
}

void TetMeshGen::release() {
    releasePools();
    releaseOutputs();
    releaseDensityRegions();
}
