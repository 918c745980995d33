// Owner of one array the engine's overlap finder handed out: gives it back to the engine's
// free function when released or destroyed, so no way out of a caller leaks it.
//
// Ownership: the buffer owns `array.data` until release(). Threads: the owner's only.
#pragma once

#include "zelOverlaps.h"

template <class T>
struct EngineBuffer {
    TetArray<T> array;
    explicit EngineBuffer(TetArray<T> a) : array(a) {}
    ~EngineBuffer() { release(); }
    EngineBuffer(const EngineBuffer&) = delete;
    EngineBuffer& operator=(const EngineBuffer&) = delete;
    // Frees the storage, when there is any, and leaves the array empty.
    void release() {
        if (array.data) engineFree(array.data);
        array = {};
    }
};
