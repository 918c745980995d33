/*
 * Holds one material's parameters and gives the host numbered access to them. The public setters
 * first write a capture record through the scene and then hand over to the quiet variants, which
 * change the fields without recording anything. SetReal also screens its value between these two
 * steps, so a refused value is recorded but not stored. Some real parameters have derived
 * companions, a damping ratio and squared yield limits, that the quiet setter updates along with
 * them. The checksum folds identity, name, parameters and split bookkeeping into a running CRC.
 */
#include "scene/CMaterial.h"

#include <cstring>

#include "scene/CScene.h"
#include "core/CZEL.h"
#include "core/captureLog.h"
#include "core/crc32.h"
#include "core/engineMemory.h"

CMaterial::CMaterial(CScene* owner) {
    scene = owner;
    // The id comes from the owning scene's counter, so the owner must be a live scene; the setters
    // keep using it for capture.
    id = owner->takeMaterialId();
}

CMaterial::~CMaterial() { engineFree(name_); }

// Deleting a material returns its memory to the engine allocator, so the object itself must have
// been allocated there.
void CMaterial::operator delete(void* p) { engineFree(p); }

// Replaces the name without a capture record. Null counts as an empty name. On failed allocation
// the error is set on the engine instance and the old name stays.
bool CMaterial::setNameQuiet(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(engineAlloc(n + 1, 16, nullptr));
    if (!copy) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    std::memcpy(copy, text, n + 1);
    // The old name is released only after the copy is complete, so text may point into the current
    // name.
    engineFree(name_);
    name_ = copy;
    return true;
}

void CMaterial::SetName(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    // chosen: a name that does not fit one capture payload is rejected (journalled as a text)
    // rather than stored unjournalled.
    if (n + 5 >= kCaptureBufferSize) {
        captureText("SetName of material %d rejected: name of %zu bytes too long\n", id, n);
        return;
    }
    CapturePayload p;
    p.u32(static_cast<uint32_t>(id)).bytes(text, n + 1);
    p.writeForScene(scene->GetId(), kCaptureMaterialSetName);
    setNameQuiet(text);
}

// An unknown number yields 0, which a caller cannot tell from a parameter that is really 0.
int32_t CMaterial::GetInt(int32_t number) {
    switch (number) {
    case MATERIAL_MIN_ITER:
        return solver.minIter;
    case MATERIAL_MAX_ITER:
        return solver.maxIter;
    case MATERIAL_SPLIT_LIMIT:
        return solver.splitLimit;
    case MATERIAL_PARAM_103:
        return solver.param103;
    default:
        return 0;
    }
}

double CMaterial::GetReal(int32_t number) {
    switch (number) {
    case MATERIAL_DENSITY:
        return density;
    case MATERIAL_FRICTION:
        return friction;
    case MATERIAL_YOUNGS:
        return youngs;
    case MATERIAL_POISSONS:
        return poissons;
    case MATERIAL_YOUNGS_DAMP:
        return youngsDamp;
    case MATERIAL_YIELD:
        return yield;
    case MATERIAL_MAX_YIELD:
        return maxYield;
    case MATERIAL_CREEP:
        return creep;
    case MATERIAL_TOUGHNESS:
        return toughness;
    case MATERIAL_REL_ERROR:
        return solver.relError;
    case MATERIAL_WAKE_UP_RADIUS:
        return solver.wakeUpRadius;
    case MATERIAL_YOUNGS_DAMP_RATIO:
        return youngsDampRatio;
    case MATERIAL_STRAIN_YOUNGS:
        return strainYoungs;
    case MATERIAL_STRAIN_YOUNGS_START:
        return strainYoungsStart;
    case MATERIAL_STRAIN_YOUNGS_END:
        return strainYoungsEnd;
    case MATERIAL_STRAIN_YOUNGS_RATE:
        return strainYoungsRate;
    case MATERIAL_STRAIN_TOUGHNESS:
        return strainToughness;
    case MATERIAL_STRAIN_TOUGHNESS_START:
        return strainToughnessStart;
    case MATERIAL_STRAIN_TOUGHNESS_END:
        return strainToughnessEnd;
    case MATERIAL_STRAIN_TOUGHNESS_RATE:
        return strainToughnessRate;
    default:
        return 0.0;
    }
}

// Stores a real parameter without capture or range check; the check lives in SetReal, so direct
// callers must bring an acceptable value. Unknown numbers are ignored.
void CMaterial::setRealQuiet(int32_t number, double value) {
    switch (number) {
    case MATERIAL_DENSITY:
        density = value;
        break;
    case MATERIAL_FRICTION:
        friction = value;
        break;
    case MATERIAL_YOUNGS:
        youngs = value;
        // The ratio follows the stiffness while the damping stays put: with damping 10, raising
        // youngs from 200 to 400 takes it from 0.05 to 0.025. At zero stiffness the division is
        // skipped and the previous ratio remains.
        if (value != 0.0) youngsDampRatio = youngsDamp / youngs;
        break;
    case MATERIAL_POISSONS:
        poissons = value;
        break;
    case MATERIAL_YOUNGS_DAMP:
        youngsDamp = value;
        if (youngs != 0.0) youngsDampRatio = youngsDamp / youngs;
        break;
    case MATERIAL_YIELD:
        yield = value;
        // Squaring DBL_MAX would overflow to infinity, so this value is carried over unchanged as
        // its own square.
        yieldSquared = value == DBL_MAX ? DBL_MAX : value * value;
        break;
    case MATERIAL_MAX_YIELD:
        maxYield = value;
        maxYieldSquared = value * value;
        break;
    case MATERIAL_CREEP:
        creep = value;
        break;
    case MATERIAL_TOUGHNESS:
        toughness = value;
        break;
    case MATERIAL_REL_ERROR:
        solver.relError = value;
        break;
    case MATERIAL_WAKE_UP_RADIUS:
        solver.wakeUpRadius = value;
        break;
    case MATERIAL_YOUNGS_DAMP_RATIO:
        // Sets the ratio alone and leaves youngsDamp as it was. Order matters: a later change of
        // youngs or youngsDamp recomputes the ratio and overwrites this value, unless youngs is 0.
        youngsDampRatio = value;
        break;
    case MATERIAL_STRAIN_YOUNGS:
        strainYoungs = value;
        break;
    case MATERIAL_STRAIN_YOUNGS_START:
        strainYoungsStart = value;
        break;
    case MATERIAL_STRAIN_YOUNGS_END:
        strainYoungsEnd = value;
        break;
    case MATERIAL_STRAIN_YOUNGS_RATE:
        strainYoungsRate = value;
        break;
    case MATERIAL_STRAIN_TOUGHNESS:
        strainToughness = value;
        break;
    case MATERIAL_STRAIN_TOUGHNESS_START:
        strainToughnessStart = value;
        break;
    case MATERIAL_STRAIN_TOUGHNESS_END:
        strainToughnessEnd = value;
        break;
    case MATERIAL_STRAIN_TOUGHNESS_RATE:
        strainToughnessRate = value;
        break;
    default:
        break;
    }
}

// Integer parameters have no derived companions, so each case is a plain store; unknown numbers
// change nothing.
void CMaterial::setIntQuiet(int32_t number, int32_t value) {
    switch (number) {
    case MATERIAL_MIN_ITER:
        solver.minIter = value;
        break;
    case MATERIAL_MAX_ITER:
        solver.maxIter = value;
        break;
    case MATERIAL_SPLIT_LIMIT:
        solver.splitLimit = value;
        break;
    case MATERIAL_PARAM_103:
        solver.param103 = value;
        break;
    default:
        break;
    }
}

void CMaterial::SetReal(int32_t number, double value) {
    struct {
        uint32_t materialId, number;
        double value;
    } rec{static_cast<uint32_t>(id), static_cast<uint32_t>(number), value};
    // The record is written as raw bytes. Two 4-byte fields and an 8-byte double fill 16 bytes
    // without padding; a changed layout would change the captured format.
    static_assert(sizeof(rec) == 16);
    scene->captureRecord(kCaptureMaterialSetReal, sizeof rec, &rec);
    // Runs after the capture, so the log shows what the host asked for, even when the material
    // keeps its old value.
    if (refusesReal(number, value)) {
        CZEL::instance().refuseArgument("SetReal of material %d refused: parameter %d cannot be %g", id, number, value);
        return;
    }
    setRealQuiet(number, value);
}

bool CMaterial::refusesReal(int32_t number, double value) {
    // A negative (or infinite) density, friction or stiffness, or a Poisson's ratio past -1 or
    // 0.5, breaks no solve: the bodies using it and those they touch are flung away without a
    // failure counted. A ratio of exactly -1 or 0.5, and NaN, do break the solve, which counts
    // them on the body and freezes it; those are left to it.
    switch (number) {
    case MATERIAL_DENSITY:
    case MATERIAL_FRICTION:
    case MATERIAL_YOUNGS:
        // Zero and DBL_MAX itself pass; only negative values and infinities are caught. NaN fails
        // both comparisons and so is not refused.
        return value < 0.0 || value > DBL_MAX;
    case MATERIAL_POISSONS:
        // The strict comparisons let exactly -1 and 0.5 through, while 0.51 is refused.
        return value < -1.0 || value > 0.5;
    default:
        return false;
    }
}

// Unlike SetReal there is no refusal: whatever integer arrives is recorded and, for a known
// number, stored.
void CMaterial::SetInt(int32_t number, int32_t value) {
    struct {
        uint32_t materialId, number;
        int32_t value;
    } rec{static_cast<uint32_t>(id), static_cast<uint32_t>(number), value};
    static_assert(sizeof(rec) == 12);
    scene->captureRecord(kCaptureMaterialSetInt, sizeof rec, &rec);
    setIntQuiet(number, value);
}

// Continues the CRC that the caller passes in. The result depends on the order of the updates, so
// moving, adding or dropping a field changes the checksum of every material.
void CMaterial::checksum(uint32_t* crc) const {
    crc32Update(crc, &id, 4);
    if (name_) crc32Update(crc, name_, std::strlen(name_));
    // Field by field in declaration order: the padding inside the record carries no state.
    const double reals[] = {density,
                            friction,
                            youngs,
                            poissons,
                            youngsDamp,
                            youngsDampRatio,
                            yield,
                            yieldSquared,
                            maxYield,
                            maxYieldSquared,
                            creep,
                            strainYoungsStart,
                            strainYoungs,
                            strainYoungsEnd,
                            strainYoungsRate,
                            strainToughnessStart,
                            strainToughness,
                            strainToughnessEnd,
                            strainToughnessRate,
                            toughness};
    // The derived values are included because they are state of their own: a ratio set directly
    // can differ between two materials with equal youngs and youngsDamp.
    crc32Update(crc, reals, sizeof reals);
    crc32Update(crc, &solver.minIter, 4);
    crc32Update(crc, &solver.maxIter, 4);
    crc32Update(crc, &solver.relError, 8);
    crc32Update(crc, &solver.splitLimit, 4);
    crc32Update(crc, &solver.param103, 4);
    crc32Update(crc, &solver.wakeUpRadius, 8);
    // The split bookkeeping counts too, so materials with identical parameters can still differ in
    // checksum.
    crc32Update(crc, &splitFrame, 4);
    crc32Update(crc, &splitCount, 4);
}
