// CScene: the object services of the scene: creating objects from serialized bytes or from
// other objects' elements, disabling and enabling objects, and the numeric-failure counter.
#include <algorithm>

#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "CriticalSection.h"
#include "core/captureLog.h"

namespace {

// Serialises the increments of every scene's numeric-failure counter (island workers).
CriticalSection& sceneFailureLock() {
    static CriticalSection lock;
    return lock;
}

// Largest chunk of serialized bytes per capture record (after the two ids).
constexpr uint32_t kDataChunk = 0x7FFE0;

} // namespace

void CScene::countNumericFailure() {
    CriticalSectionLock guard(sceneFailureLock());
    ++numericFailureCount_;
}

int32_t CScene::GetNumericFailureCount(bool reset) {
    CriticalSectionLock guard(sceneFailureLock());
    const int32_t n = numericFailureCount_;
    if (reset) numericFailureCount_ = 0;
    return n;
}

CObject* CScene::createObjectQuiet(int32_t nodeCapacity, int32_t tetCapacity) {
    return static_cast<CObject*>(createObjectInternal(nodeCapacity, tetCapacity));
}

void CScene::discardObject(CObject* object) {
    removeObject(object);
    // removeObject parks the object for the next deferred deletion, or frees it at once when it
    // could not be parked; an object nobody ever saw goes now.
    for (uint32_t i = 0; i < removedObjects_.size(); ++i)
        if (removedObjects_[i] == object) {
            removedObjects_.eraseAt(i);
            delete object;
            return;
        }
}

Object* CScene::CreateObjectFromData(const void* data, int32_t size) {
    const uint32_t newId = static_cast<uint32_t>(nextObjectId_);
    uint32_t rec[2] = {static_cast<uint32_t>(id_), newId};
    captureRecord(kCaptureSceneCreateObjectFromData, sizeof rec, rec);
    int32_t consumed = 0;
    CObject* object = CObject::readSerializedObject(this, data, size, &consumed);
    if (captureMode() != 0 && consumed > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t done = 0; done < uint32_t(consumed);) {
            const uint32_t chunk = std::min<uint32_t>(uint32_t(consumed) - done, kDataChunk);
            CapturePayload payload;
            payload.u32(static_cast<uint32_t>(id_)).u32(newId).bytes(bytes + done, chunk);
            done += chunk;
            payload.writeForScene(id_,
                                  done < uint32_t(consumed) ? kCaptureObjectDataChunk : kCaptureObjectDataLastChunk);
        }
    }
    return object;
}

Object* CScene::CreateObjectFromElements(int32_t nodeCapacity, int32_t tetCapacity, Node** firstNode, Node** lastNode,
                                         Tet** firstTet, Tet** lastTet) {
    const int64_t n = (firstNode && lastNode > firstNode) ? lastNode - firstNode : 0;
    const int64_t t = (firstTet && lastTet > firstTet) ? lastTet - firstTet : 0;
    if (captureMode() != 0) {
        CapturePayload payload;
        payload.u32(static_cast<uint32_t>(id_)).i32(nodeCapacity).i32(tetCapacity);
        payload.u32(static_cast<uint32_t>(n)).u32(static_cast<uint32_t>(t));
        for (int64_t i = 0; i < n; ++i)
            payload.u32(firstNode[i] ? static_cast<uint32_t>(static_cast<CStaticNode*>(firstNode[i])->id) : 0u);
        for (int64_t i = 0; i < t; ++i)
            payload.u32(firstTet[i] ? static_cast<uint32_t>(static_cast<CStaticTet*>(firstTet[i])->id) : 0u);
        payload.writeForScene(id_, kCaptureSceneCreateObjectFromElements);
    } else {
        captureRecord(kCaptureSceneCreateObjectFromElements, 0, nullptr);
    }
    CObject* object = createObjectQuiet(nodeCapacity, tetCapacity);
    if (!object) return nullptr;
    // Node and Tet are the first bases of the element classes: the ranges are element ranges.
    object->createFromElements(
        reinterpret_cast<CStaticNode* const*>(firstNode), reinterpret_cast<CStaticNode* const*>(firstNode + n),
        reinterpret_cast<CStaticTet* const*>(firstTet), reinterpret_cast<CStaticTet* const*>(firstTet + t));
    return object;
}

void CScene::disableObject(CObject* object) {
    if (object->flags & kObjectDisabled) return;
    if (!object->compress()) return;
    object->flags |= kObjectDisabled;
    object->flags &= ~(kObjectDirty | kObjectPartitionQueued);
    dirtyObjects_.removeIf([](CObject* o) { return (o->flags & kObjectDisabled) != 0; });
    partitionQueue_.removeIf([](CObject* o) { return (o->flags & kObjectDisabled) != 0; });
    // compress() dropped the object's changed-tetrahedron entry before freeing its tetrahedra.
}

void CScene::enableObject(CObject* object) {
    if (!(object->flags & kObjectDisabled)) return;
    object->flags &= ~kObjectDisabled;
    if (!object->uncompress()) {
        object->flags |= kObjectDisabled;
        return;
    }
    if (object->flags & kObjectPartition) queuePartition(object);
}
