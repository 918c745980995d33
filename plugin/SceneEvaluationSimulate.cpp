// Sub-stepping the engine scene from the last simulated time to the evaluated one, and the
// simulated state of every object as TetNodesData.
#include "SceneEvaluation.h"

#include "SceneCache.h"
#include "TetNodesData.h"

#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MGlobal.h>
#include <maya/MString.h>

#include <algorithm>
#include <vector>

namespace {

// Longest sub-step the engine is handed, seconds; a longer one is refused, not split further.
constexpr double kMaxSubStep = 0.04;

// Most sub-steps one evaluation takes; a larger subStep is refused, not clamped, like a sub-step
// that is too long. The attribute has no upper limit, and 2^31 sub-steps would step for hours
// without a word. chosen: 10,000 is over a thousand times the default 8 and gives sub-steps of
// 4 microseconds at 24 frames a second, far shorter than any material here needs.
constexpr double kMaxSubSteps = 10000;

bool samePosition(const Vec3& a, const double b[3]) { return a.x == b[0] && a.y == b[1] && a.z == b[2]; }

} // namespace

void writeTetFlags(double* data, Object* object, TetRecord* records) {
    if (!data || !object || !records) return;
    const int tetCount = object->GetNumTets();
    if (tetCount <= 0) return;
    for (int n = 0; n < tetCount; ++n) {
        TetStateRecord record{};
        record.faceFlags = records[n].faceFlags;
        writeTetState(data, tetCount, n, record);
    }

    int32_t changedCount = 0;
    ChangedTetRecord* changed = object->GetChangedTets(&changedCount);
    for (int32_t e = 0; changed && e < changedCount; ++e) {
        const uint64_t n = changed[e].userData; // the tetrahedron's position in its object
        if (n >= static_cast<uint64_t>(tetCount)) continue;
        records[n].faceFlags |= changed[e].freeFaces & 0xfu;
        TetStateRecord record = readTetState(data, tetCount, static_cast<int>(n));
        record.faceFlags = records[n].faceFlags;
        writeTetState(data, tetCount, static_cast<int>(n), record);
    }
    if (changed) object->FreeArray(changed);

    int n = 0;
    for (Tet** t = object->TetsBegin(); t != object->TetsEnd() && n < tetCount; ++t, ++n) {
        TetStateRecord record = readTetState(data, tetCount, n);
        Island* island = (*t)->GetIsland();
        record.islandId = island ? island->GetId() : 0;
        for (int32_t c = 0; c < 4; ++c)
            if ((*t)->GetNode(c) != records[n].nodes[c]) record.faceFlags |= 0x10u;
        record.value = static_cast<float>((*t)->GetStrain(false));
        record.reserved = 0;
        writeTetState(data, tetCount, n, record);
    }
}

MStatus SceneEvaluation::simulate(MArrayDataHandle& outputTetNodes, double time, double subSteps, bool cacheOn,
                                  const SceneScale& scale) {
    const double span = lastTime == kNoSimulationTime ? 0.0 : time - lastTime;
    const double dt = span / subSteps;

    if (dt > 0.0 && subSteps > kMaxSubSteps) {
        MGlobal::displayWarning(MString("ZEL: subStep ") + static_cast<int>(std::min(subSteps, 2147483647.0)) +
                                " is more than the " + static_cast<int>(kMaxSubSteps) +
                                " sub-steps a frame may take; no step was taken");
    } else if (dt > 0.0 && dt <= kMaxSubStep) {
        for (double s = 0.0; s < subSteps; s += 1.0) {
            const double along = dt * (s + 1.0);
            for (const DrivenNode& move : drivenNodes) {
                if (!move.released) {
                    const Vec3 target(move.start[0] + along * move.velocity[0],
                                      move.start[1] + along * move.velocity[1],
                                      move.start[2] + along * move.velocity[2]);
                    const double t[3] = {target.x, target.y, target.z};
                    if (!samePosition(move.node->GetPosition(), t)) move.node->MoveTo(target, dt);
                } else if (!samePosition(move.node->GetVelocity(), move.velocity)) {
                    move.node->SetVelocity(Vec3(move.velocity[0], move.velocity[1], move.velocity[2]));
                }
            }
            for (const NodeForce& force : nodeForces)
                force.node->AddForce(Vec3(force.force[0], force.force[1], force.force[2]));
            if (!scene) continue;
            try {
                scene->Step(dt, nullptr, 0);
                scene->UpdateIslands();
            } catch (...) {
                MGlobal::displayError("ZEL: the simulator had encountered a fatal error, Maya needs to be restarted");
                return MStatus::kFailure;
            }
        }
    } else if (dt > kMaxSubStep) {
        MGlobal::displayInfo("ZEL: time delta too big, simulation can't be done");
    }
    if (!(dt > 0.0)) return MStatus::kSuccess;

    const bool storeInCache = cacheOn && cache && !cache->isReadOnly();
    for (size_t k = 0; k < engineObjects.size(); ++k) {
        Object* object = scene ? engineObjects[k] : nullptr;
        if (!object) continue;
        const unsigned index = static_cast<unsigned>(k);
        if (object->GetFlags() & OBJECT_DISABLED) {
            if (storeInCache) cache->addEmptyMesh(time, index);
            continue;
        }
        if (k >= tetCounts.size() || tetCounts[k] <= 0) continue;
        // chosen: the object's own count sizes the array, so the engine never writes past it;
        // the two agree unless the object lost tetrahedra since its count was taken.
        const int tetCount = object->GetNumTets();
        if (tetCount <= 0) continue;
        const size_t doubles = tetNodesDoubleCount(static_cast<size_t>(tetCount));
        std::vector<double> data(doubles, 0.0);
        std::vector<TetCorners> corners(static_cast<size_t>(tetCount));
        object->GetTetCornerPositions(object->TetsBegin(), object->TetsEnd(), corners.data());
        for (size_t n = 0; n < corners.size(); ++n)
            for (size_t c = 0; c < 4; ++c) {
                const Vec3& p = corners[n].corner[c];
                data[tetCornerIndex(n, c, 0)] = scale.toScene(p.x);
                data[tetCornerIndex(n, c, 1)] = scale.toScene(p.y);
                data[tetCornerIndex(n, c, 2)] = scale.toScene(p.z);
            }
        std::vector<TetRecord>* records = k < tetRecords.size() ? &tetRecords[k] : nullptr;
        if (records && records->size() >= static_cast<size_t>(tetCount))
            writeTetFlags(data.data(), object, records->data());
        if (storeInCache) cache->addMesh(time, index, MeshDataView{data.data(), doubles});
        if (!outputTetNodes.jumpToElement(index)) {
            MGlobal::displayWarning(MString("ZEL: scene has an invalid output index wich is ") + index);
            continue;
        }
        MDoubleArray values(static_cast<unsigned>(doubles), 0.0);
        for (size_t d = 0; d < doubles; ++d) values[static_cast<unsigned>(d)] = data[d];
        MFnDoubleArrayData arrayData;
        outputTetNodes.outputValue().set(arrayData.create(values));
    }
    return MStatus::kSuccess;
}
