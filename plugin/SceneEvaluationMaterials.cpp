// Engine materials from material records: found by name or created, every value clamped into
// the range materialParams.h gives, each change reported to the artist.
#include "SceneEvaluation.h"

#include "materialParams.h"

#include <maya/MGlobal.h>
#include <maya/MString.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each record value's engine parameter, in the engine's numbering order: the order in which
// the values are set and every clamp message is shown.
struct EngineParam {
    double MaterialRecord::*field;
    MaterialParam number;
    bool isInt; // set with SetInt, rounded
};
constexpr EngineParam kEngineParams[kMaterialParamCount] = {
    {&MaterialRecord::density, MATERIAL_DENSITY, false},
    {&MaterialRecord::friction, MATERIAL_FRICTION, false},
    {&MaterialRecord::youngs, MATERIAL_YOUNGS, false},
    {&MaterialRecord::poissons, MATERIAL_POISSONS, false},
    {&MaterialRecord::youngsDamp, MATERIAL_YOUNGS_DAMP, false},
    {&MaterialRecord::yield, MATERIAL_YIELD, false},
    {&MaterialRecord::maxYield, MATERIAL_MAX_YIELD, false},
    {&MaterialRecord::creep, MATERIAL_CREEP, false},
    {&MaterialRecord::toughness, MATERIAL_TOUGHNESS, false},
    {&MaterialRecord::relError, MATERIAL_REL_ERROR, false},
    {&MaterialRecord::wakeUpRadius, MATERIAL_WAKE_UP_RADIUS, false},
    {&MaterialRecord::minIter, MATERIAL_MIN_ITER, true},
    {&MaterialRecord::maxIter, MATERIAL_MAX_ITER, true},
    {&MaterialRecord::splitLimit, MATERIAL_SPLIT_LIMIT, true},
};

// Every record value reaches the engine exactly once.
constexpr bool coversEveryValueOnce() {
    int uses[kMaterialParamCount + 1] = {};
    for (const EngineParam& e : kEngineParams) ++uses[materialParamIndex(e.field)];
    for (int k = 0; k < kMaterialParamCount; ++k)
        if (uses[k] != 1) return false;
    return true;
}
static_assert(coversEveryValueOnce());

constexpr int kDensity = materialParamIndex(&MaterialRecord::density);
constexpr int kYoungs = materialParamIndex(&MaterialRecord::youngs);
constexpr int kToughness = materialParamIndex(&MaterialRecord::toughness);
constexpr int kSplitLimit = materialParamIndex(&MaterialRecord::splitLimit);

// min(max(low, v), high); a value that is not a number becomes low.
double clampValue(double v, const MaterialParamSpec& spec) {
    if (std::isnan(v)) return spec.clampLow;
    return std::min(std::max(spec.clampLow, v), spec.clampHigh);
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Values the clamp lets through or replaces quietly but that make nonsense of the simulation:
// a field the record lacks or holds no number in, no density (the object has no mass and never
// moves), a negative Young's modulus.
void warnUnphysical(OnceMessages* once, const std::string& name, const MaterialRecord& record, const double* given,
                    const double* value) {
    const auto& names = materialParamNames();
    const std::string head = "ZEL: material '" + name + "': ";
    for (int k = 0; k < kMaterialParamCount; ++k) {
        if (record.missing & (1u << k))
            warnOnce(once, MString((head + names[k] + " is missing; " + number(value[k]) + " is used").c_str()));
        else if (std::isnan(given[k]))
            warnOnce(once, MString((head + names[k] + " is not a number; " + number(value[k]) + " is used").c_str()));
    }
    if (!(value[kDensity] > 0.0))
        warnOnce(once, MString((head + "density " + number(value[kDensity]) +
                                " gives its objects no mass, so they never move; give it a positive density")
                                   .c_str()));
    if (given[kYoungs] < 0.0)
        warnOnce(once, MString((head + "youngs " + number(given[kYoungs]) + " is negative, which no material is; " +
                                number(value[kYoungs]) + " is used")
                                   .c_str()));
}

// The clamped value plus 0.5, truncated toward zero; every clamped count is far inside int.
int32_t roundCount(double v) {
    const double r = v + 0.5;
    return r >= double(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(r);
}

} // namespace

Material* pushMaterial(ZEL* root, Scene* scene, const MaterialRecord& record, bool update, OnceMessages* once) {
    if (!scene) return nullptr;
    const std::string name = record.name.empty() ? std::string("[no material]") : record.name;

    Material* target = nullptr;
    for (Material** m = scene->MaterialsBegin(); m != scene->MaterialsEnd(); ++m) {
        const char* existing = (*m)->GetName();
        if (existing && name == existing) {
            scene->SetDefaultMaterial(*m);
            if (!update) return *m;
            target = *m;
            break;
        }
    }

    double given[kMaterialParamCount];
    double value[kMaterialParamCount];
    for (int k = 0; k < kMaterialParamCount; ++k) {
        given[k] = record.*kMaterialParams[k].field;
        value[k] = clampValue(given[k], kMaterialParams[k]);
    }
    for (const EngineParam& e : kEngineParams) {
        const int k = materialParamIndex(e.field);
        // A NaN record value compares unequal, so its replacement is reported too.
        if (!(value[k] == given[k]))
            MGlobal::displayInfo(MString("ZEL Material '") + name.c_str() +
                                 ("' " + std::string(kMaterialParams[k].name) + " changed to ").c_str() + value[k]);
    }
    warnUnphysical(once, name, record, given, value);
    if (value[kToughness] == 0.0) value[kToughness] = DBL_MAX; // unbreakable
    const bool accuracyBuild = root && (root->GetBuildFlags() & ZEL_BUILD_ACCURACY);
    const int32_t splitLimit = accuracyBuild ? INT32_MAX : roundCount(value[kSplitLimit]);

    if (!target) {
        target = scene->CreateMaterial();
        if (!target) return nullptr;
        target->SetName(name.c_str());
    }
    for (const EngineParam& e : kEngineParams) {
        const int k = materialParamIndex(e.field);
        if (!e.isInt)
            target->SetReal(e.number, value[k]);
        else
            target->SetInt(e.number, k == kSplitLimit ? splitLimit : roundCount(value[k]));
    }
    scene->SetDefaultMaterial(target);
    return target;
}
