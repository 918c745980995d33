// The 14 material values in one table: their record order (which is the order of the material
// element's children and of the material node's attributes), the node attribute that edits each,
// and the range pushMaterial clamps each into before the engine sees it.
//
// Ownership: constant data. Threads: any.
// Units are the engine's, which are the host's own (the plug-in works in m, kg, s, so a stress is
// Pa); "strain norm" is the dimensionless norm of a tetrahedron's elastic strain.
// The clamp ranges are the plug-in's fixed interface, listed for the artist in docs/reference.md:
// pushMaterial applies them and reports every value it changes, while the engine stores values
// as given (zel.h). Poisson's ratio stays below 0.5, where the material turns incompressible and
// the engine's lambda infinite.
#pragma once

#include "xmlRecords.h"

#include <array>
#include <cfloat>

struct MaterialParamSpec {
    const char* name;              // record field, material element child and clamp message name
    double MaterialRecord::*field; // the record's field holding the value
    const char* unit;              // unit of the value, as documented for the artist
    const char* attrLongName;      // the material node's attribute
    const char* attrShortName;
    double attrDefault; // the attribute's default, in `unit`
    bool attrKeyable;   // solver settings are not animated
    double attrMin;     // the attribute's soft floor, in `unit`
    bool attrHasMax;    // false: no ceiling on the attribute
    double attrMax;     // the attribute's ceiling when attrHasMax, in `unit`
    double clampLow;    // pushMaterial's range, in `unit`; a value that is not a number
    double clampHigh;   //   becomes clampLow
};

// Record order. The attribute long name "wakeupRadius" differs from the record's spelling;
// both are part of saved scenes and material texts.
inline constexpr std::array<MaterialParamSpec, kMaterialParamCount> kMaterialParams = {{
    {"youngs", &MaterialRecord::youngs, "Pa", "youngs", "you", 800000.0, true, 0.0, false, 0.0, 1000.0, 1e10},
    {"poissons", &MaterialRecord::poissons, "dimensionless", "poissons", "poi", 0.0, true, -1.0, true, 1.0, -0.90001,
     0.490001},
    {"density", &MaterialRecord::density, "kg/m^3", "density", "den", 2500.0, true, 0.0, false, 0.0, 0.0, 10000.0},
    {"toughness", &MaterialRecord::toughness, "Pa; 0 = unbreakable", "toughness", "tou", 200000.0, true, 0.0, false,
     0.0, 0.0, 1e8},
    {"youngsDamp", &MaterialRecord::youngsDamp, "Pa*s", "youngsDamp", "yod", 0.0, true, 0.0, false, 0.0, 0.0, 1e9},
    {"yield", &MaterialRecord::yield, "strain norm", "yield", "yie", 0.0, true, 0.0, true, 1.0, 0.0, 1.0},
    {"maxYield", &MaterialRecord::maxYield, "strain norm", "maxYield", "myi", 0.0, true, 0.0, true, 1.0, 0.0, 1.0},
    {"creep", &MaterialRecord::creep, "share per solve", "creep", "cre", 0.0, true, 0.0, true, 1.0, 0.0, 1.0},
    {"minIter", &MaterialRecord::minIter, "iterations", "minIter", "mni", 4.0, false, 0.0, false, 0.0, 4.0, 8.0},
    {"maxIter", &MaterialRecord::maxIter, "iterations", "maxIter", "mxi", 40.0, false, 0.0, false, 0.0, 10.0, 100.0},
    {"relError", &MaterialRecord::relError, "dimensionless", "relError", "rer", 0.001, false, 0.0, false, 0.0,
     0.000999999, 0.001000001},
    {"splitLimit", &MaterialRecord::splitLimit, "node fractures per frame", "splitLimit", "spl", 8.0, true, 0.0, false,
     0.0, 0.0, DBL_MAX},
    {"wakeUpRadius", &MaterialRecord::wakeUpRadius, "engine length (m)", "wakeupRadius", "wur", 1.2, true, 0.0, false,
     0.0, 1.0, 1000.0},
    {"friction", &MaterialRecord::friction, "dimensionless", "friction", "fri", 0.6, true, 0.0, false, 0.0, 0.0, 1.0},
}};

// Position of a record field in kMaterialParams; kMaterialParamCount when it holds no value.
constexpr int materialParamIndex(double MaterialRecord::*field) {
    for (int k = 0; k < kMaterialParamCount; ++k)
        if (kMaterialParams[static_cast<size_t>(k)].field == field) return k;
    return kMaterialParamCount;
}
