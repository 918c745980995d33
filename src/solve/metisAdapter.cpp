/*
 * Turns a tetrahedral mesh into METIS's element lists, partitions it and hands back one part
 * number per tetrahedron and per node. Input is checked before anything is allocated, and METIS
 * writes only to scratch arrays, which are copied out as the last step, so no failure return
 * leaves half-written results.
 */
#include "solve/metisAdapter.h"

#include <metis.h>

#include <cstring>

#include "core/engineMemory.h"

static_assert(sizeof(idx_t) == sizeof(int32_t), "the engine hands METIS 32-bit indices");

namespace {

// Scratch arrays of one call from the engine allocator, under the partitioner's label.
struct Scratch {
    idx_t* p = nullptr;
    explicit Scratch(uint64_t count) {
        p = static_cast<idx_t*>(engineAlloc(count * sizeof(idx_t), 16, "Partitioning"));
    }
    ~Scratch() { engineFree(p); }
    // A copy would free the same block a second time in its destructor.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

} // namespace

bool partitionTetMeshNodal(int32_t tetCount, int32_t nodeCount, const int32_t* corners, int32_t parts,
                           int32_t* tetParts, int32_t* nodeParts) {
    if (tetCount <= 0 || nodeCount <= 0 || parts < 2 || !corners || !tetParts || !nodeParts) return false;
    // METIS uses these numbers as indices, so one outside the node range would reach past its
    // per-node arrays.
    for (int64_t i = 0; i < int64_t(tetCount) * 4; ++i)
        if (corners[i] < 0 || corners[i] >= nodeCount) return false;

    Scratch eptr{uint64_t(tetCount) + 1};
    Scratch eind{uint64_t(tetCount) * 4};
    Scratch epart{uint64_t(tetCount)};
    Scratch npart{uint64_t(nodeCount)};
    if (!eptr.p || !eind.p || !epart.p || !npart.p) return false;
    // Tetrahedron j owns eind[eptr[j]] up to eind[eptr[j + 1]]: number 2 has entries 8 to 11. The
    // extra last entry closes the final tetrahedron.
    for (int32_t j = 0; j <= tetCount; ++j) eptr.p[j] = 4 * j;
    std::memcpy(eind.p, corners, size_t(tetCount) * 4 * sizeof(idx_t));

    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    // Set after the defaults, which overwrite the whole array; 0 matches the 0-based corners.
    options[METIS_OPTION_NUMBERING] = 0;
    options[METIS_OPTION_SEED] = kPartitionSeed;
    idx_t ne = tetCount, nn = nodeCount, nparts = parts, objval = 0;
    // The null arguments leave node weights, node sizes and part targets at METIS's defaults:
    // equal weights and equal parts.
    const int status = METIS_PartMeshNodal(&ne, &nn, eptr.p, eind.p, nullptr, nullptr, &nparts, nullptr, options,
                                           &objval, epart.p, npart.p);
    if (status != METIS_OK) return false;
    for (int32_t j = 0; j < tetCount; ++j)
        if (epart.p[j] < 0 || epart.p[j] >= parts) return false;
    for (int32_t i = 0; i < nodeCount; ++i)
        if (npart.p[i] < 0 || npart.p[i] >= parts) return false;
    std::memcpy(tetParts, epart.p, size_t(tetCount) * sizeof(int32_t));
    std::memcpy(nodeParts, npart.p, size_t(nodeCount) * sizeof(int32_t));
    return true;
}
