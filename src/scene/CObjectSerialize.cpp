// CObject: the serialized form (SerializedObject), written by Serialize and read back by
// readSerializedObject for the scene's CreateObjectFromData.
//
// Layout: a 9-byte header (u32 format word 1, u8 byte-order flag, u16 node capacity, u16
// tetrahedron capacity) and a body (u64 user data, u32 flags, u16 categories, u16 mask, u32
// group, u32 time-scale group, u16 node count, node records, u16 material number, u16
// tetrahedron count, tetrahedron records). Node records are 88 bytes, 90 for a dynamic object.
// Counts are signed 16-bit and capacities 16-bit: larger objects are not written at all.
#include <algorithm>
#include <cstring>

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

constexpr uint32_t kFormatWord = 1;
constexpr uint32_t kHeaderBytes = 9;
constexpr uint32_t kBodyFixedBytes = 26;            // up to and including the node count
constexpr uint32_t kNodeRecordBytes = 88;           // 90 for a dynamic object
constexpr uint32_t kNodeKeptFlags = 0x90c00060;     // fixed, frozen, marker, velocity set, moved, keep whole
constexpr uint32_t kNodeReaderFlags = 0x80400060;   // what the reader hands to the node's setFlags
constexpr uint32_t kNodeVelocityFlags = 0x10800000; // velocity set or moved: the stored velocity counts
constexpr int32_t kMaxCount = 32767;                // counts are read as signed 16-bit numbers
constexpr int32_t kMaxCapacity = 0xFFFF;

// Position of a material in the scene's material list, 0 when it is not listed.
uint16_t materialNumber(CScene* scene, const CMaterial* m) {
    Material** first = scene->MaterialsBegin();
    const int64_t n = scene->MaterialsEnd() - first;
    for (int64_t i = 0; i < n && i <= 0xFFFF; ++i)
        if (first[i] == m) return static_cast<uint16_t>(i);
    return 0;
}

// The material at position number, or the scene's default when the position is past the end.
CMaterial* materialAt(CScene* scene, uint32_t number) {
    Material** first = scene->MaterialsBegin();
    const int64_t n = scene->MaterialsEnd() - first;
    if (number < n) return static_cast<CMaterial*>(first[number]);
    return scene->defaultMaterialRecord();
}

uint32_t listPosition(const CStaticNode* node) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(node->link));
}

} // namespace

int32_t CObject::Serialize(void* buffer, int32_t size, bool swap) {
    ZEL_ASSERT(hostIsLittleEndian(), "use of union to detect endianess isn't working");
    if (flags & kObjectDisabled) return 0;
    // The form carries 16-bit capacities and slots and signed 16-bit counts: a larger object
    // would read back as another one, so it is not written.
    const int32_t n = static_cast<int32_t>(nodes.size());
    const int32_t t = static_cast<int32_t>(tets.size());
    if (maxNodes > kMaxCapacity || maxTets > kMaxCapacity || n > kMaxCount || t > kMaxCount) return 0;

    SerialWriter w(buffer, size, swap);
    w.u32(kFormatWord);
    w.u8(swap ? 1 : 0);
    w.u16(static_cast<uint16_t>(maxNodes));
    w.u16(static_cast<uint16_t>(maxTets));

    w.u64(userData);
    w.u32(flags);
    w.u16(collisionCategories);
    w.u16(collisionMask);
    w.u32(static_cast<uint32_t>(collisionGroup));
    w.u32(static_cast<uint32_t>(timeScaleGroup));
    w.u16(static_cast<uint16_t>(n));
    const bool dynamic = !isStatic();
    for (int32_t i = 0; i < n; ++i) {
        CStaticNode* node = nodes[static_cast<uint32_t>(i)];
        node->link = reinterpret_cast<void*>(uintptr_t(i));
        w.u32(node->flags & kNodeKeptFlags);
        w.u16(static_cast<uint16_t>(node->partNumber));
        w.u64(node->userData);
        w.u16(static_cast<uint16_t>(node->id - firstNodeId_));
        w.vec(node->position);
        w.vec(node->restPosition);
        w.vec(node->velocity);
        if (dynamic) {
            const uint32_t incident = static_cast<CNode*>(node)->tets.size();
            w.u16(static_cast<uint16_t>(std::min<uint32_t>(incident, 0xFFFF)));
        }
    }

    // One material number for the whole object when every tetrahedron shares a listed material
    // other than the first; otherwise one per record.
    uint16_t shared = 0;
    if (t > 0) {
        bool oneRun = true;
        for (int32_t i = 1; i < t && oneRun; ++i) oneRun = tets[uint32_t(i)]->material == tets[0]->material;
        if (oneRun) shared = materialNumber(scene, tets[0]->material);
    }
    w.u16(shared);
    w.u16(static_cast<uint16_t>(t));
    for (int32_t i = 0; i < t; ++i) {
        CStaticTet* tet = tets[static_cast<uint32_t>(i)];
        w.u32(tet->flags);
        w.u16(static_cast<uint16_t>(tet->partNumber));
        w.u64(tet->userData);
        w.u16(static_cast<uint16_t>(tet->id - firstTetId_));
        if (shared == 0) w.u16(materialNumber(scene, tet->material));
        for (CStaticNode* c : tet->nodes) w.u16(static_cast<uint16_t>(listPosition(c)));
        if (dynamic) writeTetState(w, *static_cast<CTet*>(tet));
    }
    for (CStaticNode* node : nodes) node->link = nullptr;
    return w.overflowed() ? 0 : static_cast<int32_t>(w.written());
}

namespace {

// What the validating pass learned about a record; the placing pass trusts it.
struct SerializedPlan {
    uint16_t nodeCapacity;
    uint16_t tetCapacity;
    uint32_t flags;
    bool dynamic;
    uint32_t bodyBytes;
};

// A set of 16-bit slots (8 KiB of bits, on the stack of the caller).
struct SlotBits {
    uint8_t bits[0x10000 / 8];
    SlotBits() { clear(); }
    void clear() { std::memset(bits, 0, sizeof bits); }
    // False when the slot was taken already.
    bool take(uint32_t slot) {
        uint8_t& b = bits[slot >> 3];
        const uint8_t m = static_cast<uint8_t>(1u << (slot & 7));
        if (b & m) return false;
        b |= m;
        return true;
    }
};

// Walks the whole record without placing anything: every count within its capacity and the
// form's limits, every slot inside its block and used once, every corner a distinct stored
// node, and every byte inside the caller's size.
bool validateSerialized(const uint8_t* data, int32_t size, SerializedPlan& plan) {
    if (!data || size < static_cast<int32_t>(kHeaderBytes)) return false;
    SerialReader r(data, static_cast<uint64_t>(size));
    if (r.u32() != kFormatWord || r.u8() != 0) return false;
    plan.nodeCapacity = r.u16();
    plan.tetCapacity = r.u16();
    r.skip(8); // user data
    plan.flags = r.u32();
    r.skip(2 + 2 + 4 + 4);
    const uint32_t n = r.u16();
    if (!r.ok() || n > uint32_t(kMaxCount) || n > plan.nodeCapacity) return false;
    plan.dynamic = !(plan.flags & kObjectStatic);
    const uint32_t nodeBytes = kNodeRecordBytes + (plan.dynamic ? 2 : 0);
    SlotBits slots;
    for (uint32_t i = 0; i < n; ++i) {
        r.skip(4 + 2 + 8);
        const uint32_t slot = r.u16();
        r.skip(nodeBytes - 16);
        if (!r.ok() || slot >= plan.nodeCapacity || !slots.take(slot)) return false;
    }
    const uint32_t shared = r.u16();
    const uint32_t t = r.u16();
    if (!r.ok() || t > uint32_t(kMaxCount) || t > plan.tetCapacity) return false;
    slots.clear();
    for (uint32_t i = 0; i < t; ++i) {
        const uint32_t tetFlags = r.u32();
        r.skip(2 + 8);
        const uint32_t slot = r.u16();
        if (shared == 0) r.skip(2);
        uint32_t corner[4];
        for (uint32_t& c : corner) c = r.u16();
        if (!r.ok() || slot >= plan.tetCapacity || !slots.take(slot)) return false;
        for (int a = 0; a < 4; ++a) {
            if (corner[a] >= n) return false;
            for (int b = 0; b < a; ++b)
                if (corner[a] == corner[b]) return false;
        }
        if (plan.dynamic) {
            r.skip(4 + 4);
            if (tetFlags & kTetPlastic) r.skip(6 * 8);
            if (tetFlags & kTetStrainDriven) r.skip(2 * 8);
        }
        if (!r.ok()) return false;
    }
    plan.bodyBytes = static_cast<uint32_t>(r.position() - kHeaderBytes);
    return true;
}

} // namespace

CObject* CObject::readSerializedObject(CScene* scene, const void* data, int32_t size, int32_t* consumed) {
    ZEL_ASSERT(hostIsLittleEndian(), "use of union to detect endianess isn't working");
    if (consumed) *consumed = 0;
    SerializedPlan plan{};
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!validateSerialized(bytes, size, plan)) return nullptr;
    CObject* object = scene->createObjectQuiet(plan.nodeCapacity, plan.tetCapacity);
    if (!object) return nullptr;
    if (!object->deserialize(bytes + kHeaderBytes, plan.bodyBytes)) {
        scene->discardObject(object);
        return nullptr;
    }
    if (consumed) *consumed = static_cast<int32_t>(kHeaderBytes + plan.bodyBytes);
    return object;
}

bool CObject::deserialize(const uint8_t* body, uint32_t length) {
    SerialReader r(body, length);
    userData = r.u64();
    // chosen: the writer never produces the disabled bit; a stream carrying it still builds an
    // enabled object rather than compressing what was just read.
    applyFlags(r.u32() & ~kObjectDisabled);
    const uint16_t categories = r.u16();
    const uint16_t mask = r.u16();
    const int32_t group = static_cast<int32_t>(r.u32());
    const int32_t timeScale = static_cast<int32_t>(r.u32());
    const uint32_t n = r.u16();
    if ((maxNodes > 0 && !ensureNodeBlock()) || !nodes.reserve(n)) return false;
    collisionCategories = categories;
    collisionMask = mask;
    collisionGroup = group;
    timeScaleGroup = timeScale;
    const bool dynamic = !isStatic();
    for (uint32_t i = 0; i < n; ++i) {
        const NodeRecordHead h = readNodeHead(r);
        const Vec3 velocity = r.vec();
        const uint32_t incident = dynamic ? r.u16() : 0;
        CStaticNode* node = addNodeAtSlot(h.restPosition, static_cast<int32_t>(h.slot));
        if (!node) return false;
        node->position = h.position;
        if (dynamic) static_cast<CNode*>(node)->setFlags(h.flags & kNodeReaderFlags);
        node->partNumber = h.partNumber;
        node->userData = h.userData;
        if (h.flags & kNodeVelocityFlags) {
            flags |= h.flags & kNodeVelocityFlags;
            node->velocity = velocity;
        }
        // A reservation only: a failure leaves the list to grow later.
        if (dynamic && incident) static_cast<CNode*>(node)->tets.reserve(incident);
    }
    rebuildNodeFreeList();

    const uint32_t shared = r.u16();
    CMaterial* sharedMaterial = shared ? materialAt(scene, shared) : nullptr;
    const uint32_t t = r.u16();
    if ((maxTets > 0 && !ensureTetBlock()) || !tets.reserve(t)) return false;
    for (uint32_t i = 0; i < t; ++i) {
        const uint32_t tetFlags = r.u32();
        const int16_t part = static_cast<int16_t>(r.u16());
        const uint64_t user = r.u64();
        const uint32_t slot = r.u16();
        CMaterial* material = sharedMaterial ? sharedMaterial : materialAt(scene, r.u16());
        CStaticNode* corners[4];
        for (CStaticNode*& c : corners) c = nodes[r.u16()];
        CStaticTet* tet = addTetAtSlot(corners, static_cast<int32_t>(slot), material);
        if (!tet) return false;
        tet->userData = user;
        tet->partNumber = part;
        if (dynamic && !readTetState(r, *static_cast<CTet*>(tet), tetFlags)) return false;
    }
    rebuildTetFreeList();
    // A read object takes part in the simulation like one built by AddNode.
    for (CStaticNode* node : nodes) scene->addDirtyNode(node);
    return r.ok();
}
