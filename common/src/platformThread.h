// Thread identity, processor count, yielding, and waits on a word that spin briefly and then
// sleep.
//
// Threads: every function may be called from any thread.
// Spinning with sched_yield keeps a waiting thread on a processor for as long as it waits; on a
// machine with more runnable threads than processors that time is taken from the threads doing
// the work. waitWhileEqual spins only for a few tens of microseconds and then sleeps in the
// kernel until the word's owner calls wakeWaiters. Tried: spinning with processor pauses alone
// (no sched_yield) made a large solve on 4 threads slower on a busy virtual machine than
// yielding; the spin therefore pauses for a few looks and then yields. The yields are most of a
// large solve's kernel time, but that time is the waits' own: with pauses in place of every
// yield the kernel time fell and the user time rose by as much. Only a wait that sleeps sooner
// saves processor time (figures in docs/solver.md).
#pragma once

#include <atomic>
#include <cstdint>

// Gives the rest of the time slice to another ready thread; returns at once when none waits.
void threadYield();

// Tells the processor the thread is spinning (x86 pause, Arm yield): a look at a shared word
// costs less power and leaves the core's other hardware thread more of it; no system call.
void processorPause();

// Returns once `word` no longer holds `seen` (at once when it does not): spins for about
// spinMicroseconds (first pausing the processor, then yielding it between looks), then sleeps
// until a wakeWaiters on the word. Whoever changes the word must call wakeWaiters afterwards. Returns the value seen last.
uint32_t waitWhileEqual(const std::atomic<uint32_t>& word, uint32_t seen, int spinMicroseconds = 20);

// Looks at `word` with processor pauses only (no system call) while it holds `seen`, for about
// spinMicroseconds at most: for waits known to be a few microseconds, where a yield costs more
// than the wait. Returns whether the word changed.
bool spinWhileEqual(const std::atomic<uint64_t>& word, uint64_t seen, int spinMicroseconds);

// Wakes every thread sleeping in waitWhileEqual on `word`; costs no system call when none sleeps.
void wakeWaiters(std::atomic<uint32_t>& word);

// Operating-system id of the calling thread (32 bits, as the engine records it).
uint32_t currentThreadId();

// Number of processors in the process's affinity mask, counting bits 0 to 63; at least 1.
int processorCountFromAffinity();
