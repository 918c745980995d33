// Allocation front end of the surface clipper's C-style records and arrays.
//
// Every block the clipper takes goes through these calls so that tests can make the n-th
// allocation fail and check the failure texts and that nothing leaks. Blocks are freed with
// clipFree. Threads: the failure countdown is per thread; the calls themselves are plain malloc.
#pragma once

#include "ToolArray.h"

#include <cstddef>

void* clipMalloc(size_t bytes);
void* clipCalloc(size_t bytes);               // zero-filled
void* clipRealloc(void* block, size_t bytes); // like realloc: the old block stays valid on failure
void clipFree(void* block);

// Test-only: the n-th allocation from now (1 = the next one) fails; 0 switches failures off.
void setClipAllocFailure(long n);
// Test-only: number of allocations made on this thread since the last setClipAllocFailure.
long clipAllocCount();

// The hooks above for ToolArray: the clipper's arrays grow through clipRealloc.
struct ClipAllocHooks {
    static void* reallocate(void* block, size_t bytes) { return clipRealloc(block, bytes); }
    static void release(void* block) { clipFree(block); }
};
template <class T>
using ClipArray = ToolArray<T, ClipAllocHooks>;
