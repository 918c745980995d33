/*
 * Passes every malloc, calloc and realloc through one per-thread counter, which can make a single
 * chosen call return null.
 */
#include "clipAlloc.h"

#include <cstdlib>
#include <cstring>

namespace {
thread_local long t_failAt = 0; // allocation number that fails; 0 = none
thread_local long t_count = 0;  // allocations since the countdown was set

bool failNow() {
    ++t_count;
    return t_failAt != 0 && t_count == t_failAt;
}
} // namespace

void* clipMalloc(size_t bytes) { return failNow() ? nullptr : std::malloc(bytes ? bytes : 1); }

void* clipCalloc(size_t bytes) { return failNow() ? nullptr : std::calloc(1, bytes ? bytes : 1); }

// A size of 0 becomes 1, because realloc to 0 bytes may free the block and return null.
void* clipRealloc(void* block, size_t bytes) { return failNow() ? nullptr : std::realloc(block, bytes ? bytes : 1); }

void clipFree(void* block) { std::free(block); }

void setClipAllocFailure(long n) {
    t_failAt = n;
    t_count = 0;
}

long clipAllocCount() { return t_count; }
