// Fields both object byte forms share: the head of a node record (flags, partNumber, user data,
// slot, position, rest position) and the dynamic tetrahedron's own state (group, tag, then the
// plastic strain when flag 0x80000 and own Young's modulus and toughness when flag 0x1000000).
//
// Ownership: reads and writes only the element and the stream it is handed.
// Threads: as the caller (host thread). W is SerialWriter or ByteStream, R a SerialReader.
#pragma once

#include <cstdint>

#include "scene/CTet.h"

struct NodeRecordHead {
    uint32_t flags;
    int16_t partNumber;
    uint64_t userData;
    uint32_t slot;
    Vec3 position;
    Vec3 restPosition;
};

template <class R>
NodeRecordHead readNodeHead(R& r) {
    NodeRecordHead h;
    h.flags = r.u32();
    h.partNumber = static_cast<int16_t>(r.u16());
    h.userData = r.u64();
    h.slot = r.u16();
    h.position = r.vec();
    h.restPosition = r.vec();
    return h;
}

template <class W>
void writeTetState(W& w, const CTet& t) {
    w.u32(static_cast<uint32_t>(t.group));
    w.u32(static_cast<uint32_t>(t.tag));
    const TetMaterialState& state = t.materialState();
    if (t.flags & kTetPlastic) {
        w.vec(state.plasticStrain.diag);
        w.vec(state.plasticStrain.off);
    }
    if (t.flags & kTetStrainDriven) {
        w.f64(state.ownYoungs);
        w.f64(state.ownToughness);
    }
}

// storedFlags: the flag word of the record, which tells which optional fields follow. False
// (error 2 set) when the block for the optional fields could not be had.
template <class R>
bool readTetState(R& r, CTet& t, uint32_t storedFlags) {
    t.group = static_cast<int32_t>(r.u32());
    t.setTag(static_cast<int32_t>(r.u32()));
    if (!(storedFlags & (kTetPlastic | kTetStrainDriven))) return true;
    TetMaterialState* state = t.ensureMaterialState();
    if (!state) return false;
    if (storedFlags & kTetPlastic) {
        state->plasticStrain.diag = r.vec();
        state->plasticStrain.off = r.vec();
    }
    if (storedFlags & kTetStrainDriven) {
        state->ownYoungs = r.f64();
        state->ownToughness = r.f64();
    }
    return true;
}
