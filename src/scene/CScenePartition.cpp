// CScene: mesh partitioning of the objects queued for it (flag 0x10000), into parts of about
// 50 nodes whose numbers go to every node and tetrahedron.
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "core/engineMemory.h"
#include "solve/metisAdapter.h"

namespace {

constexpr int32_t kNodesPerPart = 50;

// Working arrays of one object, from the engine allocator under "Partitioning".
struct PartitionArrays {
    int32_t* corners = nullptr; // 4 node numbers per tetrahedron
    int32_t* tetParts = nullptr;
    int32_t* nodeParts = nullptr;
    PartitionArrays(uint32_t nodeCount, uint32_t tetCount) {
        corners = static_cast<int32_t*>(engineAlloc(uint64_t(tetCount) * 16, 16, "Partitioning"));
        tetParts = static_cast<int32_t*>(engineAlloc(uint64_t(tetCount) * 4, 16, "Partitioning"));
        nodeParts = static_cast<int32_t*>(engineAlloc(uint64_t(nodeCount) * 4, 16, "Partitioning"));
    }
    ~PartitionArrays() {
        engineFree(corners);
        engineFree(tetParts);
        engineFree(nodeParts);
    }
    PartitionArrays(const PartitionArrays&) = delete;
    PartitionArrays& operator=(const PartitionArrays&) = delete;
    bool ok() const { return corners && tetParts && nodeParts; }
};

// Part numbers of one object; on any failure its numbers stay as they were.
void partitionObject(CObject* object) {
    const uint32_t n = object->nodes.size();
    const uint32_t ne = object->tets.size();
    const int32_t parts = static_cast<int32_t>(n / kNodesPerPart + 1);
    // Fewer than 50 nodes stay one part; nodes without tetrahedra give METIS nothing to cut.
    if (parts == 1 || ne == 0) return;
    PartitionArrays arrays(n, ne);
    if (!arrays.ok()) return;
    for (uint32_t i = 0; i < n; ++i) object->nodes[i]->link = reinterpret_cast<void*>(uintptr_t(i));
    for (uint32_t j = 0; j < ne; ++j)
        for (int c = 0; c < 4; ++c)
            arrays.corners[4 * j + c] =
                static_cast<int32_t>(reinterpret_cast<uintptr_t>(object->tets[j]->nodes[c]->link));
    for (CStaticNode* node : object->nodes) node->link = nullptr;
    if (!partitionTetMeshNodal(static_cast<int32_t>(ne), static_cast<int32_t>(n), arrays.corners, parts,
                               arrays.tetParts, arrays.nodeParts))
        return;
    // Part numbers are 16-bit: the low half of the partitioner's numbers.
    for (uint32_t i = 0; i < n; ++i) object->nodes[i]->partNumber = static_cast<int16_t>(arrays.nodeParts[i]);
    for (uint32_t j = 0; j < ne; ++j) object->tets[j]->partNumber = static_cast<int16_t>(arrays.tetParts[j]);
}

} // namespace

void CScene::partitionMeshes() {
    for (CObject* object : partitionQueue_) {
        if (!(object->flags & kObjectPartitionQueued)) continue;
        object->flags &= ~kObjectPartitionQueued;
        if (!(object->flags & kObjectPartition)) continue;
        partitionObject(object);
    }
    partitionQueue_.clearAndFree();
}
