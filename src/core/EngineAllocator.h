// Standard-library allocator over the engine allocator front end, for the few ordered maps the
// engine keeps (glue index, parked contacts, collision events).
//
// Ownership: every node a container allocates is an engine block under the container's
// category label (or none); the container frees it. Threads: as the engine allocator (any).
// A refused block throws std::bad_alloc, so a failed insertion leaves the container as it was;
// the engine code that inserts catches it and turns it into error 2.
#pragma once

#include <cstddef>
#include <new>

#include "core/engineMemory.h"

template <class T>
struct EngineAllocator {
    using value_type = T;

    EngineAllocator() noexcept = default;
    template <class U>
    EngineAllocator(const EngineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        void* p = engineAlloc(uint64_t(n) * sizeof(T), alignof(T) < 16 ? alignof(T) : 16, nullptr);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { engineFree(p); }

    template <class U>
    bool operator==(const EngineAllocator<U>&) const noexcept {
        return true;
    }
};
