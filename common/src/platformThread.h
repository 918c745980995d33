// Thread identity, processor count and yielding.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>

// Gives the rest of the time slice to another ready thread; returns at once when none waits.
void threadYield();

// Operating-system id of the calling thread (32 bits, as the engine records it).
uint32_t currentThreadId();

// Number of processors in the process's affinity mask, counting bits 0 to 63; at least 1.
int processorCountFromAffinity();
