// Test helper: while a Refuse object lives, the engine allocator refuses every allocation of
// one category (and serves the others as usual).
#pragma once

#include <cstdint>
#include <string>

#include "core/CZEL.h"
#include "core/engineMemory.h"

inline const char* gRefusedCategory = nullptr;

inline void* refusingMalloc(uint64_t size, uint64_t alignment, const char* category) {
    if (gRefusedCategory && category && std::string(category) == gRefusedCategory) return nullptr;
    return defaultMalloc(size, alignment, category);
}

struct Refuse {
    explicit Refuse(const char* category) {
        gRefusedCategory = category;
        CZEL::instance().SetMallocCallback(refusingMalloc);
    }
    ~Refuse() {
        gRefusedCategory = nullptr;
        CZEL::instance().SetMallocCallback(defaultMalloc);
    }
    Refuse(const Refuse&) = delete;
    Refuse& operator=(const Refuse&) = delete;
};
