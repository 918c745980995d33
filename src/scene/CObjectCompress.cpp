// CObject: the compressed state of a disabled object, and its restoration.
//
// Block layout (little-endian, written through a ByteStream): u32 memory the restored object
// needs; u16 node count N; u32 id of node slot 0; N node records (u32 flags, u16 partNumber,
// u64 user data, u16 slot, position, rest position, and for a dynamic object a u16 incident
// count); u64 shared material or 0; u32 id of tetrahedron slot 0; u16 tetrahedron count T; T
// records (u32 flags, u16 partNumber, u64 user data, u16 slot, u64 material unless shared,
// 4 x u16 corner positions, and for a dynamic object u32 group, u32 tag, the plastic strain when
// flag 0x80000, own Young's modulus and toughness when flag 0x1000000). Materials travel as
// pointers: the block holds one use of each (the scene keeps a destroyed material until no
// one uses it), so they stay valid however long the object stays disabled.
// Nothing is destroyed before everything the operation needs was allocated: a refused memory
// test or a failed allocation leaves the object exactly as it was.
#include <bit>

#include "core/ByteStream.h"
#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "core/Serializer.h"
#include "core/assertion.h"
#include "scene/objectRecordFields.h"

namespace {

// Bits that describe membership of a work list or one pass's marks. Restoring them would make
// the new element look listed where it is not: a tetrahedron "already listed as changed" would
// never be reported again, a node "already dirty" would never reach the dirty list.
constexpr uint32_t kNodeTransient = 0x1 | 0x2 | 0x4 | kFlagDeleted | kFlagFree | 0x100 | kNodeNeighboursStale |
                                    kNodeDirty | kNodeFractureTaken | kNodeExtraSeparation | kNodeAxisConstraint |
                                    kNodeCorrectionPending | kNodeSupportCorrection;
// Glue is a contact of the old tetrahedron ids, dropped with them: the glued bit would be stale.
constexpr uint32_t kTetTransient = 0x1 | 0x2 | 0x4 | kFlagDeleted | kFlagFree | 0x100 | kTetGlued | kTetChangedListed;

constexpr uint32_t kPerNodeEstimate = 36;
constexpr uint32_t kPerTetEstimate = 64;
constexpr uint32_t kFixedEstimate = 36820;

uint32_t roundUpPow2(uint32_t v) {
    uint32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

} // namespace

bool CObject::compress() {
    if (compressed) return true;
    const uint32_t n = nodes.size();
    const uint32_t t = tets.size();
    // Slots and counts travel as 16-bit values.
    if (n > 0xFFFF || t > 0xFFFF || maxNodes > 0x10000 || maxTets > 0x10000) return false;
    CZEL& root = CZEL::instance();
    const uint64_t estimate = uint64_t(kPerNodeEstimate) * n + uint64_t(kPerTetEstimate) * t + kFixedEstimate;
    const double scaled = double(estimate) * double(root.mallocTestFactor()) + double(root.mallocTestExtra());
    const uint64_t testSize = scaled > 0 ? static_cast<uint64_t>(scaled) : 0;
    if (testSize != 0 && !engineMallocTest(testSize, 16, "MallocTest_Object_compress")) {
        root.setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }

    const bool dynamic = !isStatic();
    int64_t need = int64_t(sizeof(CObject)) + 8 * int64_t(nodes.capacity()) + 8 * int64_t(tets.capacity());
    if (nodeBlock) need += int64_t(maxNodes) * nodeRecordSize();
    need += int64_t(t) * tetRecordSize();
    if (dynamic)
        for (CStaticNode* node : nodes) need += 8 * int64_t(static_cast<CNode*>(node)->tets.capacity());

    ByteStream s(static_cast<uint32_t>(estimate));
    s.u32(static_cast<uint32_t>(std::min<int64_t>(need, UINT32_MAX)));
    s.u16(static_cast<uint16_t>(n));
    const uint32_t nodeBase = n ? static_cast<uint32_t>(firstNodeId_) : 0u;
    s.u32(nodeBase);
    for (uint32_t i = 0; i < n; ++i) {
        CStaticNode* node = nodes[i];
        node->link = reinterpret_cast<void*>(uintptr_t(i));
        s.u32(node->flags);
        s.u16(static_cast<uint16_t>(node->partNumber));
        s.u64(node->userData);
        s.u16(static_cast<uint16_t>(node->id - firstNodeId_));
        s.vec(node->position);
        s.vec(node->restPosition);
        if (dynamic) s.u16(static_cast<uint16_t>(std::min<uint32_t>(static_cast<CNode*>(node)->tets.size(), 0xFFFF)));
    }
    CMaterial* shared = t ? tets[0]->material : nullptr;
    for (uint32_t i = 1; i < t && shared; ++i)
        if (tets[i]->material != shared) shared = nullptr;
    s.u64(reinterpret_cast<uintptr_t>(shared));
    s.u32(t ? static_cast<uint32_t>(firstTetId_) : nodeBase);
    s.u16(static_cast<uint16_t>(t));
    for (CStaticTet* tet : tets) {
        s.u32(tet->flags);
        s.u16(static_cast<uint16_t>(tet->partNumber));
        s.u64(tet->userData);
        s.u16(static_cast<uint16_t>(tet->id - firstTetId_));
        if (!shared) s.u64(reinterpret_cast<uintptr_t>(tet->material));
        for (CStaticNode* c : tet->nodes) s.u16(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(c->link)));
        if (dynamic) writeTetState(s, *static_cast<CTet*>(tet));
    }
    for (CStaticNode* node : nodes) node->link = nullptr;
    uint8_t* block = s.failed() ? nullptr : static_cast<uint8_t*>(engineAlloc(s.size(), 4, "Disabled Object"));
    if (!block) {
        root.setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    std::memcpy(block, s.data(), s.size());
    const uint32_t length = s.size();
    s.release();

    for (CStaticTet* tet : tets) scene->materialUsed(tet->material, +1);
    scene->dropChangedTets(this);
    dropElementsAndStorage();
    compressed = block;
    compressedSize = length;
    return true;
}

void CObject::dropElementsAndStorage() {
    for (CStaticTet* tet : tets) destroyTetInSlot(tet, false);
    tets.clearAndFree();
    scene->removeNodes(nodes.begin(), nodes.end());
    nodes.clearAndFree();
    freeBlocks();
}

void CObject::dropCompressed() {
    if (!compressed) return;
    // Walk the block for the material uses it holds.
    SerialReader r(compressed, compressedSize);
    r.skip(4);
    const uint32_t n = r.u16();
    r.skip(4);
    const uint32_t nodeBytes = 4 + 2 + 8 + 2 + 48 + (isStatic() ? 0 : 2);
    r.skip(uint64_t(n) * nodeBytes);
    auto* shared = reinterpret_cast<CMaterial*>(static_cast<uintptr_t>(r.u64()));
    r.skip(4);
    const uint32_t t = r.u16();
    for (uint32_t i = 0; i < t && r.ok(); ++i) {
        const uint32_t tetFlags = r.u32();
        r.skip(2 + 8 + 2);
        CMaterial* m = shared ? shared : reinterpret_cast<CMaterial*>(static_cast<uintptr_t>(r.u64()));
        r.skip(8);
        if (!isStatic()) r.skip(8 + ((tetFlags & kTetPlastic) ? 48 : 0) + ((tetFlags & kTetStrainDriven) ? 16 : 0));
        scene->materialUsed(m, -1);
    }
    engineFree(compressed);
    compressed = nullptr;
    compressedSize = 0;
}

bool CObject::uncompress() {
    if (!compressed) return true;
    CZEL& root = CZEL::instance();
    SerialReader r(compressed, compressedSize);
    const uint32_t need = r.u32();
    if (need > 0 && !engineMallocTest(need, 16, "MallocTest_Object_uncompress")) {
        root.setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    const bool dynamic = !isStatic();
    auto fail = [this, &root]() {
        root.setError(ZEL_ERROR_OUT_OF_MEMORY);
        dropElementsAndStorage();
        return false;
    };

    const uint32_t n = r.u16();
    r.skip(4);
    if ((maxNodes > 0 && !ensureNodeBlock()) || !nodes.reserve(n)) return fail();
    for (uint32_t i = 0; i < n; ++i) {
        const NodeRecordHead h = readNodeHead(r);
        const uint32_t incident = dynamic ? r.u16() : 0;
        CStaticNode* node = addNodeAtSlot(h.restPosition, static_cast<int32_t>(h.slot));
        if (!node) return fail();
        node->position = h.position;
        node->partNumber = h.partNumber;
        node->userData = h.userData;
        node->flags |= h.flags & ~kNodeTransient;
        if (incident) {
            const uint32_t allocSize = roundUpPow2(incident);
            ZEL_ASSERT(allocSize < 8192);
            static_cast<CNode*>(node)->tets.reserve(allocSize);
        }
    }
    rebuildNodeFreeList();

    auto* shared = reinterpret_cast<CMaterial*>(static_cast<uintptr_t>(r.u64()));
    r.skip(4);
    const uint32_t t = r.u16();
    if ((maxTets > 0 && !ensureTetBlock()) || !tets.reserve(t)) return fail();
    for (uint32_t i = 0; i < t; ++i) {
        const uint32_t tetFlags = r.u32();
        const int16_t part = static_cast<int16_t>(r.u16());
        const uint64_t user = r.u64();
        const uint32_t slot = r.u16();
        CMaterial* material = shared ? shared : reinterpret_cast<CMaterial*>(static_cast<uintptr_t>(r.u64()));
        CStaticNode* corners[4];
        for (CStaticNode*& c : corners) c = nodes[r.u16()];
        CStaticTet* tet = addTetAtSlot(corners, static_cast<int32_t>(slot), material);
        if (!tet) return fail();
        tet->flags |= tetFlags & ~kTetTransient;
        tet->partNumber = part;
        tet->userData = user;
        if (dynamic && !readTetState(r, *static_cast<CTet*>(tet), tetFlags)) return fail();
    }
    rebuildTetFreeList();
    // The placed tetrahedra hold their own uses now; the block's go with it.
    dropCompressed();
    // Without this the restored nodes would never get islands again.
    for (CStaticNode* node : nodes) scene->addDirtyNode(node);
    return true;
}
