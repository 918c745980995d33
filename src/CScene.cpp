/*
 * Holds the scene-wide settings and journals changes to them. A typical setter packs its arguments
 * and the scene id into a fixed-layout record, sends it to the capture log, then stores the values
 * in members. The scene draws its id from the engine singleton at construction, and that id ties
 * each of these records to its scene.
 */
#include "CScene.h"

#include <cmath>
#include <cstring>

#include "CZEL.h"
#include "captureLog.h"

namespace {

// Payload of the calls that have no argument besides the scene itself.
struct SceneIdPayload {
    uint32_t sceneId;
};

}  // namespace

CScene::CScene() : id_(CZEL::instance().takeNextSceneId()) {}

CScene::~CScene() {
    subSteps_.clearAndFree();
    materials_.clearAndFree();
    objects_.clearAndFree();
}

// Adds this scene's id to the record. The setters that write ::captureRecord bypass this member,
// which would otherwise hide the global function, and put the id in their payload themselves.
void CScene::captureRecord(uint16_t type, uint32_t payloadSize, const void* payload, bool flush) {
    captureSceneRecord(id_, type, payloadSize, payload, flush);
}

void CScene::rebuildThreadData() {}

void CScene::SetGravity(const Vec3& gravity) {
    // The explicit pads are zeroed, so the record has no indeterminate bytes: 24 for the vector, 8
    // pad, 4 id and 4 pad make 40.
    struct {
        double x, y, z;
        uint8_t pad0[8];
        uint32_t sceneId;
        uint8_t pad1[4];
    } rec{gravity.x, gravity.y, gravity.z, {}, static_cast<uint32_t>(id_), {}};
    static_assert(sizeof(rec) == 40);
    ::captureRecord(100, sizeof rec, &rec);
    gravity_ = Vec3(gravity.x, gravity.y, gravity.z);
    // Cached beside the vector, so both must change together; (3, 4, 0) gives 5.
    gravityLength_ = std::sqrt(gravity.x * gravity.x + gravity.y * gravity.y + gravity.z * gravity.z);
}

bool CScene::SetBounds(const Vec3& minimum, const Vec3& maximum) {
    struct {
        double min[3];
        uint8_t pad0[8];
        double max[3];
        uint8_t pad1[8];
        uint32_t sceneId;
        uint8_t pad2[4];
    } rec{{minimum.x, minimum.y, minimum.z}, {}, {maximum.x, maximum.y, maximum.z}, {}, static_cast<uint32_t>(id_), {}};
    // Two corners of 24 bytes, each followed by 8 of padding, then the id and 4 more: 32 + 32 + 8
    // = 72.
    static_assert(sizeof(rec) == 72);
    ::captureRecord(102, sizeof rec, &rec);
    boundsMin_ = Vec3(minimum.x, minimum.y, minimum.z);
    boundsMax_ = Vec3(maximum.x, maximum.y, maximum.z);
    return true;
}

// Returns the count from before the reset: with 3 failures, a call with reset true gives 3 and the
// next gives 0 if none occurred between.
int32_t CScene::GetNumericFailureCount(bool reset) {
    int32_t n = numericFailureCount_;
    if (reset) numericFailureCount_ = 0;
    return n;
}

void CScene::SetTempMemoryLimit(int32_t bytes) {
    struct {
        int32_t limit;
        uint32_t sceneId;
    } rec{bytes, static_cast<uint32_t>(id_)};
    ::captureRecord(120, sizeof rec, &rec);
    // Only the requested limit changes here; the applied one keeps its value until
    // ApplyTempMemoryLimit copies it.
    tempMemoryLimit_ = bytes;
}

void CScene::ApplyTempMemoryLimit() {
    SceneIdPayload rec{static_cast<uint32_t>(id_)};
    ::captureRecord(121, sizeof rec, &rec);
    // Takes the latest request: after limits of 1000 and then 2000, one call applies 2000.
    appliedTempMemoryLimit_ = tempMemoryLimit_;
}

void CScene::SetLimits(int32_t pairLimit, int32_t contactLimit, int32_t islandContactLimit) {
    struct {
        int32_t pairs, contacts, islandContacts;
        uint32_t sceneId;
    } rec{pairLimit, contactLimit, islandContactLimit, static_cast<uint32_t>(id_)};
    ::captureRecord(123, sizeof rec, &rec);
    pairLimit_ = pairLimit;
    contactLimit_ = contactLimit;
    islandContactLimit_ = islandContactLimit;
}

// Slots 0, 1 and 2 stand for pre-step, collision and solver step in that order. No capture record
// is written.
void CScene::SetMallocTestSizes(int32_t preStep, int32_t collision, int32_t solverStep) {
    mallocTestSizes_[0] = preStep;
    mallocTestSizes_[1] = collision;
    mallocTestSizes_[2] = solverStep;
}

void CScene::Reserve(int32_t, int32_t, int32_t, int32_t) {}

Material* CScene::CreateMaterial() { return nullptr; }
void CScene::DestroyMaterial(Material*) {}
void CScene::DestroyMaterials(Material**, Material**) {}
void CScene::SetDefaultMaterial(Material* material) { defaultMaterial_ = material; }

Object* CScene::CreateObject(int32_t nodeCapacity, int32_t tetCapacity) {
    struct {
        uint32_t sceneId, objectId;
        int32_t nodes, tets;
    } rec{static_cast<uint32_t>(id_), 1, nodeCapacity, tetCapacity};
    captureRecord(107, sizeof rec, &rec);
    return nullptr;
}

Object* CScene::CreateObjectFromData(const void*, int32_t) { return nullptr; }
Object* CScene::CreateObjectFromElements(int32_t, int32_t, Node**, Node**, Tet**, Tet**) { return nullptr; }
void CScene::DestroyObject(Object*) {}
void CScene::DestroyObjects(Object**, Object**) {}
bool CScene::GlueTets(Tet*, Tet*, double, double, uint64_t) { return false; }
void CScene::UnglueTets(Tet*, Tet*) {}
void CScene::SetGlueStrength(Tet*, Tet*, double, double, uint64_t) {}
void CScene::BuildIslands(void*, int32_t) {}

void CScene::SetCollisionEventThreshold(double threshold) {
    struct {
        uint32_t sceneId;
        // Puts the double on an 8-byte boundary and makes the gap explicit zeros instead of hidden
        // padding.
        uint8_t pad[4];
        double threshold;
    } rec{static_cast<uint32_t>(id_), {}, threshold};
    ::captureRecord(110, sizeof rec, &rec);
    collisionEventThreshold_ = threshold;
}

CollisionEvent* CScene::GetCollisionEvents(int32_t* count) {
    if (count) *count = 0;
    return nullptr;
}
void CScene::FreeCollisionEvents(CollisionEvent* events) { engineFree(events); }
ContactReport* CScene::GetContacts(int32_t* count) {
    if (count) *count = 0;
    return nullptr;
}
void CScene::FreeContacts(ContactReport* reports) { engineFree(reports); }
bool CScene::PreStep(void*, int32_t) { return false; }

void CScene::SetSubStepParams(double budgetSeconds, int32_t divisor) {
    // The budget is narrowed to float, so it keeps about seven significant digits.
    subStepBudget_ = static_cast<float>(budgetSeconds);
    subStepDivisor_ = divisor;
}

// Returns the number of stored sub-steps, not the number copied. With 5 stored and max 3, three
// values are written and 5 comes back; a null out writes nothing and so serves to ask for the
// size.
int32_t CScene::GetSubSteps(double* out, uint32_t max) {
    uint32_t n = subSteps_.size();
    for (uint32_t i = 0; i < n && i < max && out; ++i) out[i] = subSteps_[i];
    return static_cast<int32_t>(n);
}

void CScene::Step(double, void*, int32_t) {}
void CScene::UpdateIslands() {}

// A record is written on every call, even when the flag is already set.
void CScene::EnableGroupTimeScale() {
    SceneIdPayload rec{static_cast<uint32_t>(id_)};
    ::captureRecord(133, sizeof rec, &rec);
    groupTimeScale_ = true;
}

void CScene::DisableGroupTimeScale() {
    SceneIdPayload rec{static_cast<uint32_t>(id_)};
    ::captureRecord(134, sizeof rec, &rec);
    groupTimeScale_ = false;
}
