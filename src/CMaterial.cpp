/*
 * Stores a material's constants under parameter numbers and keeps the values derived from them up
 * to date. The public setters first write a capture record and then call the quiet variant, which
 * does the storing, so both routes apply the same rules. The getters read the same fields back by
 * number. The checksum folds the identity, constants and fracture counters into a running CRC,
 * which lets two states be compared.
 */
#include "CMaterial.h"

#include <cstring>

#include "CScene.h"
#include "CZEL.h"
#include "captureLog.h"
#include "crc32.h"
#include "engineMemory.h"

CMaterial::CMaterial(CScene* owner) {
    scene = owner;
    id = owner->takeMaterialId();
}

// The material owns its name copy, so the block goes back to the engine allocator here.
CMaterial::~CMaterial() { engineFree(name_); }

void CMaterial::operator delete(void* p) { engineFree(p); }

// Null counts as an empty name. On allocation failure the error is set, false is returned and the
// previous name stays.
bool CMaterial::setNameQuiet(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(engineAlloc(n + 1, 16, nullptr));
    if (!copy) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    std::memcpy(copy, text, n + 1);
    // The old block is released only after the copy is complete, so text may point into the
    // current name, as when the result of GetName is passed back in.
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
    // Four id bytes plus n + 1 text bytes make up the n + 5 tested above; "rock" takes 9.
    p.u32(static_cast<uint32_t>(id)).bytes(text, n + 1);
    p.writeForScene(scene->GetId(), kCaptureMaterialSetName);
    setNameQuiet(text);
}

// An unknown number yields 0, which a caller cannot tell from a stored zero.
int32_t CMaterial::GetInt(int32_t number) {
    switch (number) {
    case 100:
        return solver.minIter;
    case 101:
        return solver.maxIter;
    case 102:
        return solver.splitLimit;
    case 103:
        return solver.param103;
    default:
        return 0;
    }
}

// Number 6 has no case and reads as 0.0, like any unknown number. The squared yield limits are
// internal and have no number of their own.
double CMaterial::GetReal(int32_t number) {
    switch (number) {
    case 1:
        return density;
    case 2:
        return friction;
    case 3:
        return youngs;
    case 4:
        return poissons;
    case 5:
        return youngsDamp;
    case 7:
        return yield;
    case 8:
        return maxYield;
    case 9:
        return creep;
    case 10:
        return toughness;
    case 11:
        return solver.relError;
    case 12:
        return solver.wakeUpRadius;
    case 13:
        return youngsDampRatio;
    case 14:
        return strainYoungs;
    case 15:
        return strainYoungsStart;
    case 16:
        return strainYoungsEnd;
    case 17:
        return strainYoungsRate;
    case 18:
        return strainToughness;
    case 19:
        return strainToughnessStart;
    case 20:
        return strainToughnessEnd;
    case 21:
        return strainToughnessRate;
    default:
        return 0.0;
    }
}

// Numbers 3, 5, 7 and 8 also refresh a derived field, so writing those members directly would
// leave the ratio or the squares stale.
void CMaterial::setRealQuiet(int32_t number, double value) {
    switch (number) {
    case 1:
        density = value;
        break;
    case 2:
        friction = value;
        break;
    case 3:
        youngs = value;
        // With youngsDamp 10 and youngs 200 the ratio becomes 0.05. A zero youngs would divide by
        // zero, so the previous ratio is kept until a nonzero value arrives.
        if (value != 0.0) youngsDampRatio = youngsDamp / youngs;
        break;
    case 4:
        poissons = value;
        break;
    case 5:
        youngsDamp = value;
        // Same rule from the other side, so numbers 3 and 5 may be set in either order and end
        // with the same ratio when youngs is nonzero.
        if (youngs != 0.0) youngsDampRatio = youngsDamp / youngs;
        break;
    case 7:
        yield = value;
        // DBL_MAX is the "no limit" mark; squaring it would overflow to infinity, so it is carried
        // over unchanged. A yield of 0.5 gives 0.25.
        yieldSquared = value == DBL_MAX ? DBL_MAX : value * value;
        break;
    case 8:
        maxYield = value;
        maxYieldSquared = value * value;
        break;
    case 9:
        creep = value;
        break;
    case 10:
        toughness = value;
        break;
    case 11:
        solver.relError = value;
        break;
    case 12:
        solver.wakeUpRadius = value;
        break;
    case 13:
        // Overrides the ratio alone and leaves youngsDamp as it was. A later write to number 5, or
        // a nonzero one to number 3, computes it again, so this must come last to last.
        youngsDampRatio = value;
        break;
    case 14:
        strainYoungs = value;
        break;
    case 15:
        strainYoungsStart = value;
        break;
    case 16:
        strainYoungsEnd = value;
        break;
    case 17:
        strainYoungsRate = value;
        break;
    case 18:
        strainToughness = value;
        break;
    case 19:
        strainToughnessStart = value;
        break;
    case 20:
        strainToughnessEnd = value;
        break;
    case 21:
        strainToughnessRate = value;
        break;
    default:
        break;
    }
}

void CMaterial::setIntQuiet(int32_t number, int32_t value) {
    switch (number) {
    case 100:
        solver.minIter = value;
        break;
    case 101:
        solver.maxIter = value;
        break;
    case 102:
        solver.splitLimit = value;
        break;
    case 103:
        solver.param103 = value;
        break;
    default:
        break;
    }
}

// The record is written for every number, even one that setRealQuiet then ignores.
void CMaterial::SetReal(int32_t number, double value) {
    struct {
        uint32_t materialId, number;
        double value;
    } rec{static_cast<uint32_t>(id), static_cast<uint32_t>(number), value};
    // 4 + 4 + 8 bytes leave no padding, so no indeterminate bytes reach the capture.
    static_assert(sizeof(rec) == 16);
    scene->captureRecord(kCaptureMaterialSetReal, sizeof rec, &rec);
    setRealQuiet(number, value);
}

void CMaterial::SetInt(int32_t number, int32_t value) {
    struct {
        uint32_t materialId, number;
        int32_t value;
    } rec{static_cast<uint32_t>(id), static_cast<uint32_t>(number), value};
    static_assert(sizeof(rec) == 12);
    scene->captureRecord(kCaptureMaterialSetInt, sizeof rec, &rec);
    setIntQuiet(number, value);
}

// The order and width of the updates define the result; reordering them changes the checksum of an
// unchanged material. User data and useCount are left out.
void CMaterial::checksum(uint32_t* crc) const {
    crc32Update(crc, &id, 4);
    // The terminator is not hashed, so an unset name and an empty one contribute the same:
    // nothing.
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
    crc32Update(crc, reals, sizeof reals);
    crc32Update(crc, &solver.minIter, 4);
    crc32Update(crc, &solver.maxIter, 4);
    crc32Update(crc, &solver.relError, 8);
    crc32Update(crc, &solver.splitLimit, 4);
    crc32Update(crc, &solver.param103, 4);
    crc32Update(crc, &solver.wakeUpRadius, 8);
    // These counters change as the simulation runs, so materials with equal constants still differ
    // here when their fracture history differs.
    crc32Update(crc, &splitFrame, 4);
    crc32Update(crc, &splitCount, 4);
}
