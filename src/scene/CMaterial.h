// A material: the physical constants shared by the tetrahedra that reference it, addressed by
// parameter number (reals 1-21 except 6, ints 100-103).
//
// Ownership: the scene creates and destroys materials ("CMaterial" blocks); the material owns
// its name copy. Threads: set from the host's thread between steps; read by island solves on
// worker threads; splitFrame/splitCount written by single-threaded passes.
#pragma once

#include <cfloat>
#include <cstdint>

#include "scene/CBase.h"
#include "zel.h"

// Units: the engine has none of its own; lengths, masses and times are the host's (the plug-in
// uses metres, kilograms and seconds), and a stress is mass / (length * time^2) (Pa in SI).
struct MaterialSolverSettings {
    int32_t minIter = 4;       // number 100: stored, copied and reported; the solves keep their
                               //   own fixed iteration rule (5 to 1001 iterations)
    int32_t maxIter = 15;      // number 101: as minIter
    double relError = 0.001;   // number 11: relative residual, dimensionless, > 0; a contact island
                               //   whose solve ends above it records residual / relError on its
                               //   member islands
    int32_t splitLimit = 12;   // number 102: node fractures per frame, >= 0 (0: none); a node
                               //   counts against its incident material with the largest limit
    int32_t param103 = 4;      // number 103, stored only
    double wakeUpRadius = 1.0; // number 12, length, >= 0: around a point where the scene wakes
                               //   a region, frozen nodes closer than this wake too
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

    // True for a value SetReal refuses: outside the range parameter `number` has a physical
    // meaning in and not caught by the solves (zel.h, MaterialParam).
    static bool refusesReal(int32_t number, double value);
    // Same storing rules without a capture record.
    bool setNameQuiet(const char* name);
    void setRealQuiet(int32_t number, double value);
    void setIntQuiet(int32_t number, int32_t value);
    void checksum(uint32_t* crc) const;

    char* name_ = nullptr;         // owned copy, null while none was set
    double density = 1.0;          // 1: mass per unit rest volume (kg/m^3 in SI), > 0
    double friction = 0.6;         // 2: Coulomb coefficient, dimensionless, >= 0; a contact
                                   //    uses the smaller of its two materials' values
    double youngs = 1.0;           // 3: Young's modulus, stress units, > 0
    double poissons = 0.0;         // 4: Poisson's ratio, dimensionless, [0, 0.5): at 0.5
                                   //    the Lame parameter lambda is infinite
    double youngsDamp = 0.0;       // 5: stiffness-proportional damping, stress * time, >= 0
    double youngsDampRatio = 0.0;  // 13: youngsDamp / youngs, time (s in SI), >= 0; kept
                                   //    in step with 3 and 5, and may be set on its own
    double yield = DBL_MAX;        // 7: elastic-strain norm (dimensionless) where plastic
                                   //    flow starts; DBL_MAX = never
    double yieldSquared = DBL_MAX; // DBL_MAX stays unsquared
    double maxYield = 0.0;         // 8: cap on the plastic-strain norm, dimensionless, >= 0;
                                   //    0 = plastic strain does not stay
    double maxYieldSquared = 0.0;
    double creep = 0.0;                // 9: share of the elastic strain above yield that turns
                                       //    plastic per solve, dimensionless, [0, 1]; 0 = no
                                       //    plasticity
    double strainYoungsStart = 0.0;    // 15: elastic-strain norm where youngs starts moving
                                       //    toward strainYoungs, dimensionless
    double strainYoungs = 1.0;         // 14: Young's modulus reached at strainYoungsEnd, stress
    double strainYoungsEnd = 0.0;      // 16: elastic-strain norm where the change is complete
    double strainYoungsRate = 0.0;     // 17: share of the remaining change per solve, [0, 1];
                                       //    0 = off (the modulus never moves back)
    double strainToughnessStart = 0.0; // 19: as 15, for toughness
    double strainToughness = DBL_MAX;  // 18: toughness reached at strainToughnessEnd, stress
    double strainToughnessEnd = 0.0;   // 20: as 16, for toughness
    double strainToughnessRate = 0.0;  // 21: as 17, for toughness; 0 = off
    double toughness = DBL_MAX;        // 10: separation stress at which a node splits, stress
                                       //    units, > 0; DBL_MAX = unbreakable
    MaterialSolverSettings solver;
    int32_t splitFrame = -1; // frame of the last fracture counted
    int32_t splitCount = 0;  // fractures counted since the last reset
    // Tetrahedra referring to this material. A destroyed material is released only when it
    // reaches 0, so no tetrahedron is ever left with a freed material.
    int32_t useCount = 0;
};
