// A material record with the physical-material node's defaults (inside every engine range),
// for tests that build engine objects.
#pragma once

#include "xmlRecords.h"

inline MaterialRecord defaultMaterialRecord(const char* name) {
    MaterialRecord m(name);
    m.youngs = 1e6;
    m.poissons = 0.3;
    m.density = 1000;
    m.toughness = 0;
    m.youngsDamp = 0.01;
    m.minIter = 4;
    m.maxIter = 20;
    m.relError = 0.001;
    m.splitLimit = 8;
    m.wakeUpRadius = 1;
    m.friction = 0.5;
    return m;
}
