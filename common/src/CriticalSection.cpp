/*
 * Tries the lock spinCount_ times, yielding after every 64th, then blocks.
 */
#include "CriticalSection.h"

#include "platformThread.h"

void CriticalSection::enter() {
    for (uint32_t i = 0; i < spinCount_; ++i) {
        if (mutex_.try_lock()) return;
        if ((i & 63) == 63) threadYield();
    }
    mutex_.lock();
}
