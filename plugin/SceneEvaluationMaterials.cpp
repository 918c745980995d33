// Engine materials from material records: found by name or created, every value clamped into
// the range the engine accepts, each change reported to the artist.
#include "SceneEvaluation.h"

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

struct ClampRow {
    const char* text; // message text after the material's name
    double low, high;
};

// Rows in the order their messages are shown.
enum Row {
    kDensity,
    kFriction,
    kYoungs,
    kPoissons,
    kYoungsDamp,
    kYield,
    kMaxYield,
    kCreep,
    kToughness,
    kRelError,
    kWakeUpRadius,
    kMinIter,
    kMaxIter,
    kSplitLimit,
    kRowCount
};
constexpr ClampRow kRows[kRowCount] = {
    {"' density changed to ", 0.0, 10000.0},     {"' friction changed to ", 0.0, 1.0},
    {"' youngs changed to ", 1000.0, 1e10},      {"' poissons changed to ", -0.90001, 0.490001},
    {"' youngsDamp changed to ", 0.0, 1e9},      {"' yield changed to ", 0.0, 1.0},
    {"' maxYield changed to ", 0.0, 1.0},        {"' creep changed to ", 0.0, 1.0},
    {"' toughness changed to ", 0.0, 1e8},       {"' relError changed to ", 0.000999999, 0.001000001},
    {"' wakeUpRadius changed to ", 1.0, 1000.0}, {"' minIter changed to ", 4.0, 8.0},
    {"' maxIter changed to ", 10.0, 100.0},      {"' splitLimit changed to ", 0.0, DBL_MAX},
};

// min(max(low, v), high); a value that is not a number becomes low.
double clampValue(double v, const ClampRow& row) {
    if (std::isnan(v)) return row.low;
    return std::min(std::max(row.low, v), row.high);
}

// Row of each record parameter, in materialParamNames() order.
constexpr Row kParamRow[kMaterialParamCount] = {kYoungs,   kPoissons,   kDensity,      kToughness, kYoungsDamp,
                                                kYield,    kMaxYield,   kCreep,        kMinIter,   kMaxIter,
                                                kRelError, kSplitLimit, kWakeUpRadius, kFriction};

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
        const Row r = kParamRow[k];
        if (record.missing & (1u << k))
            warnOnce(once, MString((head + names[k] + " is missing; " + number(value[r]) + " is used").c_str()));
        else if (std::isnan(given[r]))
            warnOnce(once, MString((head + names[k] + " is not a number; " + number(value[r]) + " is used").c_str()));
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

    const double given[kRowCount] = {record.density,    record.friction,  record.youngs,       record.poissons,
                                     record.youngsDamp, record.yield,     record.maxYield,     record.creep,
                                     record.toughness,  record.relError,  record.wakeUpRadius, record.minIter,
                                     record.maxIter,    record.splitLimit};
    double value[kRowCount];
    for (int r = 0; r < kRowCount; ++r) {
        value[r] = clampValue(given[r], kRows[r]);
        // A NaN record value compares unequal, so its replacement is reported too.
        if (!(value[r] == given[r]))
            MGlobal::displayInfo(MString("ZEL Material '") + name.c_str() + kRows[r].text + value[r]);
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
    target->SetReal(MATERIAL_DENSITY, value[kDensity]);
    target->SetReal(MATERIAL_FRICTION, value[kFriction]);
    target->SetReal(MATERIAL_YOUNGS, value[kYoungs]);
    target->SetReal(MATERIAL_POISSONS, value[kPoissons]);
    target->SetReal(MATERIAL_YOUNGS_DAMP, value[kYoungsDamp]);
    target->SetReal(MATERIAL_YIELD, value[kYield]);
    target->SetReal(MATERIAL_MAX_YIELD, value[kMaxYield]);
    target->SetReal(MATERIAL_CREEP, value[kCreep]);
    target->SetReal(MATERIAL_TOUGHNESS, value[kToughness]);
    target->SetReal(MATERIAL_REL_ERROR, value[kRelError]);
    target->SetReal(MATERIAL_WAKE_UP_RADIUS, value[kWakeUpRadius]);
    target->SetInt(MATERIAL_MIN_ITER, roundCount(value[kMinIter]));
    target->SetInt(MATERIAL_MAX_ITER, roundCount(value[kMaxIter]));
    target->SetInt(MATERIAL_SPLIT_LIMIT, splitLimit);
    scene->SetDefaultMaterial(target);
    return target;
}
