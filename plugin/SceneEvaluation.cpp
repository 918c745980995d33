#include "SceneEvaluation.h"

SceneEvaluation::SceneEvaluation(ZEL* root_, Scene* scene_, double lastTime_, SceneCache* cache_,
                                 EngineObjectTable& engineObjects_, MaterialIdTable& materialIds_,
                                 TetRecordTable& tetRecords_, DrivenFlagTable& drivenFlags_)
    : root(root_), scene(scene_), lastTime(lastTime_), cache(cache_), engineObjects(engineObjects_),
      materialIds(materialIds_), tetRecords(tetRecords_), drivenFlags(drivenFlags_) {}

SceneEvaluation::~SceneEvaluation() = default;

bool SceneEvaluation::updateObject(MArrayDataHandle&, MArrayDataHandle&, MArrayDataHandle&, MArrayDataHandle&,
                                   MArrayDataHandle&, double, bool, double, const std::vector<ForceField>&, bool,
                                   MArrayDataHandle&, MArrayDataHandle&) {
    return true;
}

void SceneEvaluation::applyGlue(bool, double, double, double) { newObjects.clear(); }

MStatus SceneEvaluation::simulate(MArrayDataHandle&, double, double, bool, double) { return MStatus::kSuccess; }
