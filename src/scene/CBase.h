// The data part every engine class except the root carries after its interface part.
//
// Ownership: plain fields; the scene pointer is borrowed. Threads: as the owning class.
#pragma once

#include <cstdint>

class CScene;

// Flag bit shared by every element, body and material: removed, waiting for deferred deletion.
constexpr uint32_t kFlagDeleted = 0x8;
// Element bit: the record is a free slot on its object's free list.
constexpr uint32_t kFlagFree = 0x10;

// The two 32-bit fields lead so that they share one 8-byte slot.
struct CBase {
    uint32_t flags = 0;      // class flag word; 0x8 deleted everywhere
    int32_t id = 0;          // from the scene's counters
    CScene* scene = nullptr; // owning scene (null for the scene itself)
    void* link = nullptr;    // free-list link or scratch index
    uint64_t userData = 0;   // the host's value
};
