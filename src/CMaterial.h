// A material: the physical constants shared by the tetrahedra that reference it, addressed by
// parameter number (reals 1-21 except 6, ints 100-103).
//
// Ownership: the scene creates and destroys materials ("CMaterial" blocks); the material owns
// its name copy. Threads: set from the host's thread between steps; read by island solves on
// worker threads; splitFrame/splitCount written by single-threaded passes.
#pragma once

#include <cfloat>
#include <cstdint>

#include "CBase.h"
#include "zel.h"

struct MaterialSolverSettings {
    int32_t minIter = 4;         // number 100
    int32_t maxIter = 15;        // number 101
    double relError = 0.001;     // number 11
    int32_t splitLimit = 12;     // number 102: node fractures per frame
    int32_t param103 = 4;        // number 103, stored only
    double wakeUpRadius = 1.0;   // number 12, length units
};

class CMaterial final : public Material, public CBase {
public:
    explicit CMaterial(CScene* scene);
    ~CMaterial() override;
    static void operator delete(void* p);

    uint64_t GetUserData() override { return userData; }
    void SetUserData(uint64_t value) override { userData = value; }
    int32_t GetId() override { return id; }
    const char* GetName() override { return name_ ? name_ : ""; }
    void SetName(const char* name) override;
    int32_t GetInt(int32_t number) override;
    double GetReal(int32_t number) override;
    void SetInt(int32_t number, int32_t value) override;
    void SetReal(int32_t number, double value) override;

    // Same storing rules without a capture record.
    bool setNameQuiet(const char* name);
    void setRealQuiet(int32_t number, double value);
    void setIntQuiet(int32_t number, int32_t value);
    void checksum(uint32_t* crc) const;

    char* name_ = nullptr;                // owned copy, null while none was set
    double density = 1.0;                 // 1: mass per unit rest volume
    double friction = 0.6;                // 2
    double youngs = 1.0;                  // 3
    double poissons = 0.0;                // 4
    double youngsDamp = 0.0;              // 5
    double youngsDampRatio = 0.0;         // 13: youngsDamp / youngs
    double yield = DBL_MAX;               // 7: elastic-strain norm where plastic flow starts
    double yieldSquared = DBL_MAX;        // DBL_MAX stays unsquared
    double maxYield = 0.0;                // 8
    double maxYieldSquared = 0.0;
    double creep = 0.0;                   // 9
    double strainYoungsStart = 0.0;       // 15
    double strainYoungs = 1.0;            // 14
    double strainYoungsEnd = 0.0;         // 16
    double strainYoungsRate = 0.0;        // 17; 0 = off
    double strainToughnessStart = 0.0;    // 19
    double strainToughness = DBL_MAX;     // 18
    double strainToughnessEnd = 0.0;      // 20
    double strainToughnessRate = 0.0;     // 21; 0 = off
    double toughness = DBL_MAX;           // 10: DBL_MAX = unbreakable
    MaterialSolverSettings solver;
    int32_t splitFrame = -1;              // frame of the last fracture counted
    int32_t splitCount = 0;               // fractures counted since the last reset
    // Tetrahedra referring to this material. A destroyed material is released only when it
    // reaches 0, so no tetrahedron is ever left with a freed material.
    int32_t useCount = 0;
};
