// Clocks and sleeping: a monotonic performance counter, a wrapping millisecond tick, sleep.
//
// Threads: every function may be called from any thread; setTickCountSource() is meant for
// tests and must not race with tickCountMs() callers.
#pragma once

#include <cstdint>

// Monotonic counter in ticks of perfFrequency() per second.
int64_t perfCounter();
// Ticks per second of perfCounter(); 0 would mean the counter is unavailable.
int64_t perfFrequency();

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count
// (about every 49.7 days); compare two ticks by unsigned subtraction.
uint32_t tickCountMs();
// Replaces the tick source (null restores the real clock), so tests can cross the wrap.
using TickCountSource = uint32_t (*)();
void setTickCountSource(TickCountSource source);

void sleepMs(uint32_t milliseconds);
